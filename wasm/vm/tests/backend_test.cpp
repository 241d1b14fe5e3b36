// The script backend operations over WAT modules whose "host_obj_" exports
// log the arguments they receive: which export each operation calls, the
// names, keys, records and blocks it places in module memory and frees, how
// it reads the answers, and the handles it lends for one call only.
#include "vm_support.h"

#include "host_objects.h"
#include "rive/data_bind/data_values.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/shapes/paint/fill.hpp"
#include "rive/shapes/paint/stroke.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <map>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

// --- natives that a test module calls back into the host with ---

WasmScriptingVM* vmOf(wasm_exec_env_t env) { return rive::vmFromExecEnv(env); }
// Resolves the handle through the VM's table with its kind, so handle 0 or a dead handle does
// nothing. saveCount tracks the saves still open through this handle, in step with the real
// renderer.
void rendererSave(wasm_exec_env_t env, int32_t handle) {
  if (auto* r = vmOf(env)->handles.get<rive::HostRenderer>(uint32_t(handle), HostHandleKind::renderer)) {
    r->renderer->save();
    ++r->saveCount;
  }
}
// Restores only while this handle has a save of its own open, so a script that restores too often
// cannot pop the state its caller had saved.
void rendererRestore(wasm_exec_env_t env, int32_t handle) {
  if (auto* r = vmOf(env)->handles.get<rive::HostRenderer>(uint32_t(handle), HostHandleKind::renderer))
    if (r->saveCount > 0) {
      r->renderer->restore();
      --r->saveCount;
    }
}
// Only raises a flag on the VM; init reads it once the export has returned and turns a result of 1
// into 2.
void viewModelMissing(wasm_exec_env_t env) { vmOf(env)->viewModelMissing = true; }
// Answers the low 32 bits of the drawable pointer as a token to compare, not as something to
// follow. -1 stands for a handle that resolves to nothing, as handle 0 does.
int32_t childDrawable(wasm_exec_env_t env, int32_t handle) {
  auto* child = vmOf(env)->handles.get<rive::TransitionChildRecord>(uint32_t(handle), HostHandleKind::transitionChild);
  return child ? int32_t(reinterpret_cast<uintptr_t>(child->drawable)) : -1;
}

// The signatures are WAMR's: letters in the brackets are parameters, the one behind them is the
// result, and i is an i32. WAMR keeps a pointer to this array instead of copying it, so it must
// live as long as the runtime.
NativeSymbol gBackendNatives[] = {
    {"save", reinterpret_cast<void*>(rendererSave), "(i)", nullptr},
    {"restore", reinterpret_cast<void*>(rendererRestore), "(i)", nullptr},
    {"view_model_missing", reinterpret_cast<void*>(viewModelMissing), "()", nullptr},
    {"child_drawable", reinterpret_cast<void*>(childDrawable), "(i)i", nullptr},
};

// Can be called for each module: the static initialiser registers the table once per process and
// later calls check the stored result. The ASSERT leaves just this function, not the test that
// called it.
void registerBackendNatives() {
  registerTestNatives();
  static bool done = wasm_runtime_register_natives("backend_test", gBackendNatives,
                                                   sizeof gBackendNatives / sizeof gBackendNatives[0]);
  ASSERT_TRUE(done);
}

// --- a module of logging exports ---

// An export that stores each parameter at its own base (4 or 8 bytes apart),
// counts its calls at base + 56 and answers the value at base + 60.
struct Logged {
  // Any parameter letter other than i or f is treated as f64. Only the first letter of the result
  // is read.
  std::string name, params, result;  // "i f d" letters; result "" for none
};

// Each listed export has a slot of 64 bytes from here on, so the second one logs at 32832. The
// fixed cells that the tests' own WAT uses lie below this address.
constexpr uint32_t kLogBase = 32768;

// Builds a WAT module from a list of exports, starts a VM on it and reads the logs back by export
// name. The slots are plain module memory, so arguments stay readable after the operation has
// returned and the next call of the same export overwrites them.
class BackendModule {
 public:
  // `extra` is WAT for exports that need real behaviour and `imports` goes to module() separately.
  // Natives are registered first, because starting the module resolves its imports. A module that
  // fails to start leaves s->vm empty, which tests check with ASSERT_TRUE.
  explicit BackendModule(const std::vector<Logged>& exports, const std::string& extra = "",
                         const std::string& imports = "") {
    registerBackendNatives();
    std::string body = kMalloc + extra;
    uint32_t base = kLogBase;
    for (const Logged& e : exports) {
      m_bases[e.name] = base;
      std::string f = " (func (export \"" + e.name + "\")";
      for (char p : e.params) f += p == 'i' ? " (param i32)" : p == 'f' ? " (param f32)" : " (param f64)";
      if (!e.result.empty()) f += " (result " + type(e.result[0]) + ")";
      // Parameters are packed without padding. For "iiiiffid" the six first ones take offsets 0 to
      // 20, the next i 24 and the d 28. Together they must stay within 56 bytes, or they would run
      // into the call counter.
      uint32_t at = base;
      for (size_t i = 0; i < e.params.size(); ++i) {
        f += " (" + type(e.params[i]) + ".store (i32.const " + std::to_string(at) + ") (local.get " +
             std::to_string(i) + "))";
        at += e.params[i] == 'd' ? 8 : 4;
      }
      // Wasm memory starts zeroed, so the counter needs no setup and an export that was never
      // called reads 0.
      std::string count = std::to_string(base + 56);
      f += " (i32.store (i32.const " + count + ") (i32.add (i32.load (i32.const " + count + ")) (i32.const 1)))";
      // The answer occupies the last four bytes of the slot, so results have to be i32 or f32. It
      // is 0 until answer() writes another.
      if (!e.result.empty()) f += " (" + type(e.result[0]) + ".load (i32.const " + std::to_string(base + 60) + "))";
      body += f + ")\n";
      base += 64;
    }
    s = startWat(module(body, imports));
  }
  static std::string type(char c) { return c == 'i' ? "i32" : c == 'f' ? "f32" : "f64"; }

