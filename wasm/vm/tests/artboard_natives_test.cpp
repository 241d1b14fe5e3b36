// "rive_artboard_v1" over a forwarding WAT module and a small scene file:
// artboard records and their references, sizes and bounds, hand-played
// animations, geometry into paths, nodes, draw visits in which the module
// draws (or stops drawing) each drawable, modulated draws, custom properties,
// and the quiet refusals and traps of each.
#include "artboard_scene.h"
#include "host_module.h"

#include "host_objects.h"
#include "rive/assets/script_asset.hpp"
#include "rive/file.hpp"
#include "rive/scripting/module_details.hpp"
#include "../../../rive-runtime/tests/signing_support.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

#include <cmath>

using namespace vmtest;
using rive::HostHandleKind;

// Keys of the small scenes written here.
enum : uint16_t { kName = 4, kParent = 5, kWidth = 7, kHeight = 8, kX = 13, kY = 14 };

namespace {

const std::vector<HostImport> kImports = {
    {"artboard", "release", "i"},
    {"artboard", "advance", "if", 'i'},
    {"artboard", "draw", "ii"},
    {"artboard", "instance", "ii", 'i'},
    {"artboard", "data", "i", 'i'},
    {"artboard", "width", "i", 'f'},
    {"artboard", "height", "i", 'f'},
    {"artboard", "set_width", "if"},
    {"artboard", "frame_origin", "i", 'i'},
    {"artboard", "set_frame_origin", "ii"},
    {"artboard", "bounds", "iii"},
    {"artboard", "pointer_event", "iiiff", 'i'},
    {"artboard", "scroll_event", "iiffffiif", 'i'},
    {"artboard", "gamepad_event", "iii", 'i'},
    {"artboard", "animation", "iii", 'i'},
    {"artboard", "animation_release", "i"},
    {"artboard", "animation_duration", "i", 'f'},
    {"artboard", "animation_advance", "if", 'i'},
    {"artboard", "animation_set_time", "ifi"},
    {"artboard", "add_to_path", "iiffffff"},
    {"artboard", "property_key", "iii", 'i'},
    {"artboard", "node", "iii", 'i'},
    {"artboard", "node_release", "i"},
    {"artboard", "node_transform", "iii"},
    {"artboard", "node_set", "iiff"},
    {"artboard", "node_world_transform", "iii"},
    {"artboard", "node_decompose", "iii"},
    {"artboard", "node_path_verbs", "iii", 'i'},
    {"artboard", "node_path_points", "iii", 'i'},
    {"artboard", "node_children", "iii", 'i'},
    {"artboard", "node_parent", "i", 'i'},
    {"artboard", "draw_visit", "ii"},
    {"artboard", "draw_modulated", "iii"},
    {"artboard", "drawable_value", "iiii", 'i'},
    {"artboard", "drawable_string", "iiii", 'i'},
    {"path", "new", "", 'i'},
    {"path", "verbs", "iii", 'i'},
    {"path", "points", "iii", 'i'},
};

// "host_obj_set_artboard" keeps the handle at 32 and traps for instance 99.
// A scripted object of the module is instance 5; a gamepad event handed to
// it is copied to 16384, its size stored at 2064, and handled.
// "scroll" (artboard, phase) calls scroll_event ($f12, the 13th import). The module's draw visit: counts visits at 16,
// stores each drawable's custom property 7 (kind at 20, cell at 24), saves $saves times and draws the drawable with the
// renderer at 12 unless it is visit $skip; answers 0 at visit $stop (0: never) and traps at visit $trap.
const char* kVisitImports = R"(
 (import "rive_artboard_v1" "drawable_draw" (func $drawable_draw (param i32 i32)))
 (import "rive_artboard_v1" "drawable_value" (func $drawable_value (param i32 i32 i32 i32) (result i32)))
 (import "rive_renderer_v1" "save" (func $save (param i32))))";
