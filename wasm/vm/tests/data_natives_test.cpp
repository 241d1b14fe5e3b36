// "rive_data_v1" over a forwarding WAT module and a scene file with a view
// model "card" (stored instance "first") under a global "theme": data
// contexts from an object context, instances by name, property handles and
// their codes, values with their change reports, watches, lists, the data
// conversion's result, and the quiet refusals and traps.
#include "host_module.h"

#include "host_objects.h"
#include "rive/data_bind/data_context.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

#include <cmath>
#include <limits>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

// Order matters here: an entry's place is its function index in the WAT module, so kBody reaches
// prop_release as $f0 and convert_result, the fortieth entry, as $f39. A new import inserted
// before the end shifts the later indices and breaks that call. The letters give the parameters
// and then the result, i for i32 and f for f32.
const std::vector<HostImport> kImports = {
    {"data", "prop_release", "i"},  // $f0, also called by the watch export
    {"data", "context", "i", 'i'},
    {"data", "context_parent", "i", 'i'},
    {"data", "context_view_model", "i", 'i'},
    {"data", "context_release", "i"},
    {"data", "view_model", "i", 'i'},
    {"data", "root_view_model", "i", 'i'},
    {"data", "global_view_model", "iii", 'i'},
    {"data", "global_view_model_names", "iii", 'i'},
    {"data", "has_view_model", "ii", 'i'},
    {"data", "new_view_model", "iiii", 'i'},
    {"data", "vmi_instance", "iii", 'i'},
    {"data", "vmi_release", "i"},
    {"data", "vmi_equal", "ii", 'i'},
    {"data", "vmi_property", "iiiii", 'i'},
    {"data", "vmi_number", "iii", 'i'},
    {"data", "vmi_string", "iii", 'i'},
    {"data", "vmi_list", "iii", 'i'},
    {"data", "watch", "ii"},
    {"data", "unwatch", "i"},
    {"data", "number_get", "i", 'f'},
    {"data", "number_set", "if"},
    {"data", "boolean_get", "i", 'i'},
    {"data", "boolean_set", "ii"},
    {"data", "trigger_fire", "i"},
    {"data", "string_get", "iii", 'i'},
    {"data", "string_changed", "i", 'i'},
    {"data", "string_set", "iii"},
    {"data", "list_length", "i", 'i'},
    {"data", "list_get", "ii", 'i'},
    {"data", "list_push", "ii"},
    {"data", "list_insert", "iii"},
    {"data", "list_pop", "i", 'i'},
    {"data", "list_shift", "i", 'i'},
    {"data", "list_remove_at", "ii"},
    {"data", "list_remove", "ii"},
    {"data", "list_remove_all_of", "ii"},
    {"data", "list_swap", "iii"},
    {"data", "list_clear", "i"},
    {"data", "convert_result", "ifiiii"},
};

// The watch export counts changes at 40 and keeps the last id at 44; with
// $drop set it releases that property handle first. The conversion export
// answers 2.5 through convert_result ($f39).
const char* kBody = R"(
 (global $drop (export "drop") (mut i32) (i32.const 0))
 (func (export "host_data_value_changed") (param i32 i32)
   (if (global.get $drop) (then (call $f0 (global.get $drop))))
   (i32.store (i32.const 40) (i32.add (i32.load (i32.const 40)) (i32.const 1)))
   (i32.store (i32.const 44) (local.get 1)))
 (func (export "host_obj_data_convert") (param i32 i32 i32 i32) (result i32)
   (call $f39 (i32.const 1) (f32.const 2.5) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0))
   (i32.const 1))
)";

// The t names are object types for Writer::object, the k names property keys. View models and
// their properties take their name under kVmName, but the stored instance and the artboard take
// theirs under kName.
enum : uint16_t {
  tViewModel = 435,
  tNumber = 431,
  tString = 443,
  tBoolean = 448,
  tTrigger = 502,
  tList = 434,
  tInstance = 437,
  kName = 4,
  kVmName = 557,
  kVisibility = 981,
};