  // Counts in words of four bytes, which equals the parameter's index as long as no f64 comes
  // before it.
  uint32_t u32(const std::string& name, uint32_t index) { return s->u32At(m_bases.at(name) + 4 * index); }
  float f32(const std::string& name, uint32_t index) {
    float v;
    std::memcpy(&v, s->vm->memoryAt(m_bases.at(name) + 4 * index, 4), 4);
    return v;
  }
  // Takes a byte offset instead of an index, because an f64 may start at any multiple of four.
  double f64At(const std::string& name, uint32_t byteOffset) {
    double v;
    std::memcpy(&v, s->vm->memoryAt(m_bases.at(name) + byteOffset, 8), 8);
    return v;
  }
  uint32_t calls(const std::string& name) { return s->u32At(m_bases.at(name) + 56); }
  // Copies the value's bytes unconverted, so T must have the export's result type and four bytes:
  // an f32 export needs 0.0f, not 0. The answer holds for every later call until it is replaced.
  template <class T>
  void answer(const std::string& name, T value) {
    s->vm->writeMemory(m_bases.at(name) + 60, &value, sizeof value);
  }
  // What "malloc" was asked for and how often "free" ran (kMalloc's counters).
  uint32_t mallocs() { return s->u32At(1024); }
  // i counts from the first request since the module started. Tests therefore note mallocs()
  // before an operation and look at sizes relative to it.
  uint32_t mallocSize(uint32_t i) { return s->u32At(1028 + 4 * i); }
  uint32_t frees() { return s->u32At(1020); }
  // Often used on a name whose block has already been freed; this works because the bytes are
  // still in place after the call.
  std::string textAt(uint32_t offset) { return s->vm->cStringAt(offset); }
  std::vector<uint8_t> bytesAt(uint32_t offset, uint32_t length) {
    const uint8_t* p = s->vm->memoryAt(offset, length);
    return std::vector<uint8_t>(p, p + length);
  }
  WasmScriptingVM& vm() { return *s->vm; }

  std::unique_ptr<Started> s;

 private:
  // Looked up with at(), so asking for an export that was not listed throws instead of reading a
  // wrong slot.
  std::map<std::string, uint32_t> m_bases;
};

// Follows the nesting depth along with the totals, so a test can tell a balanced draw from one
// that leaves the caller's state shifted.
class CountingRenderer : public rive::Renderer {
 public:
  int depth = 0, saves = 0, restores = 0;
  void save() override {
    ++depth;
    ++saves;
  }
  void restore() override {
    --depth;
    ++restores;
  }
  void transform(const rive::Mat2D&) override {}
  void drawPath(rive::RenderPath*, rive::RenderPaint*) override {}
  void clipPath(rive::RenderPath*) override {}
  void drawImage(const rive::RenderImage*, rive::ImageSampler, rive::BlendMode, float) override {}
  void drawImageMesh(const rive::RenderImage*, rive::ImageSampler, rive::rcp<rive::RenderBuffer>,
                     rive::rcp<rive::RenderBuffer>, rive::rcp<rive::RenderBuffer>, uint32_t, uint32_t, rive::BlendMode,
                     float) override {}
};

