// rive::Core: the root of every scene object. It knows its type key, reads its
// own properties from a file, imports itself against the import stack, and
// keeps the data binds that target it.
#pragma once
#include "rive/core/binary_reader.hpp"
#include "rive/status_code.hpp"
#include <cstdint>

namespace rive {
class CoreContext;
class DataBind;
class ImportStack;

class Core {
 public:
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  virtual ~Core();

  virtual uint16_t typeKey() const = 0;
  // Reads one value for a key the object owns; false leaves it to the caller.
  virtual bool deserialize(uint16_t propertyKey, BinaryReader& reader) = 0;
  // The type test: the exact key, or a proper ancestor in the schema.
  bool isTypeOf(uint16_t typeKey) const;
  template <typename T>
  bool is() const {
    return isTypeOf(T::TypeKey);
  }
  template <typename T>
  T* as() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }
  template <typename T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }

  // A copy with every property; null for types that are never made.
  virtual Core* clone() const { return nullptr; }

  // Placement while the file is read; the default accepts the object.
  virtual StatusCode import(ImportStack& importStack);
  // Whether the object takes a number in the artboard being read.
  virtual bool belongsToArtboard() const { return false; }
  // Two passes once the owner has every object: resolve references, then
  // everything that needs resolved references.
  virtual StatusCode onAddedDirty(CoreContext* context);
  virtual StatusCode onAddedClean(CoreContext* context);

  // Data binds that target this object, in the order they registered.
  void addDataBind(DataBind* bind);
  void removeDataBind(DataBind* bind);
  DataBind* firstDataBind() const { return m_firstDataBind; }
  // Tells every bind that targets the key that its target changed.
  void notifyDataBinds(uint16_t propertyKey) {
    if (m_firstDataBind != nullptr) notifyDataBindsSlow(propertyKey);
  }

 private:
  void notifyDataBindsSlow(uint16_t propertyKey);
  DataBind* m_firstDataBind = nullptr;
};

// What objects resolve ids against while their owner initialises.
class CoreContext {
 public:
  virtual ~CoreContext() = default;
  virtual Core* resolve(uint32_t id) const = 0;
};
}  // namespace rive
