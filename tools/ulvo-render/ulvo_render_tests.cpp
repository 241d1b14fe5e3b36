// ulvo-render over the fake engine: the frames it writes and how it fails.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// `program` replaces the built program in the command (a copy, or a wrapper).
Outcome run(const std::string& args, const std::string& program = ULVO_RENDER) {
  Outcome r;
  FILE* pipe = popen((program + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) {
    return r;
  }
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    r.output += line;
  }
  int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class UlvoRender : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ulvo-render-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const char* name, const std::string& bytes) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

TEST_F(UlvoRender, WritesOnePngPerFrame) {
  const std::string scene = write("scene.riv", "RIVE");
  Outcome r = run(scene + " " + (dir / "out").string() + " 3 64x36@30000/1001");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir / "out" / "frame-00000.png"));
  EXPECT_TRUE(fs::exists(dir / "out" / "frame-00001.png"));
  EXPECT_FALSE(fs::exists(dir / "out" / "frame-00003.png"));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "out" / "frame-00002.png").c_str())) << image.message;
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 36u);
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  // The fake engine's first pixel counts the advances: frame 2 is after three.
  EXPECT_EQ(pixels[0], 3);
  EXPECT_EQ(pixels[1], 0);
}

TEST_F(UlvoRender, ReportsFailuresWithTheLibrarysMessage) {
  struct Case {
    std::string args;
    int exitCode;
    std::string says;
  };
  const std::string out = (dir / "out").string();
  const Case cases[] = {
      {"", 2, "usage: ulvo-render"},
      {write("a.riv", "RIVE") + " " + out + " 0", 2, "FRAMES must be a whole number"},
      {write("b.riv", "RIVE") + " " + out + " 2 64x36", 2, "is not WIDTHxHEIGHT@RATE"},
      {(dir / "gone" / "a.riv").string() + " " + out, 1,
       "ulvo-render: cannot read " + (dir / "gone" / "a.riv").string() + ": No such file or directory\n"},
      {dir.string() + " " + out, 1, "ulvo-render: cannot read " + dir.string() + ": Is a directory\n"},
      {"--list " + dir.string(), 1, "ulvo-render: cannot read " + dir.string() + ": Is a directory\n"},
      {write("e.riv", "RIVE") + " " + write("file", "") + "/out", 1,
       "ulvo-render: cannot make " + (dir / "file" / "out").string() + ": Not a directory\n"},
      {write("c.riv", "not a scene") + " " + out + " 1 64x36@25", 1,
       "did not open: the file did not load: malformed (ERR_LOAD)"},
      {write("d.riv", "RIVE") + " " + out + " 1 64x36@0", 1,
       "rate 0/1 with 1 fields is not a video rate (ERR_ARGUMENT)"},
      // Numbers that do not fit, or carry a sign, are refused, not wrapped.
      {write("f.riv", "RIVE") + " " + out + " 1 4294967360x36@25", 2, "is not WIDTHxHEIGHT@RATE"},
      {write("g.riv", "RIVE") + " " + out + " 1 -1x36@25", 2, "is not WIDTHxHEIGHT@RATE"},
      {write("h.riv", "RIVE") + " " + out + " 1 64x36@-25", 2, "is not WIDTHxHEIGHT@RATE"},
      {write("i.riv", "RIVE") + " " + out + " 1 64x36@25/99999999999999999999", 2, "is not WIDTHxHEIGHT@RATE"},
      // More frames than a graphic can step to fail before the first is written.
      {write("j.riv", "RIVE") + " " + out + " 360001 64x36@25", 1,
       "ulvo-render: 360001 frames cannot be rendered: frame 360000 is past this graphic's seek ceiling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-00000.png"));
  }
}

// What a terminal shows: the program's output on a new pseudo terminal (which
// ends lines with "\r\n") from its first progress line on, and its exit code.
// (The runtime, reading the design size, first says that the fake's bytes are
// no scene.)
Outcome runOnTerminal(const std::string& args) {
  Outcome r;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return r;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", (std::string(ULVO_RENDER) + " " + args).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char chunk[512];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) r.output.append(chunk, size_t(n));
  close(terminal);
  r.output.erase(0, r.output.find("\rulvo-render: "));
  int status = 0;
  waitpid(child, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// On a terminal the progress line is rewritten in place; whatever follows it,
// the closing line or a failure, starts a line of its own.
TEST_F(UlvoRender, OnATerminalTheProgressLineIsEndedBeforeOtherOutput) {
  const std::string scene = write("scene.riv", "RIVE");
  const fs::path out = dir / "out";
  Outcome done = runOnTerminal(scene + " " + out.string() + " 3 64x36@25");
  EXPECT_EQ(done.exitCode, 0);
  EXPECT_EQ(done.output,
            "\rulvo-render: frame 1 of 3\rulvo-render: frame 2 of 3\rulvo-render: frame 3 of 3\r\n"
            "ulvo-render: 3 frames of 64x36 at 25/1 written to " +
                out.string() + "\r\n");

  fs::remove_all(out);
  fs::create_directories(out / "frame-00001.png");  // a folder in the second frame's place
  Outcome failed = runOnTerminal(scene + " " + out.string() + " 3 64x36@25");
  EXPECT_EQ(failed.exitCode, 1);
  const std::string opening =
      "\rulvo-render: frame 1 of 3\r\nulvo-render: cannot write " + (out / "frame-00001.png").string() + ": ";
  EXPECT_EQ(failed.output.substr(0, opening.size()), opening) << failed.output;
  EXPECT_EQ(failed.output.find("frame 2 of 3"), std::string::npos) << failed.output;
  // The frame that could not be moved into place leaves no side file behind.
  for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_TRUE(fs::exists(out / "frame-00000.png"));
}

// An output folder that can't be written: a line naming the file and the
// system's reason, and a failing exit code.
TEST_F(UlvoRender, AnOutputFolderThatIsNotWritableSaysSo) {
  const std::string scene = write("scene.riv", "RIVE");
  fs::create_directories(dir / "out");
  fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec);
  // root writes anywhere: the program then runs as nobody, from a copy (with
  // its two libraries) in a folder that nobody can reach.
  std::string command = ULVO_RENDER;
  if (geteuid() == 0) {
    const fs::path program(ULVO_RENDER);
    fs::create_directories(dir / "bin");
    for (const char* name : {"libulvove_graphics.so", "libulvoscene_core.so"})
      fs::copy_file(program.parent_path() / name, dir / "bin" / name);
    fs::copy_file(program, dir / "bin" / program.filename());
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir / "bin", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir / "out", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(scene, fs::perms::others_read, fs::perm_options::add);
    command = "LD_LIBRARY_PATH=" + (dir / "bin").string() + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
              (dir / "bin" / program.filename()).string();
  }
  Outcome r = run(scene + " " + (dir / "out").string() + " 1 64x36@25", command);
  EXPECT_EQ(r.exitCode, 1);
  // The fake engine takes any bytes; the runtime, reading the design size,
  // may first say that these are no scene.
  const std::string line =
      "ulvo-render: cannot write " + (dir / "out" / "frame-00000.png").string() + ": Permission denied\n";
  ASSERT_GE(r.output.size(), line.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - line.size()), line);
  fs::permissions(dir / "out", fs::perms::owner_all);
}

}  // namespace