// Capturing is process-wide and covers just what runs inside f; the text is returned once the
// stream has been put back.
std::string captureStderr(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(WasmBackend, CellOperationsCallTheirExportsWithStateAndInstance) {
  BackendModule m({{"host_obj_update", "ii", ""},
                   {"host_obj_keyboard_event", "iiiiii", "i"},
                   {"host_obj_transition_manages_to", "ii", "i"},
                   {"host_obj_transition_changed", "iiiii", ""},
                   {"host_obj_boolean_method", "iii", "i"},
                   {"host_obj_dispose", "ii", ""},
                   {"host_unref", "ii", ""}});
  ASSERT_TRUE(m.s->vm);
  WasmScriptingVM& vm = m.vm();
  ASSERT_TRUE(vm.isReady());
  rive::ScriptedObject object;

  vm.update(&object, 7);
  EXPECT_EQ(m.calls("host_obj_update"), 1u);
  EXPECT_EQ(m.u32("host_obj_update", 0), 1u);  // the Luau state
  EXPECT_EQ(m.u32("host_obj_update", 1), 7u);
  // inUpdate must be down again after the call, or the object would look as if it were still
  // inside its update.
  EXPECT_FALSE(object.inUpdate);

  m.answer("host_obj_keyboard_event", 1);
  // The arguments are distinct so that a swapped pair would show. 0xFFFE must arrive as it is, not
  // sign-extended from 16 bits.
  EXPECT_TRUE(vm.keyboardEvent(&object, 7, 0xFFFE, 0x0F, 1, 0));
  EXPECT_EQ(m.u32("host_obj_keyboard_event", 2), 0xFFFEu);
  EXPECT_EQ(m.u32("host_obj_keyboard_event", 3), 0x0Fu);
  EXPECT_EQ(m.u32("host_obj_keyboard_event", 4), 1u);
  m.answer("host_obj_keyboard_event", 0);
  EXPECT_FALSE(vm.keyboardEvent(&object, 7, 1, 0, 0, 0));

  // Answering 5 rather than 1 shows that any non-zero result counts as true.
  m.answer("host_obj_transition_manages_to", 5);
  EXPECT_TRUE(vm.transitionManagesTo(0));
  EXPECT_EQ(m.u32("host_obj_transition_manages_to", 1), 0u);

  // An empty child is handle 0; a child's handle is dead after the call.
  int drawable = 0;
  // `from` keeps its default empty drawable and is passed as 0, while `to` points at a local and
  // gets a real handle.
  rive::TransitionChildRecord from, to;
  to.drawable = &drawable;
  vm.transitionChanged(&object, 7, from, to, -3);
  EXPECT_EQ(m.u32("host_obj_transition_changed", 2), 0u);
  uint32_t toHandle = m.u32("host_obj_transition_changed", 3);
  EXPECT_NE(toHandle, 0u);
  EXPECT_EQ(int32_t(m.u32("host_obj_transition_changed", 4)), -3);
  EXPECT_EQ(vm.handles.get(toHandle, HostHandleKind::transitionChild), nullptr);

  // Without an interning allocator a name is placed and freed on each call.
  uint32_t frees = m.frees();
  m.answer("host_obj_boolean_method", 9);
  EXPECT_TRUE(vm.booleanMethod(&object, 7, "isOpen"));
  EXPECT_EQ(m.textAt(m.u32("host_obj_boolean_method", 2)), "isOpen");
  EXPECT_EQ(m.frees(), frees + 1);

  // Disposing makes two calls with the same reference, host_obj_dispose and host_unref. Reference
  // 0 means no instance and reaches neither.
  vm.dispose(7);
  EXPECT_EQ(m.calls("host_obj_dispose"), 1u);
  EXPECT_EQ(m.u32("host_unref", 1), 7u);
  vm.dispose(0);
  EXPECT_EQ(m.calls("host_obj_dispose"), 1u);
}

TEST(WasmBackend, MissingExportsAnswerTheirNeutralValues) {
  BackendModule m({});
  ASSERT_TRUE(m.s->vm);
  WasmScriptingVM& vm = m.vm();
  rive::ScriptedObject object;
  // The outputs start with marks that no call would produce, so the checks show that a missing
  // export leaves the caller's variables alone.
  uint8_t hit = 42;
  float w = 3, h = 4, out = 5;
  float args[] = {1};
  EXPECT_EQ(vm.init(&object, 1, 2), 0);
  EXPECT_FALSE(vm.advance(&object, 1, 0.5f));
  EXPECT_FALSE(vm.pointerEvent(&object, 1, "down", 0, 1, 2, 0, 0, &hit));
  EXPECT_FALSE(vm.scrollEvent(&object, 1, 0, 1, 2, {}, 0, &hit));
  EXPECT_EQ(hit, 42);
  EXPECT_FALSE(vm.numberMethod(&object, 1, "f", args, 1, &out));
  EXPECT_EQ(out, 5);
  EXPECT_FALSE(vm.layoutMeasure(&object, 1, &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_FALSE(vm.transitionManagesTo(1));
  EXPECT_FALSE(vm.textEvent(&object, 1, "x"));
  EXPECT_EQ(vm.instantiate(1, &object, nullptr, nullptr), 0u);
  EXPECT_EQ(vm.handles.liveCount(), 0u);
  // What each placed for its call was freed again.
  EXPECT_EQ(m.mallocs(), m.frees());
}

TEST(WasmBackend, InstantiateKeepsTheObjectContextUntilItsContextIsDisposed) {
  BackendModule m({{"host_obj_instantiate", "iii", "i"}, {"host_obj_context", "i", "i"}});
  WasmScriptingVM& vm = m.vm();
  rive::ScriptedObject object;
  m.answer("host_obj_instantiate", 11);
  m.answer("host_obj_context", 12);
  uint32_t context = 0;
  // Starts as a non-null pointer that is never followed, so the null written by instantiate can be
  // seen.
  rive::ScriptedContext* scripted = reinterpret_cast<rive::ScriptedContext*>(&object);
  EXPECT_EQ(vm.instantiate(3, &object, &context, &scripted), 11u);
  EXPECT_EQ(context, 12u);
  EXPECT_EQ(scripted, nullptr);
  EXPECT_EQ(m.u32("host_obj_instantiate", 1), 3u);
  uint32_t objectHandle = m.u32("host_obj_instantiate", 2);
  EXPECT_EQ(vm.handles.get(objectHandle, HostHandleKind::objectContext), &object);
  // The handle is tied to the context 12, not to the instance 11: disposing the instance leaves it
  // alive, because the context may still use the object.
  vm.dispose(11);
  EXPECT_EQ(vm.handles.get(objectHandle, HostHandleKind::objectContext), &object);
  vm.dispose(12);
  EXPECT_EQ(vm.handles.get(objectHandle, HostHandleKind::objectContext), nullptr);

  // An instance without a context, and a refused instance, keep no handle.
  m.answer("host_obj_context", 0);
  EXPECT_EQ(vm.instantiate(3, &object, &context, nullptr), 11u);
  EXPECT_EQ(context, 0u);
  m.answer("host_obj_instantiate", 0);
  // A refused instance leaves the out variable untouched, unlike the case above, where an instance
  // without a context wrote 0 to it.
  context = 99;
  EXPECT_EQ(vm.instantiate(3, &object, &context, nullptr), 0u);
  EXPECT_EQ(context, 99u);
  EXPECT_EQ(vm.handles.liveCount(), 0u);
}

TEST(WasmBackend, InitAnswersFromTheResultAndTheViewModelNative) {
  const std::string imports = "(import \"backend_test\" \"view_model_missing\" (func $missing))";
  // The third parameter, the context, selects the behaviour: 5 reports the missing view model, 6
  // traps, and any other value just returns the number stored at 2048.
  const std::string extra = R"(
 (func (export "host_obj_user_init") (param i32 i32 i32) (result i32)
   (if (i32.eq (local.get 2) (i32.const 5)) (then call $missing))
   (if (i32.eq (local.get 2) (i32.const 6)) (then unreachable))
   (i32.load (i32.const 2048)))
)";
  BackendModule m({}, extra, imports);
  ASSERT_TRUE(m.s->vm);
  WasmScriptingVM& vm = m.vm();
  struct Case {
    int32_t result;
    uint32_t context;  // 5: the view-model native found none; 6: traps
    uint8_t expected;
  };
  // A plain 0 or 1 passes through and other results become 2. With context 5 a result of 1 turns
  // into 2, but 0 stays 0, so the flag matters only when the module reported success. A trap gives
  // 2 whatever was stored.
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {-1, 0, 2}, {1, 5, 2}, {0, 5, 0}, {1, 6, 2}};
  for (const Case& c : cases) {
    vm.writeMemory(2048, &c.result, 4);
    EXPECT_EQ(vm.init(nullptr, 1, c.context), c.expected) << c.result << " " << c.context;
    // The flag must be cleared after each init, or one missing view model would spoil the next
    // instance.
    EXPECT_FALSE(vm.viewModelMissing);
  }
  // Holds because the trapping case is the last one in the table.
  EXPECT_EQ(vm.errorText, "unreachable");
}

TEST(WasmBackend, EventAnswersCarryTheHitState) {
  BackendModule m({{"host_obj_pointer_event_v2", "iiiiffid", "i"},
                   {"host_obj_scroll_event", "iiiffffifd", "i"},
                   {"host_obj_advance", "iif", "f"}});
  WasmScriptingVM& vm = m.vm();
  rive::ScriptedObject object;
  struct Case {
    int32_t answer;
    bool handled;
    uint8_t hit;
  };
  // In these cases the hit state is the answer minus 1, kept in 8 bits: 3 gives 2, and 257 gives
  // 256, which is 0 in a byte. An answer of 0 means not handled and leaves hit at 42.
  const Case cases[] = {{0, false, 42}, {1, true, 0}, {3, true, 2}, {257, true, 0}};
  for (const Case& c : cases) {
    uint8_t hit = 42;
    m.answer("host_obj_pointer_event_v2", c.answer);
    EXPECT_EQ(vm.pointerEvent(&object, 7, "pointerDown", 4, 1.5f, -2.5f, 3, 12.25, &hit), c.handled) << c.answer;
    EXPECT_EQ(hit, c.hit) << c.answer;
  }
  EXPECT_EQ(m.textAt(m.u32("host_obj_pointer_event_v2", 2)), "pointerDown");
  EXPECT_EQ(m.u32("host_obj_pointer_event_v2", 3), 4u);
  EXPECT_EQ(m.f32("host_obj_pointer_event_v2", 4), 1.5f);
  EXPECT_EQ(m.f32("host_obj_pointer_event_v2", 5), -2.5f);
  EXPECT_EQ(m.u32("host_obj_pointer_event_v2", 6), 3u);
  // Seven parameters of four bytes come before the time stamp, which puts it at byte 28.
  EXPECT_EQ(m.f64At("host_obj_pointer_event_v2", 28), 12.25);

  uint8_t hit = 0;
  m.answer("host_obj_scroll_event", 2);
  EXPECT_TRUE(vm.scrollEvent(&object, 7, 1, 2, 3, {0.5f, -0.5f, 2, true}, 9.5, &hit));
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(m.f32("host_obj_scroll_event", 5), 0.5f);
  EXPECT_EQ(m.f32("host_obj_scroll_event", 6), -0.5f);
  EXPECT_EQ(m.u32("host_obj_scroll_event", 7), 2u);
  // The boolean at the end of the scroll record travels as an f32, so true is read back as 1.0.
  EXPECT_EQ(m.f32("host_obj_scroll_event", 8), 1.0f);

  // A NaN from advance is not 0.
  m.answer("host_obj_advance", std::nanf(""));
  EXPECT_TRUE(vm.advance(&object, 7, 0.25f));
  EXPECT_EQ(m.f32("host_obj_advance", 2), 0.25f);
  m.answer("host_obj_advance", 0.0f);
  EXPECT_FALSE(vm.advance(&object, 7, 0.25f));
}

TEST(WasmBackend, InputsGoByNameWithoutTheSlotExport) {
  BackendModule m({{"host_obj_set_boolean", "iiii", ""},
                   {"host_obj_set_unsigned", "iiii", ""},
                   {"host_obj_set_number", "iiif", ""},
                   {"host_obj_set_string", "iiii", ""},
                   {"host_obj_trigger", "iii", ""}});
  WasmScriptingVM& vm = m.vm();
  uint32_t frees = m.frees();
  vm.setInputBoolean(7, "open", 0x01);
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_boolean", 2)), "open");
  EXPECT_EQ(m.u32("host_obj_set_boolean", 3), 1u);
  // This module has no host_obj_set_color, and the colour arrives through the unsigned setter with
  // its bits unchanged.
  vm.setInputColor(7, "tint", 0xFF112233);
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_unsigned", 2)), "tint");
  EXPECT_EQ(m.u32("host_obj_set_unsigned", 3), 0xFF112233u);
  vm.setInputNumber(7, "size", 2.5f);
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_number", 2)), "size");
  EXPECT_EQ(m.f32("host_obj_set_number", 3), 2.5f);
  // Both the name and the value are placed in module memory, so this one call accounts for two of
  // the six frees below.
  vm.setInputString(7, "label", "héllo");
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_string", 2)), "label");
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_string", 3)), "héllo");
  vm.trigger(nullptr, 7, "fire");
  EXPECT_EQ(m.textAt(m.u32("host_obj_trigger", 2)), "fire");
  // Five names and one value string, each freed after its call.
  EXPECT_EQ(m.frees(), frees + 6);
}

TEST(WasmBackend, InputSlotsAreAskedOnceAndCachedNegativeOnesToo) {
  // Names starting with "o" (0x6F) get slot 4 and others get -1. The cell at 2052 counts how often
  // the host asked.
  const std::string extra = R"(
 (func (export "host_obj_input_slot") (param i32 i32 i32) (result i32)
   (i32.store (i32.const 2052) (i32.add (i32.load (i32.const 2052)) (i32.const 1)))
   (if (result i32) (i32.eq (i32.load8_u (local.get 2)) (i32.const 0x6F)) ;; "o..."
     (then (i32.const 4)) (else (i32.const -1))))
)";
  BackendModule m({{"host_obj_set_boolean", "iiii", ""}, {"host_obj_set_color", "iiii", ""}}, extra);
  WasmScriptingVM& vm = m.vm();
  vm.setInputBoolean(7, "open", 1);
  EXPECT_EQ(m.u32("host_obj_set_boolean", 2), 4u);
  // Noted after the first lookup: from here on a cached slot must spare the host from placing the
  // name at all.
  uint32_t mallocs = m.mallocs();
  vm.setInputBoolean(7, "open", 0);
  // A slot belongs to the instance and the name, not to the value's type, so the colour setter
  // reuses the 4 that the boolean setter looked up.
  vm.setInputColor(7, "open", 0x80FFFFFF);
  EXPECT_EQ(m.mallocs(), mallocs);
  EXPECT_EQ(m.s->u32At(2052), 1u);
  EXPECT_EQ(m.calls("host_obj_set_boolean"), 2u);
  EXPECT_EQ(m.u32("host_obj_set_color", 2), 4u);
  EXPECT_EQ(m.u32("host_obj_set_color", 3), 0x80FFFFFFu);

  // The first call asks and is told -1, which raises the count from 1 to 2. The second finds the
  // cached -1, and neither reaches the setter.
  vm.setInputBoolean(7, "missing", 1);
  vm.setInputBoolean(7, "missing", 1);
  EXPECT_EQ(m.calls("host_obj_set_boolean"), 2u);
  EXPECT_EQ(m.s->u32At(2052), 2u);
  EXPECT_EQ(vm.inputSlot(7, "missing"), -1);

  // Another instance asks again; a disposed instance forgets its slots.
  vm.setInputBoolean(8, "open", 1);
  EXPECT_EQ(m.s->u32At(2052), 3u);
  // The cache entry must go with the instance, since a reference number could later stand for
  // another instance with other slots.
  vm.dispose(8);
  vm.setInputBoolean(8, "open", 1);
  EXPECT_EQ(m.s->u32At(2052), 4u);
}