// "card" {n, title, flag, go, items}, stored instance "first" (n = 5);
// "theme" {n}, global.
rive::rcp<rive::File> sceneFile() {
  // The order of writing sets the indices used later: "card" is view model 0 and "theme" is 1, and
  // the properties follow the view model they belong to.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "card").end();
  const std::pair<uint16_t, const char*> properties[] = {
      {tNumber, "n"}, {tString, "title"}, {tBoolean, "flag"}, {tTrigger, "go"}, {tList, "items"}};
  for (auto [type, name] : properties) w.object(type).stringProp(kVmName, name).end();
  w.object(tInstance).stringProp(kName, "first").uintProp(566, 0).end();
  // This gives the stored instance its n of 5, which tells a copy of "first" from a fresh
  // instance, whose n is 0.
  w.object(442).uintProp(554, 0).doubleProp(575, 5).end();
  // The visibility value is what makes "theme" global; "card" is written without one, and the
  // global lookup does not find it.
  w.object(tViewModel).stringProp(kVmName, "theme").uintProp(kVisibility, 2).end();
  w.object(tNumber).stringProp(kVmName, "n").end();
  w.object(1).stringProp(kName, "board").end();
  // Static, so that the pointer given to import stays valid after this function returns.
  static rivetest::RecordingFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

// The scripted object behind an object context handle. Both pointers start null, and an object
// left that way plays the one whose data is not bound yet.
struct Object : rive::ScriptedObject {
  const rive::DataContext* data = nullptr;
  rive::File* scene = nullptr;
  const rive::DataContext* dataContext() const override { return data; }
  rive::File* file() const override { return scene; }
};

// Scratch space for texts and results, well above the change counter at 40 and the last id at 44.
constexpr uint32_t kData = 8192;
// Two wasm pages of 64 KiB, 131072 bytes. The trap cases start just below this and run past it, so
// it has to match the memory size of the module.
constexpr uint32_t kMemoryEnd = 2 * 65536;

// Builds a two-level data context, "card" under a root holding "theme", and hands it to a running
// module as handles. The tests then call the forwarded natives by name and look at the module's
// memory or at the scene objects directly.
class DataNatives : public testing::Test {
 protected:
  void SetUp() override {
    file = sceneFile();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->viewModels().size(), 2u);
    // Index 1 is "theme" and index 0 is "card", by the order in which sceneFile writes them.
    theme = file->createViewModelInstance(file->viewModels()[1]);
    card = file->createViewModelInstance(file->viewModels()[0]);
    // The root has to exist before the context of "card", which takes it as its parent.
    root = std::make_unique<rive::DataContext>(theme);
    data = std::make_unique<rive::DataContext>(card, root.get());
    object.data = data.get();
    object.scene = file.get();
    s = startWat(forwardingModule(kImports, std::string(kMalloc) + kBody));
    ASSERT_TRUE(s->vm) << s->error;
    s->vm->file = file.get();
    // Two object contexts: one with the data and file set above, and one for the bare object,
    // which has neither.
    context = s->vm->handles.add(HostHandleKind::objectContext, &object);
    unbound = s->vm->handles.add(HostHandleKind::objectContext, &bare);
    cardHandle = addInstance(card);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so there may be no VM yet. The two
    // handles point at members of this fixture, not at heap objects, and are taken out while the
    // VM still exists.
    if (s && s->vm) {
      s->vm->handles.remove(context, HostHandleKind::objectContext);
      s->vm->handles.remove(unbound, HostHandleKind::objectContext);
    }
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  // Runs an export that must trap and returns the trap's message. The expectation is not fatal, so
  // after a call that did not fail the text is whatever the VM held before.
  std::string trap(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(s->code(name, std::move(args)), rive::kExportFailed) << name;
    return s->vm->lastTrapText;
  }
  // Texts go to kData + at, so that two arguments do not overlap.
  uint32_t text(const std::string& t, uint32_t at = 0) {
    // No terminator is written, so callers pass the length beside the offset. A second text at the
    // same offset overwrites the first: "card" at 0 and "first" at 16 can be used in one call,
    // both at 0 could not.
    s->vm->writeMemory(kData + at, t.data(), uint32_t(t.size()));
    return kData + at;
  }
  std::string textAt(uint32_t offset, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(s->vm->memoryAt(offset, length)), length);
  }
  uint32_t addInstance(const rive::rcp<rive::ViewModelInstance>& i) {
    // The new object goes to the handle table and nothing here deletes it.
    return s->vm->handles.add(HostHandleKind::viewModelInstance, new rive::HostViewModelInstance{i});
  }
  // Serves the natives that take a handle, a name and its length. For global_view_model the handle
  // is an object context rather than an instance.
  uint32_t property(const char* native, uint32_t instance, const std::string& name) {
    return call(native, {instance, text(name), uint32_t(name.size())});
  }
  // The counter is never reset within a test, so callers compare its value before and after a
  // step, or read it once in a fresh fixture.
  uint32_t changes() { return s->u32At(40); }
  // An instance of "card" whose n is 5 when `first`, else 0.
  float numberOf(uint32_t instance) {
    return floatOf(call("data.number_get", {property("data.vmi_number", instance, "n")}));
  }

  // Members are destroyed in reverse order, so the VM in s goes first, while the file, the
  // contexts and the objects its handles refer to are still there.
  rive::rcp<rive::File> file;
  rive::rcp<rive::ViewModelInstance> theme, card;
  std::unique_ptr<rive::DataContext> root, data;
  Object object, bare;
  std::unique_ptr<Started> s;
  uint32_t context = 0, unbound = 0, cardHandle = 0;
};

