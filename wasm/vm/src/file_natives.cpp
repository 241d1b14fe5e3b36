// "rive_file_v1", "rive_net_v1" and "rive_test_v1". A script can neither
// decode a scene file nor fetch here: decode and fetch answer no handle, so
// the file natives act only on handles that the host itself made. They are
// registered so that modules importing them link and behave predictably.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <cstring>

namespace rive {

// Returns a record whose bindable is null on any failure, so callers test that one field. A null
// name asks for the file's default artboard; a name that is not found yields the empty record and
// does not fall back to the default.
HostBindableArtboard instantiateBindableArtboard(const rcp<File>& file, const std::string* name) {
  HostBindableArtboard made;
  if (!file) return made;
  Artboard* source = name ? file->artboard(*name) : file->artboard();
  if (!source) return made;
  auto bindable = std::make_shared<BindableArtboard>();
  // The bindable holds the file as well as the artboard instance, so the file stays alive for as
  // long as the instance is in use, even after the script releases its file handle.
  bindable->file = file;
  bindable->artboard = file->instantiateArtboard(source);
  if (!bindable->artboard) return made;
  // This may come back null without the whole call failing; bindableData checks for it before
  // handing out a handle.
  made.viewModelInstance = file->createDefaultViewModelInstanceForArtboard(source);
  made.bindable = std::move(bindable);
  return made;
}

namespace {

// The returned handle is 0 on every path. The reason goes into the first status cell, so a caller
// that passes no cells learns only that there is no file.
int32_t decode(wasm_exec_env_t env, const uint8_t*, uint32_t, uint8_t* status, uint32_t count) {
  if (count == 0) return 0;
  uint8_t* cells = hostCells(env, status, count);
  if (!cells) return 0;
  const int32_t kNoDecoder = 4;
  std::memcpy(cells, &kNoDecoder, 4);
  return 0;
}

// The kind goes along with the number, so this import asks only for the release of a file handle.
void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::file);
}

// The returned pointer is borrowed from the handle's record and must not be kept past the release
// of that handle.
File* fileOf(WasmScriptingVM* vm, int32_t handle) {
  auto* box = vm ? vm->handles.get<HostFile>(uint32_t(handle), HostHandleKind::file) : nullptr;
  return box ? box->file.get() : nullptr;
}

int32_t artboardCount(wasm_exec_env_t env, int32_t handle) {
  File* file = fileOf(hostVM(env), handle);
  return file ? int32_t(file->artboardCount()) : 0;
}

int32_t artboardName(wasm_exec_env_t env, int32_t handle, uint32_t index, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  File* file = fileOf(vm, handle);
  // The index is unsigned, so a negative one from the module becomes a huge value and is refused
  // by the same comparison.
  if (!file || index >= file->artboardCount()) return 0;
  const std::string& name = file->artboard(index)->name();
  return int32_t(writeHostString(vm, out, capacity, name.data(), name.size()));
}

int32_t bindable(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length, int32_t useDefault) {
  WasmScriptingVM* vm = hostVM(env);
  // The record itself is fetched, not the plain pointer from fileOf, because the new bindable
  // needs the counted reference to share ownership of the file.
  auto* box = vm ? vm->handles.get<HostFile>(uint32_t(handle), HostHandleKind::file) : nullptr;
  if (!box) return 0;
  HostStringArg arg(vm, name, length);
  std::string wanted = arg.str();
  // A nonzero useDefault overrides the name, even if one was passed.
  HostBindableArtboard made = instantiateBindableArtboard(box->file, useDefault ? nullptr : &wanted);
  if (!made.bindable) return 0;
  // The record moves to the heap because the handle table stores a pointer. Once add returns a
  // nonzero handle, the table owns it; on 0 it still belongs to this function and has to be
  // deleted here.
  auto* record = new HostBindableArtboard(std::move(made));
  uint32_t added = vm->handles.add(HostHandleKind::bindableArtboard, record);
  if (!added) delete record;
  return int32_t(added);
}

HostBindableArtboard* bindableOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostBindableArtboard>(uint32_t(handle), HostHandleKind::bindableArtboard) : nullptr;
}

void bindableRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::bindableArtboard);
}