TEST(WasmBackend, InternedNamesArePlacedOnceAndNeverFreed) {
  // A bump allocator on kMalloc's $top: the old top is pushed as the result before it is raised by
  // the size rounded up to 8, so a request of 5 bytes moves it by 8. The cell at 2056 counts
  // requests.
  const std::string extra = R"(
 (func (export "__riveRawAlloc") (param i32) (result i32)
   (i32.store (i32.const 2056) (i32.add (i32.load (i32.const 2056)) (i32.const 1)))
   global.get $top
   (global.set $top (i32.add (global.get $top) (i32.and (i32.add (local.get 0) (i32.const 7)) (i32.const -8)))))
)";
  BackendModule m({{"host_obj_boolean_method", "iii", "i"}}, extra);
  WasmScriptingVM& vm = m.vm();
  ASSERT_TRUE(vm.rawAlloc);
  uint32_t frees = m.frees();
  // Three calls with one name and one with another need two placements in total; freeing such a
  // name would leave the cache pointing at dead memory.
  for (int frame = 0; frame < 3; ++frame) vm.booleanMethod(nullptr, 7, "tick");
  vm.booleanMethod(nullptr, 7, "tock");
  EXPECT_EQ(m.s->u32At(2056), 2u);
  EXPECT_EQ(m.frees(), frees);
  EXPECT_EQ(m.textAt(m.u32("host_obj_boolean_method", 2)), "tock");
}