TEST_F(DataNatives, ContextsReachTheObjectsInstancesAndTheirParents) {
  const uint32_t c = call("data.context", {context});
  ASSERT_NE(c, 0u);
  const uint32_t own = call("data.context_view_model", {c});
  // A lookup makes a new handle even for an instance that already has one, so handles cannot be
  // compared as numbers; vmi_equal compares what they refer to.
  EXPECT_NE(own, cardHandle);
  EXPECT_EQ(call("data.vmi_equal", {own, cardHandle}), 1u);  // two handles, one instance
  // Two handles that name nothing are not equal, though the numbers are.
  EXPECT_EQ(call("data.vmi_equal", {0, 0}), 0u);
  const uint32_t parent = call("data.context_parent", {c});
  ASSERT_NE(parent, 0u);
  EXPECT_EQ(call("data.context_parent", {parent}), 0u);  // the root has none
  const uint32_t rootInstance = call("data.context_view_model", {parent});
  EXPECT_EQ(call("data.vmi_equal", {rootInstance, call("data.root_view_model", {context})}), 1u);
  EXPECT_EQ(call("data.vmi_equal", {own, call("data.view_model", {context})}), 1u);
  // The global view model is the root's instance; "card" is not global.
  EXPECT_EQ(call("data.vmi_equal", {rootInstance, property("data.global_view_model", context, "theme")}), 1u);
  EXPECT_EQ(property("data.global_view_model", context, "card"), 0u);
  // The answer is the full length, 5 for "theme", even though room was given for only 3 bytes. A
  // caller can thus learn the size it needs from a short read.
  EXPECT_EQ(call("data.global_view_model_names", {context, kData, 3}), 5u);
  EXPECT_EQ(textAt(kData, 3), "the");
  // A handle outlives the scene's context.
  call("data.context_release", {parent});
  EXPECT_EQ(call("data.context_view_model", {parent}), 0u);

  // An object whose data is not bound yet answers 0 and tells the VM.
  s->vm->viewModelMissing = false;
  EXPECT_EQ(call("data.context", {unbound}), 0u);
  EXPECT_TRUE(s->vm->viewModelMissing);
  for (const char* native : {"data.view_model", "data.root_view_model", "data.context"}) {
    // Cleared before each native, so that each has to set the flag itself and none passes on the
    // mark of the one before.
    s->vm->viewModelMissing = false;
    EXPECT_EQ(call(native, {unbound}), 0u) << native;
    EXPECT_TRUE(s->vm->viewModelMissing) << native;
  }
  EXPECT_EQ(call("data.global_view_model_names", {unbound, kData, 8}), 0u);
}

