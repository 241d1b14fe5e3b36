// Private data of device children.
#include "d3d11_child.h"

namespace ulvo::d3d11 {

// Gives back the references that setInterface took.
PrivateData::~PrivateData() {
  for (Entry& entry : entries_)
    if (entry.object) entry.object->Release();
}

// The caller must hold the mutex. Both setters erase before adding, so a GUID has at most one
// entry and the search can stop at the first match.
void PrivateData::erase(REFGUID guid) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->guid == guid) {
      if (it->object) it->object->Release();
      entries_.erase(it);
      return;
    }
  }
}

HRESULT PrivateData::get(REFGUID guid, UINT* size, void* data) {
  if (size == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (!(entry.guid == guid)) continue;
    UINT needed = entry.object ? UINT(sizeof(IUnknown*)) : UINT(entry.bytes.size());
    // A null data pointer asks for the size only.
    if (data == nullptr) {
      *size = needed;
      return S_OK;
    }
    // Too small a buffer gets the needed size back and no data.
    if (*size < needed) {
      *size = needed;
      return DXGI_ERROR_MORE_DATA;
    }
    *size = needed;
    if (entry.object) {
      // The caller receives a reference of its own and must release it.
      entry.object->AddRef();
      std::memcpy(data, &entry.object, sizeof(IUnknown*));
    } else {
      std::memcpy(data, entry.bytes.data(), needed);
    }
    return S_OK;
  }
  *size = 0;
  return DXGI_ERROR_NOT_FOUND;
}

// Copies the bytes, so the caller's buffer may go away afterwards.
HRESULT PrivateData::set(REFGUID guid, UINT size, const void* data) {
  std::lock_guard lock(mutex_);
  erase(guid);
  if (data == nullptr || size == 0) return S_OK;  // clears the entry
  auto* bytes = static_cast<const BYTE*>(data);
  entries_.push_back({guid, std::vector<BYTE>(bytes, bytes + size), nullptr});
  return S_OK;
}

HRESULT PrivateData::setInterface(REFGUID guid, const IUnknown* object) {
  std::lock_guard lock(mutex_);
  erase(guid);
  if (object == nullptr) return S_OK;
  auto* held = const_cast<IUnknown*>(object);
  // The entry keeps the object alive until it is erased or the owner is destroyed.
  held->AddRef();
  entries_.push_back({guid, {}, held});
  return S_OK;
}

}  // namespace ulvo::d3d11