TEST(WasmBackend, NumberMethodsAndMeasuresReadTheirResultsBack) {
  // The method adds the first two arguments, writes the sum through its last parameter and
  // succeeds only for a non-zero count. The measure doubles the width it finds in its block, which
  // proves that the host wrote the sizes before the call.
  const std::string extra = R"(
 (func (export "host_obj_number_method") (param i32 i32 i32 i32 i32 i32) (result i32)
   (f32.store (local.get 5) (f32.add (f32.load (local.get 3)) (f32.load offset=4 (local.get 3))))
   (i32.store (i32.const 2060) (local.get 4))
   (i32.ne (local.get 4) (i32.const 0)))
 (func (export "host_obj_layout_measure") (param i32 i32 i32) (result i32)
   (f32.store (local.get 2) (f32.mul (f32.load (local.get 2)) (f32.const 2)))
   (f32.store offset=4 (local.get 2) (f32.const 10))
   (i32.const 1))
)";
  BackendModule m({}, extra);
  WasmScriptingVM& vm = m.vm();
  float args[] = {1.25f, 2.5f}, out = 0;
  uint32_t mallocs = m.mallocs();
  EXPECT_TRUE(vm.numberMethod(nullptr, 7, "sum", args, 2, &out));
  EXPECT_EQ(out, 3.75f);
  EXPECT_EQ(m.s->u32At(2060), 2u);
  // The arguments and the result share one block: two floats in and one out make 12 bytes.
  EXPECT_EQ(m.mallocSize(mallocs + 1), 12u);  // the name first, then 4·2 + 4
  out = 9;
  // With a count of 0 the module still writes to its result cell but answers 0, and the host must
  // then not copy that cell into `out`.
  EXPECT_FALSE(vm.numberMethod(nullptr, 7, "none", args, 0, &out));
  EXPECT_EQ(out, 9);
  float w = 4, h = 1;
  // One block serves both directions: width 4 goes in and comes back as 8, while height 1 is
  // replaced by 10.
  EXPECT_TRUE(vm.layoutMeasure(nullptr, 7, &w, &h));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(m.mallocs(), m.frees());
}

TEST(WasmBackend, DataConvertWritesTheValueRecord) {
  BackendModule m({{"host_obj_data_convert", "iiii", "i"}});
  WasmScriptingVM& vm = m.vm();
  rive::ConvertedValue out;
  m.answer("host_obj_data_convert", 1);
  struct Case {
    std::unique_ptr<rive::DataValue> value;
    // The header is five words, 20 bytes. A field that does not belong to the value's kind must be
    // 0 and not whatever was left in memory.
    std::vector<uint32_t> header;  // kind, number bits, boolean, colour, length
  };
  float half = 0.5f;
  uint32_t halfBits;
  std::memcpy(&halfBits, &half, 4);
  std::vector<Case> cases;
  cases.push_back({std::make_unique<rive::DataValueNumber>(0.5f), {1, halfBits, 0, 0, 0}});
  cases.push_back({std::make_unique<rive::DataValueString>("abc"), {2, 0, 0, 0, 3}});
  cases.push_back({std::make_unique<rive::DataValueBoolean>(true), {3, 0, 1, 0, 0}});
  cases.push_back({std::make_unique<rive::DataValueColor>(0x80FF0000), {4, 0, 0, 0x80FF0000, 0}});
  for (const Case& c : cases) {
    uint32_t before = m.mallocs();
    EXPECT_TRUE(vm.dataConvert(nullptr, 7, "conv", c.value.get(), &out));
    uint32_t record = m.u32("host_obj_data_convert", 3);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(m.s->u32At(record + 4 * i), c.header[i]) << c.header[0] << " " << i;
    // The name is the request at `before` and the record the one after it. For "abc" it is 20 + 3
    // = 23 bytes, with no terminator, as the length is in the header.
    EXPECT_EQ(m.mallocSize(before + 1), 20 + c.header[4]);
  }
  std::vector<uint8_t> abc = {'a', 'b', 'c'};
  // The string case's text follows its header (the block is still in memory).
  rive::DataValueString text("abc");
  vm.dataConvert(nullptr, 7, "conv", &text, &out);
  EXPECT_EQ(m.bytesAt(m.u32("host_obj_data_convert", 3) + 20, 3), abc);

  uint32_t calls = m.calls("host_obj_data_convert");
  // Lists and enums have no record here: the operation answers true without calling the module. A
  // null value is refused with false, also without a call.
  rive::DataValueList list;
  rive::DataValueEnum enumValue;
  EXPECT_TRUE(vm.dataConvert(nullptr, 7, "conv", &list, &out));
  EXPECT_TRUE(vm.dataConvert(nullptr, 7, "conv", &enumValue, &out));
  EXPECT_FALSE(vm.dataConvert(nullptr, 7, "conv", nullptr, &out));
  EXPECT_EQ(m.calls("host_obj_data_convert"), calls);
  m.answer("host_obj_data_convert", 0);
  EXPECT_FALSE(vm.dataConvert(nullptr, 7, "conv", &text, &out));
}