TEST_F(DataNatives, InstancesByNameCopyStoredOnesOrMakeFreshOnes) {
  EXPECT_EQ(call("data.has_view_model", {text("card"), 4}), 1u);
  // Names are matched with their case.
  EXPECT_EQ(call("data.has_view_model", {text("Card"), 4}), 0u);
  const uint32_t first = call("data.new_view_model", {text("card"), 4, text("first", 16), 5});
  ASSERT_NE(first, 0u);
  EXPECT_EQ(numberOf(first), 5.0f);
  // Asking for a stored instance that does not exist fails here, while an empty instance name, as
  // in the next call, makes a fresh one. vmi_instance below differs: it falls back to a fresh
  // instance.
  EXPECT_EQ(call("data.new_view_model", {text("card"), 4, text("nope", 16), 4}), 0u);
  EXPECT_EQ(numberOf(call("data.new_view_model", {text("card"), 4, 0, 0})), 0.0f);
  EXPECT_EQ(call("data.new_view_model", {text("none"), 4, 0, 0}), 0u);
  // From an instance: a missing name makes a fresh one.
  EXPECT_EQ(numberOf(call("data.vmi_instance", {cardHandle, text("nope"), 4})), 0.0f);
  EXPECT_EQ(numberOf(call("data.vmi_instance", {cardHandle, text("first"), 5})), 5.0f);
  // A copy is another instance.
  EXPECT_EQ(call("data.vmi_equal", {first, call("data.vmi_instance", {first, text("first"), 5})}), 0u);
}

TEST_F(DataNatives, PropertyHandlesCarryTheirValueCode) {
  struct Case {
    const char* name;
    uint32_t code;
  };
  for (Case c : {Case{"n", 1}, Case{"flag", 2}, Case{"title", 3}, Case{"go", 4}, Case{"items", 7}, Case{"zz", 0}}) {
    SCOPED_TRACE(c.name);
    // A mark no property code uses. For "zz" the cell must turn from 99 to 0, which shows that the
    // code is written even when nothing is found.
    s->vm->writeMemory(kData + 64, std::vector<uint32_t>{99}.data(), 4);
    const uint32_t h = call("data.vmi_property", {cardHandle, text(c.name), uint32_t(strlen(c.name)), kData + 64, 1});
    EXPECT_EQ(s->u32At(kData + 64), c.code);
    EXPECT_EQ(h != 0, c.code != 0);
  }
  // Typed lookups take their own type only; a count of 0 writes nothing.
  EXPECT_EQ(property("data.vmi_number", cardHandle, "title"), 0u);
  EXPECT_NE(property("data.vmi_string", cardHandle, "title"), 0u);
  s->vm->writeMemory(kData + 64, std::vector<uint32_t>{99}.data(), 4);
  EXPECT_NE(call("data.vmi_property", {cardHandle, text("title"), 5, kData + 64, 0}), 0u);
  EXPECT_EQ(s->u32At(kData + 64), 99u);
  // Cells counted in fours: 4 bytes that fit, 8 that do not.
  EXPECT_EQ(trap("data.vmi_property", {cardHandle, text("n"), 1, kMemoryEnd - 4, 2}), "out of bounds memory access");
  // Wrong-kind and stale handles find nothing.
  const uint32_t n = property("data.vmi_number", cardHandle, "n");
  // n is a property handle, so it does not pass as an instance even though it is live.
  EXPECT_EQ(property("data.vmi_number", n, "n"), 0u);
  call("data.prop_release", {n});
  // Releasing a handle twice has no effect the second time; the read that follows answers 0
  // instead of trapping.
  call("data.prop_release", {n});
  EXPECT_EQ(call("data.number_get", {n}), bits(0));
}

