// A script module written in C (clang wasm32 with wasi-libc) that calls the
// host import modules with pointers into its own memory: one export per
// module, each answering what the natives gave it, and a draw through the
// renderer module.
#include "artboard_scene.h"
#include "vm_support.h"

#include "host_objects.h"
#include "rive_test_renderer/recording_renderer.hpp"

#include <fstream>
#include <iterator>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

std::vector<uint8_t> readModule() {
  std::ifstream in(ULVO_C_HOST_MODULES, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CModule : public testing::Test {
 protected:
  void SetUp() override {
    s = start(readModule());
    ASSERT_TRUE(s->vm) << s->error;
    s->vm->factory = &factory;
  }
  rivetest::RecordingFactory factory;
  rive::rcp<rive::File> file;
  std::unique_ptr<Started> s;
};

TEST_F(CModule, EachImportModuleAnswersTheModule) {
  file = boardFile(&factory);
  ASSERT_TRUE(file);
  const uint32_t board =
      s->vm->handles.add(HostHandleKind::artboard, rive::makeHostArtboard(*file->artboard(), nullptr));
  const struct {
    const char* name;
    std::vector<uint32_t> args;
    uint32_t answer;
  } cases[] = {
      {"c_wasi", {}, 8},             // fd_write's count of bytes written
      {"c_path", {}, 505},           // five verbs, the last a close
      {"c_measure", {}, 10000},      // the line (0, 0)-(6, 8) is 10 long
      {"c_mat4", {}, 1025},          // inverted: diag(4) gives 0.25
      {"c_shader", {}, 1},           // a gradient made by the factory
      {"c_transition", {}, 1},       // no child: width 0
      {"c_buffer", {}, 1},           // a render buffer of 16 bytes
      {"c_instances", {}, 1},        // mesh instances for 3
      {"c_image", {}, 0},            // no image: width 0
      {"c_blob", {}, 0},             // no object context: no bytes
      {"c_artboard", {board}, 100},  // the artboard's width
      {"c_data", {}, 0},             // no such view model
      {"c_file", {}, 4},             // no file decoder: status 4, no file
      {"c_net", {}, 0},              // no request is made
      {"c_test", {}, 0},             // no test blobs
      {"c_font", {}, 0},             // not a font
      {"c_text", {}, 1},             // a new text is empty
      {"c_canvas", {}, 100},         // a canvas of no size
      {"c_gpu", {}, 0},              // no GPU interface
      {"c_shared", {}, 64},          // a shared region of 64 bytes
      {"c_lanes", {}, 1},            // no jobs section: no lane; threads
      {"c_console", {}, 0},
      {"c_rt_log", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s->call(c.name, c.args), c.answer);
  }
  EXPECT_NE(s->printed.find("wasi 42\n"), std::string::npos) << s->printed;
  EXPECT_NE(s->printed.find("from C"), std::string::npos) << s->printed;
  EXPECT_NE(s->printed.find("rt line"), std::string::npos) << s->printed;
}

TEST_F(CModule, ContractViolationsTrapWithTheirMessages) {
  const struct {
    const char* name;
    const char* trap;
  } cases[] = {
      {"c_rt_error", "C failed"},
      {"c_paint_join", "5 is not a valid StrokeJoin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s->code(c.name), rive::kExportFailed);
    EXPECT_EQ(s->vm->lastTrapText, c.trap);
  }
  // The module goes on.
  EXPECT_EQ(s->call("c_path"), 505u);
}

TEST_F(CModule, ItsDrawReachesTheRenderer) {
  rivetest::RecordingRenderer recorder;
  s->vm->draw(nullptr, 7, &recorder);
  ASSERT_EQ(recorder.commands.size(), 1u);
  const auto& drawn = recorder.commands[0];
  EXPECT_EQ(drawn.paint.color, 0xFFFF0000u);
  EXPECT_EQ(drawn.transform[4], 3.0f);
  EXPECT_EQ(drawn.transform[5], 4.0f);
  EXPECT_EQ(drawn.path.verbs().size(), 5u);
  EXPECT_EQ(recorder.balance(), 0);
}

}  // namespace