TEST(WasmBackend, InvocationAndGamepadRecordsFollowTheirLayouts) {
  // The host frees the record when the call returns, so both exports copy it to 16384 and store
  // its length at 2064 for the checks below.
  const std::string extra = R"(
 (func (export "host_obj_listener_perform") (param i32 i32 i32 i32)
   (memory.copy (i32.const 16384) (local.get 2) (local.get 3))
   (i32.store (i32.const 2064) (local.get 3)))
 (func (export "host_obj_gamepad_event") (param i32 i32 i32 i32 i32) (result i32)
   (memory.copy (i32.const 16384) (local.get 3) (local.get 4))
   (i32.store (i32.const 2064) (local.get 4))
   (i32.const 1))
)";
  BackendModule m({}, extra);
  WasmScriptingVM& vm = m.vm();
  auto u32 = [&](uint32_t at) { return m.s->u32At(16384 + at); };
  auto f32 = [&](uint32_t at) {
    float v;
    std::memcpy(&v, vm.memoryAt(16384 + at, 4), 4);
    return v;
  };

  rive::ListenerInvocation key;
  key.kind = rive::ListenerInvocation::kKeyboard;
  key.key = 65;
  key.modifiers = 0b1010;
  key.down = 1;
  // Any non-zero repeat is passed on as 1, which the check at offset 44 shows.
  key.repeat = 7;
  vm.listenerPerform(nullptr, 7, &key);
  EXPECT_EQ(m.s->u32At(2064), 64u);
  EXPECT_EQ(u32(0), 1u);
  EXPECT_EQ(u32(32), 65u);
  EXPECT_EQ(u32(36), 0b1010u);
  EXPECT_EQ(u32(40), 1u);
  EXPECT_EQ(u32(44), 1u);
  EXPECT_EQ(u32(4), 0u);

  rive::ListenerInvocation text;
  text.kind = rive::ListenerInvocation::kTextInput;
  text.text = "hé";
  vm.listenerPerform(nullptr, 7, &text);
  // "hé" takes three bytes in UTF-8. The record is the fixed 64 bytes, with the length at 60,
  // followed by the text without a terminator.
  EXPECT_EQ(m.s->u32At(2064), 64u + 3);
  EXPECT_EQ(u32(60), 3u);
  EXPECT_EQ(m.bytesAt(16384 + 64, 3), (std::vector<uint8_t>{'h', 0xC3, 0xA9}));

  rive::ListenerInvocation pad;
  pad.kind = rive::ListenerInvocation::kGamepadEvent;
  // One value in the first list and two in the second. The 64-bit member has its lowest bit set in
  // each half, so a record that dropped or swapped a half would be caught by offsets 12 and 16.
  pad.gamepad.state = {3, 0x100000001ull, {1.0f}, {0.25f, -0.5f}, 0};
  pad.gamepad.changeKind = 1;
  pad.gamepad.changeIndex = 1;
  pad.gamepad.changeValue = -0.5f;
  pad.gamepad.hasAxisIntent = 1;
  pad.gamepad.intentAxis = 1;
  vm.listenerPerform(nullptr, 7, &pad);
  // A gamepad record follows the 64-byte header: 56 fixed bytes, then 1 + 2 floats of 4 bytes, 132
  // bytes in total. The two counts stand at 48 and 52 of that record and the floats from 56 on.
  EXPECT_EQ(m.s->u32At(2064), 64u + 56 + 12);
  EXPECT_EQ(u32(0), 8u);
  EXPECT_EQ(u32(64 + 0), 1u);  // record kind: event
  EXPECT_EQ(u32(64 + 4), 3u);
  EXPECT_EQ(u32(64 + 12), 1u);
  EXPECT_EQ(u32(64 + 16), 1u);
  EXPECT_EQ(u32(64 + 20), 1u);
  EXPECT_EQ(f32(64 + 28), -0.5f);
  EXPECT_EQ(u32(64 + 40), 1u);
  EXPECT_EQ(u32(64 + 48), 1u);
  EXPECT_EQ(u32(64 + 52), 2u);
  EXPECT_EQ(f32(64 + 56), 1.0f);
  EXPECT_EQ(f32(64 + 64), -0.5f);

  rive::GamepadInvocation gone;
  gone.kind = rive::GamepadInvocation::kDisconnected;
  // The state is filled on purpose. A disconnect must carry just the device number 9, with the
  // bits and counts at 0 and no floats after the 56 bytes.
  gone.state = {9, ~0ull, {1, 1}, {1}, 0};
  EXPECT_TRUE(vm.gamepadEvent(nullptr, 7, "padGone", &gone));
  EXPECT_EQ(m.s->u32At(2064), 56u);
  EXPECT_EQ(u32(0), 2u);
  EXPECT_EQ(u32(4), 9u);
  EXPECT_EQ(u32(12), 0u);
  EXPECT_EQ(u32(48), 0u);
  rive::GamepadInvocation wrong;
  // A kind that the host does not know is answered with false, even though this export would have
  // returned 1.
  wrong.kind = 3;
  EXPECT_FALSE(vm.gamepadEvent(nullptr, 7, "pad", &wrong));
  EXPECT_EQ(m.mallocs(), m.frees());
}

