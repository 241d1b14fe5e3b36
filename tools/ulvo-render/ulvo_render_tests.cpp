// ulvo-render over the fake engine: the frames it writes and how it fails.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

Outcome run(const std::string& args) {
  Outcome r;
  FILE* pipe = popen((std::string(ULVO_RENDER) + " " + args + " 2>&1").c_str(), "r");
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
    const char* says;
  };
  const std::string out = (dir / "out").string();
  const Case cases[] = {
      {"", 2, "usage: ulvo-render"},
      {write("a.riv", "RIVE") + " " + out + " 0", 2, "FRAMES must be a whole number"},
      {write("b.riv", "RIVE") + " " + out + " 2 64x36", 2, "is not WIDTHxHEIGHT@RATE"},
      {(dir / "missing.riv").string() + " " + out, 1, "cannot read"},
      {write("c.riv", "not a scene") + " " + out + " 1 64x36@25", 1,
       "did not open: the file did not load: malformed (ERR_LOAD)"},
      {write("d.riv", "RIVE") + " " + out + " 1 64x36@0", 1, "rate 0/1 with 1 fields is not a video rate (ERR_ARGUMENT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

} // namespace
