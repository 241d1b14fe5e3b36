// "rive_file_v1", "rive_net_v1" and "rive_test_v1" over a WAT module: the
// refused decode and fetch, the file natives on a file handle that the host
// made, bindable artboards, and test blobs copied whole or not at all.
#include "vm_support.h"

#include "host_objects.h"
#include "rivwriter/riv_writer.hpp"
#include "rive/factory.hpp"

using namespace vmtest;
using rive::HostHandleKind;

namespace {

// Natives from three import modules, bound to the $ names that the body's exports forward to.
const char* kImports = R"(
 (import "rive_file_v1" "decode" (func $decode (param i32 i32 i32 i32) (result i32)))
 (import "rive_file_v1" "release" (func $release (param i32)))
 (import "rive_file_v1" "artboard_count" (func $count (param i32) (result i32)))
 (import "rive_file_v1" "artboard_name" (func $name (param i32 i32 i32 i32) (result i32)))
 (import "rive_file_v1" "bindable" (func $bindable (param i32 i32 i32 i32) (result i32)))
 (import "rive_file_v1" "bindable_release" (func $bindable_release (param i32)))
 (import "rive_file_v1" "bindable_name" (func $bindable_name (param i32 i32 i32) (result i32)))
 (import "rive_file_v1" "bindable_data" (func $bindable_data (param i32) (result i32)))
 (import "rive_file_v1" "bindable_equal" (func $bindable_equal (param i32 i32) (result i32)))
 (import "rive_net_v1" "fetch" (func $fetch (param i32 i32 i32) (result i32)))
 (import "rive_net_v1" "fetch_cancel" (func $fetch_cancel (param i32)))
 (import "rive_test_v1" "blob" (func $blob (param i32 i32 i32 i32) (result i32))))";

// Names at 256, output at 512.
const char* kBody = R"(
 (data (i32.const 256) "OtherMissingpixels")
 (func (export "decode") (param i32 i32) (result i32) (call $decode (i32.const 0) (i32.const 4) (local.get 0) (local.get 1)))
 (func (export "release") (param i32) (call $release (local.get 0)))
 (func (export "count") (param i32) (result i32) (call $count (local.get 0)))
 (func (export "name") (param i32 i32 i32) (result i32) (call $name (local.get 0) (local.get 1) (i32.const 512) (local.get 2)))
 (func (export "bindable") (param i32 i32 i32 i32) (result i32)
   (call $bindable (local.get 0) (i32.add (i32.const 256) (local.get 1)) (local.get 2) (local.get 3)))
 (func (export "bindable_release") (param i32) (call $bindable_release (local.get 0)))
 (func (export "bindable_name") (param i32) (result i32) (call $bindable_name (local.get 0) (i32.const 512) (i32.const 64)))
 (func (export "bindable_data") (param i32) (result i32) (call $bindable_data (local.get 0)))
 (func (export "bindable_equal") (param i32 i32) (result i32) (call $bindable_equal (local.get 0) (local.get 1)))
 (func (export "fetch") (result i32) (call $fetch_cancel (i32.const 3)) (call $fetch (i32.const 256) (i32.const 5) (i32.const 0)))
 (func (export "blob") (param i32) (result i32) (call $blob (i32.const 268) (i32.const 6) (i32.const 512) (local.get 0)))
)";

// Overrides nothing, which is enough to import a file that holds only empty artboards.
struct NullFactory : rive::Factory {};

// A file of two artboards, "Main" and "Other".
rive::rcp<rive::File> twoArtboards() {
  rivwriter::Writer w;
  w.object(23).end();
  // Property 4 carries the name, and the order of writing gives the index: 0 is "Main", 1 is
  // "Other".
  w.object(1).stringProp(4, "Main").end();
  w.object(1).stringProp(4, "Other").end();
  // Static because the file keeps using the factory it was imported with, after this function has
  // returned.
  static NullFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

// Takes exactly the given number of bytes and looks for no terminator, so it also suits a name cut
// short by a small buffer. The range must lie inside the module's memory.
std::string textAt(Started& s, uint32_t offset, uint32_t length) {
  const uint8_t* p = s.vm->memoryAt(offset, length);
  return std::string(reinterpret_cast<const char*>(p), length);
}

}  // namespace

TEST(WasmFileNatives, DecodeAndFetchAnswerNoHandle) {
  auto s = startWat(module(kBody, kImports));
  ASSERT_TRUE(s->vm) << s->error;
  // A marker that tells a cell left alone from one that was written: it survives the call with 0
  // as last argument and is replaced in the call with 1.
  uint32_t cell = 77;
  s->vm->writeMemory(64, &cell, 4);
  EXPECT_EQ(s->call("decode", {64, 0}), 0u);
  EXPECT_EQ(s->u32At(64), 77u);
  EXPECT_EQ(s->call("decode", {64, 1}), 0u);
  EXPECT_EQ(s->u32At(64), 4u);
  // Four bytes are left before the end of the two pages, room for one cell. With 2 as last
  // argument the call traps.
  EXPECT_EQ(s->code("decode", {2 * 65536 - 4, 2}), rive::kExportFailed);
  EXPECT_EQ(s->vm->lastTrapText, "out of bounds memory access");
  // The export first cancels fetch 3, which was never started, so this also shows that such a
  // cancel does not trap.
  EXPECT_EQ(s->call("fetch"), 0u);
}