TEST(WasmBackend, TextEventsPassCountedTextInTheModulesEncoding) {
  // Answers the length it was given, so the operation is true exactly when the counted text is not
  // empty.
  const std::string extra = R"(
 (func (export "host_obj_text_event") (param i32 i32 i32 i32) (result i32)
   (memory.copy (i32.const 16384) (local.get 2) (local.get 3))
   (local.get 3))
)";
  for (bool utf16 : {false, true}) {
    // The presence of this export is what switches the host to UTF-16; its body is empty.
    BackendModule m({}, extra + (utf16 ? "(func (export \"__riveUtf16HostStrings\"))" : ""));
    WasmScriptingVM& vm = m.vm();
    uint32_t mallocs = m.mallocs();
    EXPECT_TRUE(vm.textEvent(nullptr, 7, "aé"));
    // "aé" is three bytes in UTF-8 and four in little-endian UTF-16, so a length counted in
    // characters would fail in both rounds.
    std::vector<uint8_t> expected =
        utf16 ? std::vector<uint8_t>{'a', 0, 0xE9, 0} : std::vector<uint8_t>{'a', 0xC3, 0xA9};
    EXPECT_EQ(m.bytesAt(16384, uint32_t(expected.size())), expected) << utf16;
    // One byte more than the text is requested in either encoding, 4 or 5 here, while the length
    // passed to the module leaves it out.
    EXPECT_EQ(m.mallocSize(mallocs), expected.size() + 1);
    EXPECT_FALSE(vm.textEvent(nullptr, 7, ""));  // the module answered its length, 0
  }
}

TEST(WasmBackend, DrawsCloseTheSavesAScriptLeftOpenAndEndTheRendererHandle) {
  const std::string imports = R"(
 (import "backend_test" "save" (func $save (param i32)))
 (import "backend_test" "restore" (func $restore (param i32)))
 (import "backend_test" "child_drawable" (func $child (param i32) (result i32))))";
  // The draw saves twice and restores once, leaving one save open; its restore on handle 0 must be
  // ignored. The transition draw leaves its single save open and records what each child handle
  // resolves to.
  const std::string extra = R"(
 (func (export "host_obj_draw") (param i32 i32 i32)
   (i32.store (i32.const 2068) (local.get 2))
   (call $save (local.get 2)) (call $save (local.get 2)) (call $restore (local.get 2))
   (call $restore (i32.const 0)))
 (func (export "host_obj_transition_draw") (param i32 i32 i32 i32 i32)
   (i32.store (i32.const 2068) (local.get 2))
   (i32.store (i32.const 2072) (call $child (local.get 3)))
   (i32.store (i32.const 2076) (call $child (local.get 4)))
   (call $save (local.get 2)))
)";
  BackendModule m({}, extra, imports);
  ASSERT_TRUE(m.s->vm);
  WasmScriptingVM& vm = m.vm();
  CountingRenderer renderer;
  renderer.save();  // the depth the caller had
  vm.draw(nullptr, 7, &renderer);
  // The caller's save plus the script's two make 3 saves. The script's restore plus the one that
  // the host adds make 2 restores, which brings the depth back to the caller's 1.
  EXPECT_EQ(renderer.depth, 1);
  EXPECT_EQ(renderer.saves, 3);
  EXPECT_EQ(renderer.restores, 2);
  uint32_t handle = m.s->u32At(2068);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(vm.handles.get(handle, HostHandleKind::renderer), nullptr);

  rive::TransitionChildRecord from, to;
  // An arbitrary non-null address, never followed: child_drawable just hands it back as a number.
  from.drawable = reinterpret_cast<void*>(uintptr_t(0x1234));
  vm.transitionDraw(nullptr, 7, &renderer, from, to);
  EXPECT_EQ(renderer.depth, 1);
  EXPECT_EQ(m.s->u32At(2072), 0x1234u);
  EXPECT_EQ(int32_t(m.s->u32At(2076)), -1);  // the empty child is handle 0
  EXPECT_EQ(vm.handles.liveCount(), 0u);
}

TEST(WasmBackend, SetInputViewModelHandsTheModuleAnInstanceHandle) {
  BackendModule m({{"host_obj_set_view_model", "iiii", "i"}});
  WasmScriptingVM& vm = m.vm();
  // No instance is referenced yet, so the operation prints its message and returns before it calls
  // the module.
  rive::ViewModelInstanceViewModel empty;
  std::string err = captureStderr([&] { vm.setInputViewModel(7, "vm", &empty); });
  EXPECT_EQ(err, "setInputViewModel - passed in a ViewModelInstanceViewModel with no associated ViewModelInstance.\n");
  EXPECT_EQ(m.calls("host_obj_set_view_model"), 0u);

  auto instance = rive::make_rcp<rive::ViewModelInstance>();
  rive::ViewModelInstanceViewModel value;
  value.referenceViewModelInstance(instance);
  vm.setInputViewModel(7, "vm", &value);
  uint32_t handle = m.u32("host_obj_set_view_model", 3);
  // Unlike a renderer or child handle, this one must still resolve after the call, since the
  // module is meant to keep it.
  auto* box = vm.handles.get<rive::HostViewModelInstance>(handle, HostHandleKind::viewModelInstance);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->instance.get(), instance.get());
  EXPECT_EQ(m.textAt(m.u32("host_obj_set_view_model", 2)), "vm");
  // The module owns it now; releasing it drops the reference once.
  vm.releaseHandle(handle, HostHandleKind::viewModelInstance);
  vm.releaseHandle(handle, HostHandleKind::viewModelInstance);
  EXPECT_EQ(vm.handles.liveCount(), 0u);
}

namespace {
// A shape with a stroke (thickness 3, round cap, bevel join, blend 14, colour
// 0xFF112233, feather 5) and a fill with no colour; the stroke's input path
// is a triangle.
rive::rcp<rive::File> strokedShape() {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(4, "b").doubleProp(7, 64).doubleProp(8, 64).end();
  w.object(3).uintProp(5, 0).end();
  w.object(24).uintProp(5, 1).doubleProp(47, 3).uintProp(48, 1).uintProp(49, 2).uintProp(747, 14).end();
  w.object(18).uintProp(5, 2).colorProp(37, 0xFF112233).end();
  w.object(533).uintProp(5, 2).doubleProp(749, 5).end();
  w.object(20).uintProp(5, 1).end();
  // Static, so the factory outlives the returned file, whose objects may still refer to it.
  static rivetest::RecordingFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}
// Returns the first object of type T on the file's artboard, skipping empty entries, or null if
// there is none. The file owns the object, so the pointer is good only while the caller holds the
// file.
template <class T>
T* firstOf(rive::File& file) {
  for (rive::Core* object : file.artboard()->objects())
    if (object && object->is<T>()) return object->as<T>();
  return nullptr;
}
}  // namespace

