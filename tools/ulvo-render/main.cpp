// ulvo-render SCENE.riv OUT_DIR [FRAMES] [WIDTHxHEIGHT@RATE]
//
// Opens the scene through ulvove_graphics for a progressive video format,
// renders frames 0..FRAMES-1 and writes OUT_DIR/frame-00000.png and on. RATE
// is a whole number or NUM/DEN (30000/1001). The template's design size is
// taken to be the channel size. Any failure prints the library's status and
// message and ends with a non-zero exit code.
#include "ulvove_graphics.h"

#include <png.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const char* statusName(int32_t status) {
  static const char* const names[] = {"OK",         "ERR_ARGUMENT", "ERR_LOAD",       "ERR_NO_MACHINE",
                                      "ERR_POOL_FULL", "ERR_UNKNOWN_PATH", "ERR_WRONG_TYPE", "ERR_NO_TRIGGER",
                                      "ERR_TOO_FAR", "ERR_DEVICE",  "ERR_READBACK",   "ERR_UNSUPPORTED",
                                      "ERR_BUFFER", "ERR_ENGINE",   "PARTIAL"};
  return status >= 0 && status <= 14 ? names[status] : "UNKNOWN";
}

int usage() {
  std::fprintf(stderr, "usage: ulvo-render SCENE.riv OUT_DIR [FRAMES] [WIDTHxHEIGHT@RATE]\n"
                       "  FRAMES defaults to 48; the format to 1920x1080@25 (RATE: N or NUM/DEN)\n");
  return 2;
}

bool parseCount(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool parseFormat(const char* text, uint32_t& width, uint32_t& height, int64_t& num, int64_t& den) {
  unsigned w = 0, h = 0;
  long long n = 0, d = 1;
  int used = 0;
  if (std::sscanf(text, "%ux%u@%lld%n", &w, &h, &n, &used) != 3) {
    return false;
  }
  if (text[used] == '/') {
    int more = 0;
    if (std::sscanf(text + used + 1, "%lld%n", &d, &more) != 1) {
      return false;
    }
    used += 1 + more;
  }
  if (text[used] != '\0') {
    return false;
  }
  width = w;
  height = h;
  num = n;
  den = d;
  return true;
}

// The library's frames are premultiplied BGRA; PNG wants straight alpha.
[[maybe_unused]] void unpremultiply(std::vector<uint8_t>& bgra) {
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    if (a == 0 || a == 255) {
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      unsigned v = (bgra[i + c] * 255u + a / 2) / a;
      bgra[i + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

[[maybe_unused]] bool writePng(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), 0, nullptr)) {
    std::fprintf(stderr, "ulvo-render: cannot write %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    return usage();
  }
  const std::string scenePath = argv[1];
  const std::filesystem::path outDir = argv[2];
  long long frames = 48;
  if (argc >= 4 && (!parseCount(argv[3], frames) || frames < 1)) {
    std::fprintf(stderr, "ulvo-render: FRAMES must be a whole number of at least 1, not '%s'\n", argv[3]);
    return usage();
  }
  uint32_t width = 1920, height = 1080;
  int64_t num = 25, den = 1;
  if (argc == 5 && !parseFormat(argv[4], width, height, num, den)) {
    std::fprintf(stderr, "ulvo-render: '%s' is not WIDTHxHEIGHT@RATE (for example 1920x1080@30000/1001)\n", argv[4]);
    return usage();
  }

  errno = 0;
  std::ifstream in(scenePath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ulvo-render: cannot read %s: %s\n", scenePath.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty() || bytes.size() > UINT32_MAX) {
    std::fprintf(stderr, "ulvo-render: %s is empty or larger than 4 GiB\n", scenePath.c_str());
    return 1;
  }
  std::error_code made;
  std::filesystem::create_directories(outDir, made);
  if (made) {
    std::fprintf(stderr, "ulvo-render: cannot make %s: %s\n", outDir.c_str(), made.message().c_str());
    return 1;
  }

#if defined(ULVO_RENDER_WITHOUT_LIBRARY)
  std::fprintf(stderr, "ulvo-render: ulvove_graphics was not built: %s; nothing can be rendered\n",
               ULVO_RENDER_WITHOUT_LIBRARY);
  return 1;
#else
  UlvoveFormat format{};
  format.size = sizeof format;
  format.rate_num = num;
  format.rate_den = den;
  format.fields = 1;
  format.width = width;
  format.height = height;
  format.design_width = static_cast<float>(width);
  format.design_height = static_cast<float>(height);
  format.fit = ULVOVE_FIT_CONTAIN;
  format.take_path = ULVOVE_TAKE_ARMED;

  char err[1024] = "";
  UlvoveGraphic* graphic = nullptr;
  int32_t status = ulvove_open(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, -1, 0, &format, nullptr, 0,
                               nullptr, 0, &graphic, err, sizeof err);
  if (status != ULVOVE_OK) {
    std::fprintf(stderr, "ulvo-render: %s did not open: %s (%s)\n", scenePath.c_str(), err, statusName(status));
    return 1;
  }
  std::vector<uint8_t> frame(size_t(width) * height * 4);
  int exitCode = 0;
  for (long long n = 0; n < frames && exitCode == 0; ++n) {
    UlvoveFrameInfo info{};
    info.size = sizeof info;
    int64_t before = -1;
    do {
      before = info.step;
      status = ulvove_render_frame(graphic, n, frame.data(), static_cast<uint32_t>(frame.size()), &info, err,
                                   sizeof err);
      // A budget stop that made no progress would loop for ever.
    } while (status == ULVOVE_PARTIAL && info.step != before);
    if (status != ULVOVE_OK) {
      std::fprintf(stderr, "ulvo-render: frame %lld: %s (%s)\n", n, err, statusName(status));
      exitCode = 1;
      break;
    }
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05lld.png", n);
    unpremultiply(frame);
    if (!writePng((outDir / name).string(), frame, width, height)) {
      exitCode = 1;
    }
  }
  ulvove_close(graphic);
  if (exitCode == 0) {
    std::printf("ulvo-render: %lld frames of %ux%u at %" PRId64 "/%" PRId64 " written to %s\n", frames, width, height,
                num, den, outDir.c_str());
  }
  return exitCode;
#endif
}
