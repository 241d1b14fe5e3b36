// ulvo-render over the real ulvove_graphics and engine: the repository's own
// scene renders to numbered PNGs, the options choose by name, and bad names
// and arguments are one line each.
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// Runs a command through the shell and gathers both its output streams, so that messages on stderr
// can be compared too. The exit code stays -1 when the pipe cannot be opened or the command does
// not exit normally.
Outcome run(const std::string& command) {
  Outcome r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  // A line longer than the buffer arrives in pieces, which the append joins again.
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) r.output += line;
  // The output is read to its end first: a child blocked on a full pipe would never exit, and
  // pclose waits for it.
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a folder of its own under the temporary directory, named by process id and test
// name so that parallel runs do not collide. SetUp only clears leftovers and does not create the
// folder; ulvo-render makes its output folder itself.
class RealRender : public ::testing::Test {
 protected:
  fs::path dir;
  const std::string program = ULVO_RENDER;
  const std::string hello = HELLO_SCENE;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ulvo-render-real-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(RealRender, TheCheckedInSceneIsWhatTheWriterMakes) {
  // The scene writer opens its output with a plain ofstream, which creates no folders, so this one
  // must exist first.
  fs::create_directories(dir);
  Outcome r = run(std::string(MAKE_HELLO) + " " + (dir / "hello.riv").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Byte equality means that a change to the scene writer's output also needs the checked-in scene
  // written anew.
  EXPECT_EQ(readBytes(dir / "hello.riv"), readBytes(hello));
}

// The pixels of a PNG as RGBA rows, empty when it cannot be read.
std::vector<uint8_t> readRgba(const fs::path& path, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format has to be set between the two read calls: it tells libpng what to convert to, and
  // PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  width = image.width;
  height = image.height;
  png_image_free(&image);
  return pixels;
}

TEST_F(RealRender, RendersTheScenesFramesToNumberedPngs) {
  Outcome r = run(program + " " + hello + " " + (dir / "out").string() + " 3 96x54@25");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Comparing the whole output also fails on any extra line from either stream. A rate given as 25
  // is printed as 25/1 because the denominator defaults to 1.
  EXPECT_EQ(r.output, "ulvo-render: 3 frames of 96x54 at 25/1 written to " + (dir / "out").string() + "\n");
  for (const char* name : {"frame-00000.png", "frame-00001.png", "frame-00002.png"}) {
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(readRgba(dir / "out" / name, width, height).empty()) << name;
    EXPECT_EQ(width, 96u);
    EXPECT_EQ(height, 54u);
  }
  // Three frames are numbered 0 to 2, so a file numbered 3 would be one too many.
  EXPECT_FALSE(fs::exists(dir / "out" / "frame-00003.png"));
}

// The 1920 × 1080 artboard is designed at its own size: in a 96 × 54 channel
// (1/20) the whole of it shows, the ball (radius 6 there, at y 31) in front
// of the background, near x 18 at the start and x 48 a second later, and the
// square (10 wide) about (48, 15).
TEST_F(RealRender, TheWholeArtboardShowsWithItsMovingShapesInFront) {
  Outcome r = run(program + " " + hello + " " + (dir / "out").string() + " 26 96x54@25");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  using Rgba = std::array<uint8_t, 4>;
  // These are the scene writer's ARGB colours with alpha moved last.
  const Rgba background{0x1B, 0x2A, 0x49, 0xFF}, ball{0xFF, 0x8A, 0x00, 0xFF}, square{0x00, 0xB3, 0xA4, 0xFF};
  // Frame 24 comes 0.96 s after frame 0, which is 0.48 of the ball's two-second pass from x 360 to
  // 1560. That puts it at 936, or 46.8 in the small picture, and with radius 6 it covers x 48 and
  // has left x 18. The square turns about its centre, so the sample there holds at both times. The
  // samples near two opposite corners show that the background fills the channel.
  struct Look {
    const char* frame;
    uint32_t x, y;
    Rgba colour;
  } looks[] = {
      {"frame-00000.png", 18, 31, ball},       {"frame-00000.png", 48, 31, background},
      {"frame-00000.png", 48, 15, square},     {"frame-00000.png", 2, 2, background},
      {"frame-00000.png", 93, 51, background}, {"frame-00024.png", 48, 31, ball},
      {"frame-00024.png", 18, 31, background}, {"frame-00024.png", 48, 15, square},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(std::string(look.frame) + " at " + std::to_string(look.x) + "," + std::to_string(look.y));
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = readRgba(dir / "out" / look.frame, width, height);
    // Stops the test before the indexing below when the PNG was unreadable or has another size.
    ASSERT_EQ(pixels.size(), size_t(96) * 54 * 4);
    // Rows are packed without padding, four bytes to a pixel: (18, 31) starts at (31 * 96 + 18) *
    // 4 = 11976.
    const uint8_t* p = &pixels[(size_t(look.y) * width + look.x) * 4];
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), look.colour);
  }
}