TEST(WasmBackend, PathEffectsHandThePaintAndPathAndTakeTheModulesPath) {
  // The _v2 export logs its arguments at 20000 and answers the answer at
  // 20024. It gives back a line over the input's second and third points
  // twice, and keeps a handle of the node's parent at 20028.
  const std::string effect = R"(
 (func (export "host_obj_path_effect_v2") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
   (i32.store (i32.const 20000) (local.get 2)) (i32.store (i32.const 20004) (local.get 3))
   (i32.store (i32.const 20008) (local.get 4)) (i32.store (i32.const 20012) (local.get 5))
   (i32.store (i32.const 20016) (local.get 6)) (i32.store (i32.const 20020) (local.get 7))
   (i32.store (i32.const 20028) (call $parent (local.get 7)))
   (i32.store8 (i32.const 20100) (i32.const 0)) (i32.store8 (i32.const 20101) (i32.const 1))
   (call $result (i32.const 20100) (i32.const 2) (i32.add (local.get 4) (i32.const 8)) (i32.const 4))
   (call $result (i32.const 20100) (i32.const 2) (i32.add (local.get 4) (i32.const 8)) (i32.const 4))
   (i32.load (i32.const 20024))))";
  BackendModule m({}, effect,
                  R"((import "rive_path_v1" "effect_result" (func $result (param i32 i32 i32 i32)))
 (import "rive_artboard_v1" "node_parent" (func $parent (param i32) (result i32))))");
  ASSERT_TRUE(m.s->vm) << m.s->error;
  WasmScriptingVM& vm = m.vm();
  // Set by hand so that the operation calls the _v2 export, the one this module has.
  vm.pathEffectV2 = true;
  rive::rcp<rive::File> file = strokedShape();
  ASSERT_TRUE(file);
  auto* stroke = firstOf<rive::Stroke>(*file);
  auto* fill = firstOf<rive::Fill>(*file);
  ASSERT_TRUE(stroke && fill);
  rive::RawPath in;
  in.moveTo(0, 0);
  in.lineTo(10, 0);
  in.lineTo(10, 10);
  in.close();
  rive::RawPath out;
  uint32_t yes = 1;
  vm.writeMemory(20024, &yes, 4);
  ASSERT_TRUE(vm.pathEffect(nullptr, 7, in, stroke, &out));
  // verbs after the points, 6 floats, the paint record at the block's start.
  const uint32_t verbs = m.s->u32At(20000), points = m.s->u32At(20008), paint = m.s->u32At(20016);
  EXPECT_EQ(m.s->u32At(20004), 4u);
  EXPECT_EQ(m.s->u32At(20012), 6u);
  // One block holds the 28-byte paint record, then six floats in 24 bytes, then the verbs. The
  // floats thus stay aligned to four, and the single-byte verbs come last.
  EXPECT_EQ(points, paint + 28);
  EXPECT_EQ(verbs, points + 24);
  // Move, line, line, close. The close has no point of its own, which is why four verbs go with
  // three points.
  EXPECT_EQ(m.bytesAt(verbs, 4), (std::vector<uint8_t>{0, 1, 1, 5}));
  const float three = 3, five = 5;
  uint32_t threeBits, fiveBits;
  std::memcpy(&threeBits, &three, 4);
  std::memcpy(&fiveBits, &five, 4);
  // The first word is 0 for a stroke and 1 for a fill. Then come join, cap, blend mode and colour,
  // with thickness and feather as float bits.
  const uint32_t expected[7] = {0, 2, 1, 14, 0xFF112233, threeBits, fiveBits};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(m.s->u32At(paint + 4 * i), expected[i]) << i;
  // The node (the shape) and what the module reached from it (its parent,
  // the artboard) live for the call only.
  const uint32_t node = m.s->u32At(20020), parent = m.s->u32At(20028);
  EXPECT_NE(node, 0u);
  EXPECT_NE(parent, 0u);
  EXPECT_NE(parent, node);
  EXPECT_EQ(vm.handles.get<rive::HostNode>(node, HostHandleKind::node), nullptr);
  EXPECT_EQ(vm.handles.get<rive::HostNode>(parent, HostHandleKind::node), nullptr);
  EXPECT_EQ(vm.handles.liveCount(), 0u);
  // The parent handle was made by the module's own node_parent call, so the host has to collect
  // such handles during the call in order to end them with it.
  EXPECT_TRUE(vm.transientNodeHandles.empty());
  // Each result the module gives is added to the out path.
  const std::vector<rive::Vec2D> twice = {{10, 0}, {10, 10}, {10, 0}, {10, 10}};
  EXPECT_EQ(out.points(), twice);
  EXPECT_EQ(out.verbs().size(), 4u);
  // effect_result writes through this pointer, so it must be cleared before `out` can go away.
  EXPECT_EQ(vm.pathEffectOutput, nullptr);

  // A fill without colour reads as an opaque black fill of thickness 1.
  out.rewind();
  ASSERT_TRUE(vm.pathEffect(nullptr, 7, in, fill, &out));
  const uint32_t fillPaint = m.s->u32At(20016);
  const float one = 1;
  uint32_t oneBits;
  std::memcpy(&oneBits, &one, 4);
  EXPECT_EQ(m.s->u32At(fillPaint), 1u);
  EXPECT_EQ(m.s->u32At(fillPaint + 16), 0xFF000000u);
  EXPECT_EQ(m.s->u32At(fillPaint + 20), oneBits);
  EXPECT_EQ(m.s->u32At(fillPaint + 24), 0u);

  // The module's 0 is false; no target or no out path calls nothing.
  yes = 0;
  vm.writeMemory(20024, &yes, 4);
  EXPECT_FALSE(vm.pathEffect(nullptr, 7, in, stroke, &out));
  // Overwrites the address that the last call logged. If the next two operations reached the
  // module, it would log a non-zero address here again.
  vm.writeMemory(20000, &yes, 4);
  EXPECT_FALSE(vm.pathEffect(nullptr, 7, in, nullptr, &out));
  EXPECT_FALSE(vm.pathEffect(nullptr, 7, in, stroke, nullptr));
  EXPECT_EQ(m.s->u32At(20000), 0u);
}