const char* kVisit = R"(
 (func (export "host_obj_set_artboard") (param i32 i32 i32 i32) (result i32)
   (i32.store (i32.const 32) (local.get 3))
   (if (i32.eq (local.get 1) (i32.const 99)) (then unreachable))
   (i32.const 0))
 (func (export "scroll") (param i32 i32) (result i32)
   (call $f12 (local.get 0) (i32.const 0) (f32.const 0) (f32.const 0) (f32.const 1) (f32.const 1) (local.get 1)
     (i32.const 0) (f32.const 0)))
 (func (export "host_obj_instantiate") (param i32 i32 i32) (result i32) (i32.const 5))
 (func (export "host_obj_gamepad_event") (param i32 i32 i32 i32 i32) (result i32)
   (memory.copy (i32.const 16384) (local.get 3) (local.get 4))
   (i32.store (i32.const 2064) (local.get 4))
   (i32.const 1))
 (global $stop (export "stop") (mut i32) (i32.const 0))
 (global $skip (export "skip") (mut i32) (i32.const 0))
 (global $trap (export "trap") (mut i32) (i32.const 0))
 (global $saves (export "saves") (mut i32) (i32.const 0))
 (func (export "host_draw_visit") (param i32 i32) (result i32) (local i32 i32)
   (i32.store (i32.const 16) (i32.add (i32.load (i32.const 16)) (i32.const 1)))
   (local.set 2 (i32.load (i32.const 16)))
   (if (i32.eq (local.get 2) (global.get $trap)) (then unreachable))
   (i32.store (i32.const 20) (call $drawable_value (local.get 1) (i32.const 7) (i32.const 24) (i32.const 1)))
   (local.set 3 (global.get $saves))
   (block $done (loop $more
     (br_if $done (i32.eqz (local.get 3)))
     (call $save (i32.load (i32.const 12)))
     (local.set 3 (i32.sub (local.get 3) (i32.const 1)))
     (br $more)))
   (if (i32.ne (local.get 2) (global.get $skip)) (then (call $drawable_draw (local.get 1) (i32.load (i32.const 12)))))
   (i32.ne (local.get 2) (global.get $stop)))
)";

constexpr uint32_t kData = 8192;
constexpr uint32_t kMemoryEnd = 2 * 65536;