TEST_F(DataNatives, SettersReportOnlyChangesAndWatchesHearThem) {
  const uint32_t n = property("data.vmi_number", cardHandle, "n");
  const uint32_t flag = call("data.vmi_property", {cardHandle, text("flag"), 4, 0, 0});
  const uint32_t go = property("data.vmi_number", cardHandle, "go");
  EXPECT_EQ(go, 0u);  // a trigger is no number
  const uint32_t trigger = call("data.vmi_property", {cardHandle, text("go"), 2, 0, 0});
  // One id may serve several handles; the three share 7.
  for (uint32_t h : {n, flag, trigger}) call("data.watch", {h, 7});
  call("data.watch", {n, 8});  // the first id stays
  struct Case {
    const char* what;
    const char* native;
    uint32_t handle, value;
    uint32_t reports;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows run in order and each starts from the value the last one left. n goes 0, 3, 3, NaN,
  // NaN: NaN never equals itself, so setting it again counts as a change. For the flag any nonzero
  // value is true, so 2 over 1 reports nothing.
  const Case cases[] = {
      {"a new number", "data.number_set", n, bits(3), 1}, {"the same number", "data.number_set", n, bits(3), 0},
      {"NaN", "data.number_set", n, bits(nan), 1},        {"NaN over NaN", "data.number_set", n, bits(nan), 1},
      {"true", "data.boolean_set", flag, 1, 1},           {"2 over true", "data.boolean_set", flag, 2, 0},
      {"0 over true", "data.boolean_set", flag, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The difference also shows that n reports once per change, although watch was called on it
    // twice.
    const uint32_t before = changes();
    call(c.native, {c.handle, c.value});
    EXPECT_EQ(changes() - before, c.reports);
  }
  EXPECT_EQ(s->u32At(44), 7u);
  for (int i = 0; i < 2; ++i) call("data.trigger_fire", {trigger});
  // A trigger's value counts its firings, so two calls leave it at 2.
  EXPECT_EQ(static_cast<rive::ViewModelInstanceTrigger*>(card->propertyValue("go"))->propertyValue(), 2u);
  // Unwatched, then watched again with a new id.
  call("data.unwatch", {n});
  uint32_t before = changes();
  call("data.number_set", {n, bits(4)});
  EXPECT_EQ(changes(), before);
  // After unwatch the handle takes a new id, which a second watch alone would not have given it.
  call("data.watch", {n, 9});
  call("data.number_set", {n, bits(5)});
  EXPECT_EQ(s->u32At(44), 9u);
  EXPECT_EQ(card->propertyValue("n")->as<rive::ViewModelInstanceNumber>()->propertyValue(), 5.0f);
}

TEST_F(DataNatives, AWatchThatReleasesAnotherWatcherOfTheValue) {
  // Two handles watch n; the first one told releases the second, which is
  // then not told (and not touched after it is freed).
  const uint32_t a = property("data.vmi_number", cardHandle, "n");
  const uint32_t b = property("data.vmi_number", cardHandle, "n");
  call("data.watch", {a, 1});
  call("data.watch", {b, 2});
  wasm_global_inst_t g;
  ASSERT_TRUE(wasm_runtime_get_export_global_inst(s->vm->instanceRecord->instance, "drop", &g));
  // Writes handle b straight into the module's exported i32 global. From then on the watch export
  // releases b before it counts, so the release happens in the middle of the reports for n.
  std::memcpy(g.global_data, &b, 4);
  call("data.number_set", {a, bits(11)});
  // Only the report for a arrives: by the time b's turn would come, its handle is gone.
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(s->u32At(44), 1u);
  EXPECT_EQ(call("data.number_get", {b}), bits(0));  // released
}

TEST_F(DataNatives, StringsKeepACopyOfTheirLastWholeRead) {
  const uint32_t title = property("data.vmi_string", cardHandle, "title");
  call("data.string_set", {title, text("abc"), 3});
  // string_changed answers the current length when the text differs from the handle's copy, or
  // when there is no copy, and -1 when it is the same.
  EXPECT_EQ(call("data.string_changed", {title}), 3u);  // no copy yet
  // A buffer of 2 gets "ab" while the answer is still 3, the whole length. Only a read with room
  // for the whole text, like the one with 3 below, updates the copy.
  EXPECT_EQ(call("data.string_get", {title, kData + 64, 2}), 3u);
  EXPECT_EQ(textAt(kData + 64, 2), "ab");
  EXPECT_EQ(call("data.string_changed", {title}), 3u);  // a partial read takes no copy
  EXPECT_EQ(call("data.string_get", {title, kData + 64, 3}), 3u);
  EXPECT_EQ(call("data.string_changed", {title}), uint32_t(-1));
  // Another handle of the same property has its own copy.
  EXPECT_EQ(call("data.string_changed", {property("data.vmi_string", cardHandle, "title")}), 3u);
  call("data.string_set", {title, text("hello"), 5});
  EXPECT_EQ(call("data.string_changed", {title}), 5u);
  // Five bytes starting two before the end of memory: the source range is checked as a whole.
  EXPECT_EQ(trap("data.string_set", {title, kMemoryEnd - 2, 5}), "out of bounds memory access");
}

TEST_F(DataNatives, ListsEditAndReportOnce) {
  const uint32_t items = property("data.vmi_list", cardHandle, "items");
  ASSERT_NE(items, 0u);
  call("data.watch", {items, 3});
  const uint32_t x = call("data.new_view_model", {text("card"), 4, 0, 0});
  const uint32_t y = call("data.new_view_model", {text("card"), 4, 0, 0});
  // Runs one list native and returns how many reports it caused. It relies on the watch on items
  // set above.
  auto reportsOf = [&](const char* native, std::vector<uint32_t> args) {
    const uint32_t before = changes();
    call(native, std::move(args));
    return changes() - before;
  };
  EXPECT_EQ(reportsOf("data.list_pop", {items}), 0u);  // empty: nothing to report
  EXPECT_EQ(reportsOf("data.list_push", {items, x}), 1u);
  EXPECT_EQ(reportsOf("data.list_push", {items, x}), 1u);
  // Positions count from 0. The list is x x here, so inserting at 2 gives x x y; at the new length
  // of 3 position 4 is refused, as is -1.
  EXPECT_EQ(reportsOf("data.list_insert", {items, y, 2}), 1u);  // at the length: appends
  EXPECT_EQ(reportsOf("data.list_insert", {items, y, 4}), 0u);
  EXPECT_EQ(reportsOf("data.list_insert", {items, y, uint32_t(-1)}), 0u);
  EXPECT_EQ(call("data.list_length", {items}), 3u);
  EXPECT_EQ(call("data.list_get", {items, uint32_t(-1)}), 0u);
  EXPECT_EQ(call("data.vmi_equal", {call("data.list_get", {items, 2}), y}), 1u);
  // Swapping an item with itself moves nothing but still reports, unlike a swap with a position
  // out of range.
  EXPECT_EQ(reportsOf("data.list_swap", {items, 2, 2}), 1u);
  EXPECT_EQ(reportsOf("data.list_swap", {items, 0, 3}), 0u);
  EXPECT_EQ(reportsOf("data.list_swap", {items, 0, 2}), 1u);  // y x x
  EXPECT_EQ(call("data.vmi_equal", {call("data.list_get", {items, 0}), y}), 1u);
  EXPECT_EQ(reportsOf("data.list_remove", {items, x}), 1u);  // the first x: y x
  EXPECT_EQ(call("data.list_length", {items}), 2u);
  EXPECT_EQ(reportsOf("data.list_push", {items, x}), 1u);  // y x x
  // Two items go but there is one report: a call reports once, not once per item.
  EXPECT_EQ(reportsOf("data.list_remove_all_of", {items, x}), 1u);
  EXPECT_EQ(call("data.list_length", {items}), 1u);
  EXPECT_EQ(reportsOf("data.list_remove_at", {items, uint32_t(-1)}), 0u);
  // A shifted instance stays alive through its handle.
  call("data.vmi_release", {y});
  // Only y is left in the list, and its own handle has just been released. The shift gives a new
  // handle, which keeps the instance alive once the list is empty.
  const uint32_t shifted = call("data.list_shift", {items});
  EXPECT_EQ(numberOf(shifted), 0.0f);
  EXPECT_NE(property("data.vmi_number", shifted, "n"), 0u);
  EXPECT_EQ(call("data.list_length", {items}), 0u);
  EXPECT_EQ(reportsOf("data.list_clear", {items}), 0u);
  // The same instance may be in a list several times; clearing all three reports once.
  for (int i = 0; i < 3; ++i) call("data.list_push", {items, x});
  EXPECT_EQ(reportsOf("data.list_clear", {items}), 1u);
}

TEST_F(DataNatives, AConversionTakesItsResultFromTheModule) {
  rive::ConvertedValue out;
  rive::DataValueNumber in;
  in.value = 1;
  // dataConvert runs the module's host_obj_data_convert, which calls convert_result before it
  // returns, and that call fills out. The export ignores its input, so 1 becomes 2.5.
  s->vm->dataConvert(nullptr, 1, "convert", &in, &out);
  EXPECT_EQ(out.kind, rive::ConvertedValue::kNumber);
  EXPECT_EQ(out.number, 2.5f);
  // Outside a conversion it does nothing.
  call("data.convert_result", {1, bits(9), 0, 0, 0, 0});
  EXPECT_EQ(out.number, 2.5f);
}

}  // namespace