TEST(WasmFileNatives, FileHandlesNameTheirArtboardsAndMakeBindables) {
  auto s = startWat(module(kBody, kImports));
  ASSERT_TRUE(s->vm) << s->error;
  rive::rcp<rive::File> file = twoArtboards();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->artboardCount(), 2u);
  // The HostFile holds a reference of its own beside the test's, and the handle table takes the
  // HostFile over.
  uint32_t handle = s->vm->handles.add(HostHandleKind::file, new rive::HostFile{file});

  EXPECT_EQ(s->call("count", {handle}), 2u);
  EXPECT_EQ(s->call("name", {handle, 1, 64}), 5u);
  EXPECT_EQ(textAt(*s, 512, 5), "Other");
  EXPECT_EQ(s->call("name", {handle, 0, 2}), 4u);  // a short buffer: the length needed
  EXPECT_EQ(textAt(*s, 512, 2), "Ma");
  // An index past the last artboard gives length 0 and no trap.
  EXPECT_EQ(s->call("name", {handle, 2, 64}), 0u);
  // The same handle with one high bit changed does not find the file: the whole value has to
  // match, not just its low part.
  EXPECT_EQ(s->call("count", {handle | 0x01000000}), 0u);

  // The arguments are the file, the name's offset from 256, its length, and a flag that asks for
  // the default artboard. With the flag set the name is empty and the first artboard, "Main", is
  // taken.
  uint32_t byDefault = s->call("bindable", {handle, 0, 0, 1});
  uint32_t byName = s->call("bindable", {handle, 0, 5, 0});
  ASSERT_NE(byDefault, 0u);
  ASSERT_NE(byName, 0u);
  EXPECT_EQ(s->call("bindable", {handle, 5, 7, 0}), 0u);  // "Missing"
  EXPECT_EQ(s->call("bindable_name", {byDefault}), 4u);
  EXPECT_EQ(textAt(*s, 512, 4), "Main");
  EXPECT_EQ(s->call("bindable_name", {byName}), 5u);
  EXPECT_EQ(textAt(*s, 512, 5), "Other");
  EXPECT_EQ(s->call("bindable_equal", {byName, byName}), 1u);
  EXPECT_EQ(s->call("bindable_equal", {byName, byDefault}), 0u);
  // A live handle of another kind is not accepted as a bindable, so the answer is unequal.
  EXPECT_EQ(s->call("bindable_equal", {byName, handle}), 0u);
  EXPECT_EQ(s->call("bindable_data", {byName}), 0u);  // no view model

  // The bindable keeps the file alive after the file handle goes.
  s->call("release", {handle});
  // Releasing a handle that is already gone does nothing.
  s->call("release", {handle});
  EXPECT_EQ(s->call("count", {handle}), 0u);
  // Drops the test's own reference too, so from here only the bindables can be holding the file.
  file.reset();
  EXPECT_EQ(s->call("bindable_name", {byName}), 5u);
  s->call("bindable_release", {byName});
  // As with files, a second release is harmless, and the count of live handles below would show a
  // wrong removal.
  s->call("bindable_release", {byName});
  EXPECT_EQ(s->call("bindable_name", {byName}), 0u);
  EXPECT_EQ(s->vm->handles.liveCount(), 1u);  // byDefault, freed with the VM
}

TEST(WasmFileNatives, TestBlobsAreCopiedWholeOrNotAtAll) {
  auto s = startWat(module(kBody, kImports));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->call("blob", {64}), 0u);  // no source
  // The body asks for the 6 bytes at 268, which spell "pixels"; for other names the source reports
  // that it has nothing.
  s->vm->testBlobSource = [](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name != "pixels") return false;
    bytes = {1, 2, 3, 4};
    return true;
  };
  // Three bytes cannot hold the four, yet the answer is still the length needed, so a module can
  // ask again with a larger buffer. The output cell keeps its initial zero, which rules out a
  // partial copy.
  EXPECT_EQ(s->call("blob", {3}), 4u);
  EXPECT_EQ(s->u32At(512), 0u);
  EXPECT_EQ(s->call("blob", {4}), 4u);
  // The bytes 1, 2, 3, 4 read as one little-endian word.
  EXPECT_EQ(s->u32At(512), 0x04030201u);
}