class ArtboardNatives : public testing::Test {
 protected:
  void SetUp() override {
    static rivetest::RecordingFactory factory;
    file = boardFile(&factory);
    ASSERT_TRUE(file);
    std::string text = forwardingModule(kImports, std::string(kMalloc) + kVisit);
    text.insert(std::string("(module ").size(), kVisitImports);
    s = startWat(text);
    ASSERT_TRUE(s->vm) << s->error;
    renderer = s->vm->handles.add(HostHandleKind::renderer, &record);
    s->vm->writeMemory(12, &renderer, 4);
    source = file->artboard();
    ASSERT_TRUE(source);
    record0 = rive::makeHostArtboard(*source, nullptr);
    board = s->vm->handles.add(HostHandleKind::artboard, record0);
  }
  void TearDown() override {
    if (s && s->vm) s->vm->handles.remove(renderer, HostHandleKind::renderer);
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  std::string trap(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(s->code(name, std::move(args)), rive::kExportFailed) << name;
    return s->vm->lastTrapText;
  }
  uint32_t text(const std::string& t) {
    s->vm->writeMemory(kData, t.data(), uint32_t(t.size()));
    return kData;
  }
  std::vector<float> floatsAt(uint32_t offset, uint32_t count) {
    std::vector<float> v(count);
    std::memcpy(v.data(), s->vm->memoryAt(offset, count * 4), count * 4);
    return v;
  }
  void setGlobal(const char* name, uint32_t value) {
    wasm_module_inst_t inst = s->vm->instanceRecord->instance;
    wasm_global_inst_t g;
    ASSERT_TRUE(wasm_runtime_get_export_global_inst(inst, name, &g));
    std::memcpy(g.global_data, &value, 4);
  }
  uint32_t node(const std::string& name) { return call("artboard.node", {board, text(name), uint32_t(name.size())}); }
  // The colours of the recorded path draws, in order.
  std::vector<uint32_t> drawnColors() const {
    std::vector<uint32_t> colors;
    for (const auto& c : recorder.commands)
      if (c.kind == rivetest::DrawCommand::Kind::path) colors.push_back(c.paint.color);
    return colors;
  }

  rive::rcp<rive::File> file;
  rive::Artboard* source = nullptr;
  std::unique_ptr<Started> s;
  struct ColorRecorder : rivetest::RecordingRenderer {
    std::vector<uint32_t> modulations;
    void modulateColor(rive::ColorInt c, bool) override { modulations.push_back(c); }
  } recorder;
  rive::HostRenderer record{&recorder, 0};
  uint32_t renderer = 0;
  rive::HostArtboard* record0 = nullptr;
  uint32_t board = 0;
};

TEST_F(ArtboardNatives, SizesBoundsAndFrameOrigin) {
  EXPECT_EQ(floatOf(call("artboard.width", {board})), 100.0f);
  EXPECT_EQ(floatOf(call("artboard.height", {board})), 50.0f);
  EXPECT_EQ(call("artboard.frame_origin", {board}), 0u);  // the host turns it off
  call("artboard.bounds", {board, kData, 4});
  EXPECT_EQ(floatsAt(kData, 4), (std::vector<float>{-50, -25, 50, 25}));
  call("artboard.set_frame_origin", {board, 1});
  call("artboard.bounds", {board, kData, 4});
  EXPECT_EQ(floatsAt(kData, 4), (std::vector<float>{0, 0, 100, 50}));
  // Fewer than four cells: nothing written.
  s->vm->writeMemory(kData + 64, std::vector<float>{9, 9, 9}.data(), 12);
  call("artboard.bounds", {board, kData + 64, 3});
  EXPECT_EQ(floatsAt(kData + 64, 3), (std::vector<float>{9, 9, 9}));
  EXPECT_EQ(trap("artboard.bounds", {board, kMemoryEnd - 12, 4}), "out of bounds memory access");

  call("artboard.set_width", {board, bits(64)});
  EXPECT_EQ(floatOf(call("artboard.width", {board})), 64.0f);
  // A new instance has its frame origin off and its own size, from the source.
  uint32_t copy = call("artboard.instance", {board, 0});
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(call("artboard.frame_origin", {copy}), 0u);
  EXPECT_EQ(floatOf(call("artboard.width", {copy})), 100.0f);
  EXPECT_EQ(floatOf(call("artboard.width", {board})), 64.0f);
  call("artboard.release", {copy});
  EXPECT_EQ(floatOf(call("artboard.width", {copy})), 0.0f);
}

TEST_F(ArtboardNatives, StaleForeignAndWrongKindHandlesAreQuiet) {
  const uint32_t path = call("path.new");
  for (uint32_t h : {0u, path, board + (1u << 24), 0x00FFFFFFu}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(call("artboard.width", {h}), bits(0));
    EXPECT_EQ(call("artboard.advance", {h, bits(1)}), 0u);
    EXPECT_EQ(call("artboard.instance", {h, 0}), 0u);
    EXPECT_EQ(call("artboard.property_key", {h, text("x"), 1}), uint32_t(-1));
    EXPECT_EQ(call("artboard.node", {h, text("group"), 5}), 0u);
    call("artboard.draw", {h, renderer});
    call("artboard.draw_visit", {h, renderer});
    call("artboard.release", {h});
  }
  EXPECT_TRUE(recorder.commands.empty());
  EXPECT_EQ(floatOf(call("artboard.width", {board})), 100.0f);
  // A renderer handle that is no renderer draws nothing.
  call("artboard.draw", {board, path});
  EXPECT_TRUE(recorder.commands.empty());
}

TEST_F(ArtboardNatives, InputEventsCheckTheirValues) {
  // This artboard has no state machine: every event reaches nothing.
  EXPECT_EQ(call("artboard.pointer_event", {board, 0, 257, bits(0), bits(0)}), 0u);
  EXPECT_EQ(call("scroll", {board, 1}), 0u);
  EXPECT_EQ(call("scroll", {board, 5}), 0u);
  std::vector<uint32_t> record(14, 0);
  record[12] = 1;  // one axis announced in a 56-byte record
  s->vm->writeMemory(kData, record.data(), 56);
  EXPECT_EQ(call("artboard.gamepad_event", {board, kData, 55}), 0u);
  EXPECT_EQ(call("artboard.gamepad_event", {board, kData, 56}), 0u);
  EXPECT_EQ(trap("artboard.gamepad_event", {board, kMemoryEnd - 40, 56}), "out of bounds memory access");
}

// An artboard whose default machine runs over one scripted drawable; its
// script asset records the three gamepad handlers.
rive::rcp<rive::File> gamepadSceneFile() {
  static rivetest::RecordingFactory factory;
  rivwriter::Writer w;
  w.object(23).end();
  w.object(529).stringProp(203, "pad").uintProp(1022, (1u << 18) | (1u << 19) | (1u << 20)).end();
  w.object(1).stringProp(kName, "board").doubleProp(kWidth, 10).doubleProp(kHeight, 10).uintProp(236, 0).end();
  w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
  w.object(53).stringProp(55, "machine").end();
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

// A record the module hands to gamepad_event reaches the artboard's scripted
// drawable, served by the module, as the same record: the event is handled.
// A record of no gamepad kind, or shorter than its counts, reaches nothing.
TEST_F(ArtboardNatives, GamepadEventsReachTheMachinesScriptedDrawables) {
  rive::rcp<rive::File> scene = gamepadSceneFile();
  ASSERT_TRUE(scene);
  auto* script = scene->assets().empty() ? nullptr : scene->assets()[0]->as<rive::ScriptAsset>();
  ASSERT_NE(script, nullptr);
  script->backend(s->vm.get());
  script->setGeneratorRef(3);
  s->vm->luauState = 1;
  const uint32_t pad =
      s->vm->handles.add(HostHandleKind::artboard, rive::makeHostArtboard(*scene->artboard(), nullptr));
  // A change of axis 1 (leftY) to -0.5 on pad 3, with one button and two axes.
  std::vector<uint32_t> record(17, 0);
  record[0] = 1;
  record[1] = 3;
  record[3] = 1;
  record[4] = 1;  // buttons 0 and 32 pressed
  record[5] = 1;
  record[6] = 1;
  record[7] = bits(-0.5f);
  record[10] = 1;
  record[11] = 1;
  record[12] = 1;
  record[13] = 2;
  record[14] = bits(1.0f);
  record[15] = bits(0.25f);
  record[16] = bits(-0.5f);
  s->vm->writeMemory(kData, record.data(), 68);
  EXPECT_EQ(call("artboard.gamepad_event", {pad, kData, 68}), 1u);
  EXPECT_EQ(s->u32At(2064), 68u);
  std::vector<uint32_t> handed(17);
  std::memcpy(handed.data(), s->vm->memoryAt(16384, 68), 68);
  EXPECT_EQ(handed, record);
  // Too short for its values, then of an unknown kind: not handed on.
  s->vm->writeMemory(2064, std::vector<uint32_t>{0}.data(), 4);
  EXPECT_EQ(call("artboard.gamepad_event", {pad, kData, 67}), 0u);
  record[0] = 3;
  s->vm->writeMemory(kData, record.data(), 68);
  EXPECT_EQ(call("artboard.gamepad_event", {pad, kData, 68}), 0u);
  EXPECT_EQ(s->u32At(2064), 0u);
  // A disconnection hands on its kind and device id alone.
  record[0] = 2;
  s->vm->writeMemory(kData, record.data(), 68);
  EXPECT_EQ(call("artboard.gamepad_event", {pad, kData, 68}), 1u);
  EXPECT_EQ(s->u32At(2064), 56u);
  EXPECT_EQ(s->u32At(16384), 2u);
  EXPECT_EQ(s->u32At(16384 + 4), 3u);
  EXPECT_EQ(s->u32At(16384 + 12), 0u);
  call("artboard.release", {pad});
}

// A scroll reaches the state machine, which hands it to a scripted drawable
// whose script takes scrolls (a signed Luau script of the file) in the
// drawable's space: the native answers the machine's opaque hit, and an
// event outside the artboard reaches nothing.
TEST_F(ArtboardNatives, ScrollsReachTheMachinesScriptedDrawables) {
  rivwriter::AssetSigner signer{5};
  rivetest::SignerKeyScope keyScope{signer};
  const std::string chunk = rive::compileLuau(R"(
return function(context)
    return {
        draw = function(self, renderer)
            for _, at in ipairs(self.log or {}) do
                local p = Path.new() p:moveTo(at) p:lineTo(at + Vector.xy(1, 0))
                renderer:drawPath(p, Paint.new())
            end
        end,
        pointerScroll = function(self, event)
            self.log = self.log or {}
            table.insert(self.log, event.position + event.delta)
            event:hit()
        end,
    }
end
)");
  const std::vector<uint8_t> body(chunk.begin(), chunk.end());
  rivwriter::Writer w;
  w.object(23).end();
  w.object(529).stringProp(203, "drawer").uintProp(1022, (1u << 21) | (1u << 8)).end();  // pointerScroll, draw
  w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
  // Its default state machine is the first (236).
  w.object(1).stringProp(kName, "board").doubleProp(kWidth, 64).doubleProp(kHeight, 64).uintProp(236, 0).end();
  w.object(603).uintProp(kParent, 0).doubleProp(kX, 10).doubleProp(kY, 20).uintProp(848, 0).end();
  w.object(53).stringProp(55, "machine").end();
  static rivetest::RecordingFactory factory;
  rive::rcp<rive::File> scrolled =
      rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
  ASSERT_TRUE(scrolled);
  rive::HostArtboard* record = rive::makeHostArtboard(*scrolled->artboard(), nullptr);
  ASSERT_TRUE(record->machine);
  record->machine->advance(0.0f);
  const uint32_t handle = s->vm->handles.add(HostHandleKind::artboard, record);
  // The module scrolls at (0, 0) by (1, 1) with the given phase; (0, 0) is
  // (-10, -20) in the drawable's space.
  EXPECT_EQ(call("scroll", {handle, 0}), uint32_t(rive::HitResult::hitOpaque));
  EXPECT_EQ(call("scroll", {handle, 5}), 0u) << "no such phase";
  call("artboard.draw", {handle, renderer});
  ASSERT_EQ(recorder.paths().size(), 1u);
  EXPECT_EQ(recorder.paths()[0]->path.points()[0], rive::Vec2D(-9, -19));
  call("artboard.release", {handle});
}

TEST_F(ArtboardNatives, AnimationsPlayByHandAndKeepTheirArtboard) {
  EXPECT_EQ(call("artboard.animation", {board, text("Spin"), 4}), 0u);  // names compare byte for byte
  uint32_t spin = call("artboard.animation", {board, text("spin"), 4});
  ASSERT_NE(spin, 0u);
  EXPECT_EQ(floatOf(call("artboard.animation_duration", {spin})), 2.0f);
  auto* anim = s->vm->handles.get<rive::HostAnimation>(spin, HostHandleKind::animation);
  struct Case {
    float value;
    uint32_t mode;
    float seconds;
  };
  for (Case c : {Case{0.5f, 2, 1.0f}, Case{45, 1, 1.5f}, Case{0.25f, 0, 0.25f}, Case{9, 0, 2.0f}}) {
    call("artboard.animation_set_time", {spin, bits(c.value), c.mode});
    EXPECT_FLOAT_EQ(anim->instance->time(), c.seconds) << c.value << " mode " << c.mode;
  }
  // The animation holds the record after the artboard handle goes.
  EXPECT_EQ(record0->refs.load(), 2);
  call("artboard.release", {board});
  EXPECT_EQ(record0->refs.load(), 1);
  call("artboard.animation_set_time", {spin, bits(0), 0});
  EXPECT_EQ(call("artboard.animation_advance", {spin, bits(1)}), 1u);
  EXPECT_FLOAT_EQ(anim->instance->time(), 1.0f);
  EXPECT_EQ(call("artboard.animation_advance", {spin, bits(5)}), 0u);  // a one-shot ends
  call("artboard.animation_release", {spin});
  call("artboard.animation_release", {spin});
  EXPECT_EQ(s->vm->handles.liveCount(), 1u);  // the renderer only
}

TEST_F(ArtboardNatives, NodesReadAndMoveTransformComponents) {
  uint32_t group = node("group");
  ASSERT_NE(group, 0u);
  EXPECT_EQ(node("missing"), 0u);
  call("artboard.node_transform", {group, kData, 5});
  EXPECT_EQ(floatsAt(kData, 5), (std::vector<float>{10, 20, 0, 1, 1}));
  call("artboard.node_transform", {0, kData, 5});
  EXPECT_EQ(floatsAt(kData, 5), (std::vector<float>{0, 0, 0, 1, 1}));

  call("artboard.node_set", {group, 5, bits(30), bits(40)});
  call("artboard.node_set", {group, 2, bits(0.5f), bits(0)});
  call("artboard.node_set", {group, 9, bits(7), bits(7)});  // no such field
  call("artboard.node_transform", {group, kData, 5});
  EXPECT_EQ(floatsAt(kData, 5), (std::vector<float>{30, 40, 0.5f, 1, 1}));

  // Children and parents: the shape "a" under the group, the artboard above.
  uint32_t cells[2] = {0, 0};
  s->vm->writeMemory(kData, cells, 8);
  EXPECT_EQ(call("artboard.node_children", {group, kData, 0}), 1u);
  EXPECT_EQ(s->u32At(kData), 0u);  // too few cells: no handle made
  const size_t live = s->vm->handles.liveCount();
  EXPECT_EQ(call("artboard.node_children", {group, kData, 2}), 1u);
  EXPECT_EQ(s->vm->handles.liveCount(), live + 1);
  const uint32_t a = s->u32At(kData);
  const uint32_t up = call("artboard.node_parent", {a});
  call("artboard.node_transform", {up, kData + 16, 5});
  EXPECT_EQ(floatsAt(kData + 16, 2), (std::vector<float>{30, 40}));
  const uint32_t top = call("artboard.node_parent", {up});
  ASSERT_NE(top, 0u);
  EXPECT_EQ(call("artboard.node_parent", {top}), 0u);  // the artboard has no parent

  // A path's geometry: the first unnamed transform component is a's square.
  EXPECT_EQ(call("artboard.node_path_verbs", {a, kData, 16}), uint32_t(-1));  // a shape is no path
  const uint32_t square = node("");
  s->vm->writeMemory(kData, std::vector<uint8_t>(8, 9).data(), 8);
  EXPECT_EQ(call("artboard.node_path_verbs", {square, kData, 4}), 5u);
  EXPECT_EQ(s->u32At(kData), 0x09090909u);  // one byte short: nothing copied
  EXPECT_EQ(call("artboard.node_path_verbs", {square, kData, 5}), 5u);
  EXPECT_EQ(s->u32At(kData), 0x01010100u);  // move, then lines
  EXPECT_EQ(call("artboard.node_path_points", {square, kData, 8}), 8u);
  EXPECT_EQ(floatsAt(kData, 2), (std::vector<float>{-5, -5}));
  EXPECT_EQ(trap("artboard.node_path_points", {square, kMemoryEnd - 16, 8}), "out of bounds memory access");
  call("artboard.node_release", {square});

  // Decomposition onto a parent's space: the world transform is reached.
  const std::vector<float> wanted = {0, 2, -2, 0, 50, 60};
  s->vm->writeMemory(kData + 64, wanted.data(), 24);
  record0->artboard->updateComponents();  // the group's moves reach its world transform
  call("artboard.node_decompose", {a, kData + 64, 6});
  record0->artboard->updateComponents();
  call("artboard.node_world_transform", {a, kData + 128, 6});
  const std::vector<float> world = floatsAt(kData + 128, 6);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(world[i], wanted[i], 1e-4f) << i;
  EXPECT_EQ(trap("artboard.node_world_transform", {a, kMemoryEnd - 20, 6}), "out of bounds memory access");

  // Nodes hold the record; releasing everything frees it.
  call("artboard.release", {board});
  for (uint32_t h : {group, a, up, top}) call("artboard.node_release", {h});
  EXPECT_EQ(s->vm->handles.liveCount(), 1u);
}

TEST_F(ArtboardNatives, GeometryGoesIntoAPathInDrawingOrder) {
  uint32_t path = call("path.new");
  call("artboard.add_to_path", {board, path, bits(1), bits(0), bits(0), bits(1), bits(100), bits(0)});
  EXPECT_EQ(call("path.verbs", {path, kData, 64}), 15u);  // three closed rectangles
  ASSERT_EQ(call("path.points", {path, kData, 64}), 24u);
  // The first point is c's (4 x 4 about the origin), moved by 100 in x.
  EXPECT_EQ(floatsAt(kData, 2), (std::vector<float>{98, -2}));
}

TEST_F(ArtboardNatives, AnArtboardInputIsAFreshInstanceTheModuleOwns) {
  EXPECT_EQ(call("artboard.property_key", {board, text("width"), 5}), uint32_t(-1));  // no manifest
  rive::ScriptedObject* object = reinterpret_cast<rive::ScriptedObject*>(&record);    // only checked for null
  s->vm->setInputArtboard(7, "input", object, source);
  const uint32_t given = s->u32At(32);
  EXPECT_EQ(floatOf(call("artboard.width", {given})), 100.0f);
  EXPECT_EQ(call("artboard.frame_origin", {given}), 0u);
  EXPECT_NE(given, board);
  call("artboard.release", {given});
  // A failed call takes its handle back.
  const size_t live = s->vm->handles.liveCount();
  s->vm->setInputArtboard(99, "input", object, source);
  EXPECT_EQ(floatOf(call("artboard.width", {s->u32At(32)})), 0.0f);
  EXPECT_EQ(s->vm->handles.liveCount(), live);
  s->vm->setInputArtboard(7, "input", nullptr, source);  // no object: nothing
  EXPECT_EQ(s->vm->handles.liveCount(), live);
}

TEST_F(ArtboardNatives, ADrawVisitHandsEachDrawableToTheModule) {
  struct Case {
    const char* what;
    uint32_t stop, skip, trap, saves;
    uint32_t visits;
    std::vector<uint32_t> colors;
  };
  const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
  const Case cases[] = {
      {"every drawable by the module", 0, 0, 0, 0, 3, {blue, green, red}},
      {"the module leaves b out", 0, 2, 0, 0, 3, {blue, red}},
      {"stopped at b: b drawn by the module, a by the host", 2, 0, 0, 0, 2, {blue, green, red}},
      {"stopped at c, left out: the host draws the rest", 1, 1, 0, 0, 1, {green, red}},
      {"saves left open are restored", 0, 0, 0, 2, 3, {blue, green, red}},
      {"a trap stops the visit", 0, 0, 2, 0, 2, {blue, red}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.commands.clear();
    s->vm->writeMemory(16, std::vector<uint32_t>{0}.data(), 4);
    setGlobal("stop", c.stop);
    setGlobal("skip", c.skip);
    setGlobal("trap", c.trap);
    setGlobal("saves", c.saves);
    call("artboard.draw_visit", {board, renderer});
    EXPECT_EQ(s->u32At(16), c.visits);
    EXPECT_EQ(drawnColors(), c.colors);
    EXPECT_EQ(recorder.balance(), 0);
    EXPECT_EQ(record.saveCount, 0);
  }
  // The visit's drawable handles went stale with their calls.
  EXPECT_EQ(s->vm->handles.liveCount(), 2u);
}

TEST_F(ArtboardNatives, DrawablesShowTheirCustomProperties) {
  setGlobal("stop", 0);
  call("artboard.draw_visit", {board, renderer});
  // The last visit is "a", which has none; visit "b" is checked through a
  // module run that stops there.
  EXPECT_EQ(s->u32At(20), 0u);
  s->vm->writeMemory(16, std::vector<uint32_t>{0}.data(), 4);
  setGlobal("stop", 2);
  call("artboard.draw_visit", {board, renderer});
  EXPECT_EQ(s->u32At(20), 1u);  // a number: kind 0 + 1
  EXPECT_EQ(floatOf(s->u32At(24)), 0.5f);
  s->vm->writeMemory(16, std::vector<uint32_t>{0}.data(), 4);
  setGlobal("stop", 1);
  call("artboard.draw_visit", {board, renderer});
  EXPECT_EQ(s->u32At(20), 3u);  // a string: kind 2 + 1, cell 0
  EXPECT_EQ(s->u32At(24), 0u);
}

TEST_F(ArtboardNatives, AModulatedDrawMultipliesColourByTheNumberProperty) {
  call("artboard.draw_modulated", {board, renderer, 7});
  EXPECT_EQ(drawnColors(), (std::vector<uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000}));
  // b alone is modulated by 0.5 (rounded to 128), then the product goes back.
  EXPECT_EQ(recorder.modulations, (std::vector<uint32_t>{0xFF808080, 0xFFFFFFFF}));
  recorder.modulations.clear();
  call("artboard.draw_modulated", {board, renderer, uint32_t(-1)});
  EXPECT_TRUE(recorder.modulations.empty());
}

}  // namespace

namespace {

TEST_F(ArtboardNatives, TheModulesDrawsGiveTheCommandsOfTheNativeDraw) {
  // The same artboard instance, drawn by the host, through `draw` and
  // through a visit in which the module draws every drawable.
  rivetest::RecordingRenderer native;
  record0->artboard->draw(&native);
  ASSERT_EQ(native.paths().size(), 3u);
  call("artboard.draw", {board, renderer});
  EXPECT_TRUE(sameCommands(recorder.commands, native.commands));
  recorder.commands.clear();
  call("artboard.draw_visit", {board, renderer});
  EXPECT_TRUE(sameCommands(recorder.commands, native.commands));
  EXPECT_EQ(recorder.balance(), 0);
}

}  // namespace