int32_t bindableName(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  HostBindableArtboard* record = bindableOf(vm, handle);
  // bindable() stores only records whose bindable is set, so the inner pointer is followed without
  // a test.
  if (!record || !record->bindable->artboard) return 0;
  const std::string& name = record->bindable->artboard->name();
  return int32_t(writeHostString(vm, out, capacity, name.data(), name.size()));
}

int32_t bindableData(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostBindableArtboard* record = bindableOf(vm, handle);
  if (!record || !record->viewModelInstance) return 0;
  // Each call makes a new record and handle, so asking twice gives two numbers for the same
  // instance, and bindable_release frees neither. Ownership passes to the table as in bindable().
  auto* box = new HostViewModelInstance{record->viewModelInstance};
  uint32_t added = vm->handles.add(HostHandleKind::viewModelInstance, box);
  if (!added) delete box;
  return int32_t(added);
}

int32_t bindableEqual(wasm_exec_env_t env, int32_t a, int32_t b) {
  WasmScriptingVM* vm = hostVM(env);
  HostBindableArtboard *x = bindableOf(vm, a), *y = bindableOf(vm, b);
  // Compares the shared object, not the artboard's name. Two bindable() calls for the same
  // artboard each make their own instance and so are unequal. An unknown handle is unequal to
  // everything, itself included.
  return x && y && x->bindable == y->bindable ? 1 : 0;
}

int32_t fetch(wasm_exec_env_t, const uint8_t*, uint32_t, int32_t) { return 0; }
// fetch never hands out a request, so there is nothing to cancel.
void fetchCancel(wasm_exec_env_t, int32_t) {}

int32_t testBlob(wasm_exec_env_t env, const uint8_t* name, uint32_t length, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !vm->testBlobSource) return 0;
  HostStringArg arg(vm, name, length);
  std::vector<uint8_t> bytes;
  // A source that finds nothing answers 0, which the module cannot tell from an empty blob.
  if (!vm->testBlobSource(arg.str(), bytes)) return 0;
  // Never a partial copy: the module asks for the size first.
  if (out && capacity >= bytes.size() && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  // The full size is returned whether or not the bytes were copied: a 3000-byte blob with a
  // capacity of 1000 copies nothing and gives 3000, so the module can retry with enough room.
  return int32_t(bytes.size());
}

// The pair *~ is a pointer and its length, which the runtime checks in bytes. The status argument
// of decode counts four-byte cells instead, which is why that function goes through hostCells
// before writing.
NativeSymbol gFile[] = {
    {"decode", reinterpret_cast<void*>(decode), "(*~*~)i", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
    {"artboard_count", reinterpret_cast<void*>(artboardCount), "(i)i", nullptr},
    {"artboard_name", reinterpret_cast<void*>(artboardName), "(ii*~)i", nullptr},
    {"bindable", reinterpret_cast<void*>(bindable), "(i*~i)i", nullptr},
    {"bindable_release", reinterpret_cast<void*>(bindableRelease), "(i)", nullptr},
    {"bindable_name", reinterpret_cast<void*>(bindableName), "(i*~)i", nullptr},
    {"bindable_data", reinterpret_cast<void*>(bindableData), "(i)i", nullptr},
    {"bindable_equal", reinterpret_cast<void*>(bindableEqual), "(ii)i", nullptr},
};

NativeSymbol gNet[] = {
    {"fetch", reinterpret_cast<void*>(fetch), "(*~i)i", nullptr},
    {"fetch_cancel", reinterpret_cast<void*>(fetchCancel), "(i)", nullptr},
};

NativeSymbol gTest[] = {
    {"blob", reinterpret_cast<void*>(testBlob), "(*~*~)i", nullptr},
};

}  // namespace

// The tables are handed out by pointer, which works because the arrays live as long as the
// program. The row count comes from the array size, so a new row needs no change here.
HostNativeTable fileNatives() { return {"rive_file_v1", gFile, sizeof gFile / sizeof gFile[0]}; }
HostNativeTable netNatives() { return {"rive_net_v1", gNet, sizeof gNet / sizeof gNet[0]}; }
HostNativeTable testNatives() { return {"rive_test_v1", gTest, sizeof gTest / sizeof gTest[0]}; }

}  // namespace rive