TEST_F(RealRender, OptionsChooseByNameAndListTheNames) {
  Outcome list = run(program + " --list " + hello);
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_EQ(list.output,
            "artboard 0 'hello': animations 'loop'; state machines none\n"
            "artboard 1 'badge': animations 'pulse'; state machines none\n");
  // This animation can be asked for by name because it is the first of an artboard without state
  // machines; other choices are refused.
  Outcome badge =
      run(program + " --artboard badge --animation pulse " + hello + " " + (dir / "b").string() + " 1 64x64@30");
  ASSERT_EQ(badge.exitCode, 0) << badge.output;
  EXPECT_TRUE(fs::exists(dir / "b" / "frame-00000.png"));

  // Exit code 1 stands for a name the scene does not have, 2 for arguments that are wrong in
  // themselves. Each case fails before the output folder is made, so passing the bare test folder
  // writes nothing.
  struct Case {
    std::string args;
    int exitCode;
    std::string line;
  } cases[] = {
      {"--artboard nope " + hello + " " + dir.string(), 1,
       "ulvo-render: the scene has no artboard 'nope' (it has 'hello' and 'badge')\n"},
      {"--animation pulse " + hello + " " + dir.string(), 1,
       "ulvo-render: artboard 'hello' has no animation 'pulse' (it has 'loop')\n"},
      {"--state-machine m " + hello + " " + dir.string(), 1,
       "ulvo-render: artboard 'hello' has no state machine 'm' (it has none)\n"},
      {"--animation loop --state-machine m " + hello + " " + dir.string(), 2,
       "ulvo-render: choose an animation or a state machine, not both\n"},
      {"--artboard", 2, "ulvo-render: --artboard needs a name (see --list)\n"},
      {hello + " " + dir.string() + " many", 2,
       "ulvo-render: FRAMES must be a whole number of at least 1, not 'many'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(program + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.line);
  }
  // The runtime's own diagnostic comes first, then the program's line.
  Outcome foreign = run(program + " --list " + program);
  EXPECT_EQ(foreign.exitCode, 1);
  const std::string line = "ulvo-render: " + program + " is not a scene file this runtime reads\n";
  // Checks the length first, since the subtraction below would wrap on shorter output and substr
  // would throw.
  ASSERT_GE(foreign.output.size(), line.size());
  EXPECT_EQ(foreign.output.substr(foreign.output.size() - line.size()), line);
}

// The soft GPU's thread count changes no pixel; a count it cannot use is
// said and the render goes on with one thread per core (empty is unset).
TEST_F(RealRender, AnyThreadCountGivesTheSameFramesAndABadOneIsSaid) {
  const std::string args = " " + hello + " ";
  // The single-threaded render is the reference for the runs below.
  Outcome one = run("ULVO_SOFTGPU_THREADS=1 " + program + args + (dir / "one").string() + " 3 96x54@25");
  ASSERT_EQ(one.exitCode, 0) << one.output;
  for (const char* threads : {"3", "-1", "99999", "two", ""}) {
    SCOPED_TRACE(std::string("ULVO_SOFTGPU_THREADS=") + threads);
    const fs::path out = dir / (std::string("t") + threads);
    Outcome r =
        run(std::string("ULVO_SOFTGPU_THREADS='") + threads + "' " + program + args + out.string() + " 3 96x54@25");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string said = std::string("[d3d] ULVO_SOFTGPU_THREADS='") + threads +
                             "' is not a thread count from 1 to 1024; the soft GPU uses every core\n";
    // Only -1, 99999 and two count as bad here: 3 is in range, and the empty value is treated as
    // unset.
    const bool bad = std::string(threads) != "3" && threads[0] != '\0';
    // Comparing with the flag checks both directions: the message must appear for a bad count and
    // must be absent for the others.
    EXPECT_EQ(r.output.find(said) != std::string::npos, bad) << r.output;
    // Compares the encoded files of the first and last frame, which is stricter than comparing
    // their pixels.
    for (const char* name : {"frame-00000.png", "frame-00002.png"})
      EXPECT_EQ(readBytes(out / name), readBytes(dir / "one" / name)) << name;
  }
}

}  // namespace
