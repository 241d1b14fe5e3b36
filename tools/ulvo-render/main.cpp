// ulvo-render [--artboard NAME] [--animation NAME | --state-machine NAME]
//             SCENE.riv OUT_DIR [FRAMES] [WIDTHxHEIGHT@RATE]
// ulvo-render --list SCENE.riv
//
// Opens the scene through ulvove_graphics for a progressive video format,
// renders frames 0..FRAMES-1 and writes OUT_DIR/frame-00000.png and on. RATE
// is a whole number or NUM/DEN (30000/1001). The template's design size is
// the played artboard's size, so the whole artboard is contained and centred
// in the channel (the channel size when the file cannot be read here). The
// options choose what plays by the names
// the file shows (--list prints them); without them the first artboard plays
// its default state machine, or else its first animation. Long renders show a
// progress line on stderr. A bad argument is one line and exit code 2; any
// other failure prints the library's status and message and exits with 1.
#include "ulvove_graphics.h"
#include "scene_names.h"

#include <png.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const char* statusName(int32_t status) {
  static const char* const names[] = {"OK",
                                      "ERR_ARGUMENT",
                                      "ERR_LOAD",
                                      "ERR_NO_MACHINE",
                                      "ERR_POOL_FULL",
                                      "ERR_UNKNOWN_PATH",
                                      "ERR_WRONG_TYPE",
                                      "ERR_NO_TRIGGER",
                                      "ERR_TOO_FAR",
                                      "ERR_DEVICE",
                                      "ERR_READBACK",
                                      "ERR_UNSUPPORTED",
                                      "ERR_BUFFER",
                                      "ERR_ENGINE",
                                      "PARTIAL"};
  return status >= 0 && status <= 14 ? names[status] : "UNKNOWN";
}

const char kUsage[] =
    "usage: ulvo-render [--artboard NAME] [--animation NAME | --state-machine NAME] SCENE.riv "
    "OUT_DIR [FRAMES, 48] [WIDTHxHEIGHT@RATE, 1920x1080@25]; ulvo-render --list SCENE.riv";

// A bad argument: its one line, exit code 2.
int badArgument(const char* format, ...) __attribute__((format(printf, 1, 2)));
int badArgument(const char* format, ...) {
  std::fputs("ulvo-render: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return 2;
}

struct Options {
  bool list = false;
  const char* artboard = nullptr;
  const char* animation = nullptr;
  const char* stateMachine = nullptr;
  std::vector<const char*> positional;
};

// Reads the options; false after a bad one has been reported in `exitCode`.
bool parseOptions(int argc, char** argv, Options& o, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char** slot = arg == "--artboard"        ? &o.artboard
                        : arg == "--animation"     ? &o.animation
                        : arg == "--state-machine" ? &o.stateMachine
                                                   : nullptr;
    if (slot) {
      if (i + 1 >= argc) {
        exitCode = badArgument("%s needs a name (see --list)", arg.c_str());
        return false;
      }
      *slot = argv[++i];
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      exitCode = badArgument("unknown option '%s' (%s)", arg.c_str(), kUsage);
      return false;
    } else {
      o.positional.push_back(argv[i]);
    }
  }
  if (o.animation && o.stateMachine) {
    exitCode = badArgument("choose an animation or a state machine, not both");
    return false;
  }
  const size_t n = o.positional.size();
  if (o.list ? n != 1 : (n < 2 || n > 4)) {
    if (argc == 1)
      std::fprintf(stderr, "%s\n", kUsage);
    else
      badArgument("%s", kUsage);
    exitCode = 2;
    return false;
  }
  return true;
}

// The size the artboard was designed at, when the file shows one that a
// template can have; else the channel size stays.
[[maybe_unused]] void designSize(const std::vector<uint8_t>& bytes, uint32_t artboard, float& width, float& height) {
  std::vector<ArtboardNames> boards;
  if (!readSceneNames(bytes, boards) || artboard >= boards.size()) return;
  const ArtboardNames& board = boards[artboard];
  auto usable = [](float v) { return v > 0.0f && v <= 8192.0f; };  // a NaN fails
  if (!usable(board.width) || !usable(board.height)) return;
  width = board.width;
  height = board.height;
}

void printNames(const std::vector<ArtboardNames>& boards) {
  for (size_t i = 0; i < boards.size(); ++i)
    std::printf("artboard %zu '%s': animations %s; state machines %s\n", i, boards[i].name.c_str(),
                quotedList(boards[i].animations).c_str(), quotedList(boards[i].stateMachines).c_str());
}

// The index of `name` among `names`; false, with the line naming what there
// is, when it is not one of them. `where` opens the line ("the scene has").
bool find(const std::vector<std::string>& names, const char* name, const std::string& where, const char* kind,
          size_t& index) {
  for (index = 0; index < names.size(); ++index)
    if (names[index] == name) return true;
  std::fprintf(stderr, "ulvo-render: %s no %s '%s' (it has %s)\n", where.c_str(), kind, name,
               quotedList(names).c_str());
  return false;
}

// The artboard and state machine to open for the options; false (with its
// line) when a name is not in the file or cannot be played through ulvove.
bool choose(const Options& o, const std::vector<uint8_t>& bytes, uint32_t& artboard, int32_t& machine) {
  std::vector<ArtboardNames> boards;
  if (!readSceneNames(bytes, boards)) {
    std::fprintf(stderr, "ulvo-render: %s is not a scene file this runtime reads\n", o.positional[0]);
    return false;
  }
  if (o.list) {
    printNames(boards);
    return true;
  }
  std::vector<std::string> boardNames;
  for (const ArtboardNames& b : boards) boardNames.push_back(b.name);
  size_t index = 0;
  if (o.artboard) {
    if (!find(boardNames, o.artboard, "the scene has", "artboard", index)) return false;
    artboard = static_cast<uint32_t>(index);
  }
  if (artboard >= boards.size()) return true;  // ulvove_open says so
  const ArtboardNames& board = boards[artboard];
  const std::string where = "artboard '" + board.name + "' has";
  if (o.stateMachine) {
    if (!find(board.stateMachines, o.stateMachine, where, "state machine", index)) return false;
    machine = static_cast<int32_t>(index);
  }
  if (o.animation) {
    if (!find(board.animations, o.animation, where, "animation", index)) return false;
    // ulvove_graphics plays an artboard's state machine, or its first
    // animation when it has none.
    if (index != 0 || !board.stateMachines.empty()) {
      std::fprintf(stderr,
                   "ulvo-render: ulvove_graphics plays the first animation of an artboard without state machines; "
                   "'%s' of artboard '%s' cannot be chosen (use --state-machine)\n",
                   o.animation, board.name.c_str());
      return false;
    }
  }
  return true;
}

// A progress line on stderr once a render has run for a second: rewritten in
// place on a terminal, a line every few seconds otherwise.
class Progress {
 public:
  explicit Progress(long long total) : m_total(total), m_tty(isatty(STDERR_FILENO) == 1) {}
  void frameDone(long long done) {
    const auto now = std::chrono::steady_clock::now();
    const double since = std::chrono::duration<double>(now - m_last).count();
    if (since < (m_tty ? kTtyEvery : kLogEvery) || std::chrono::duration<double>(now - m_start).count() < kAfter)
      return;
    m_last = now;
    std::fprintf(stderr, m_tty ? "\rulvo-render: frame %lld of %lld" : "ulvo-render: frame %lld of %lld\n", done,
                 m_total);
    m_shown = true;
  }
  // Ends a progress line rewritten in place, so that what is printed next
  // starts a line of its own.
  void endLine() {
    if (m_shown && m_tty) std::fputc('\n', stderr);
    m_shown = false;
  }
  ~Progress() { endLine(); }

 private:
#if defined(ULVO_RENDER_PROGRESS_AT_ONCE)
  // The test build shows every frame's line.
  static constexpr double kAfter = 0.0, kTtyEvery = 0.0, kLogEvery = 0.0;
#else
  static constexpr double kAfter = 1.0, kTtyEvery = 0.2, kLogEvery = 5.0;
#endif
  long long m_total;
  bool m_tty;
  bool m_shown = false;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now(), m_last = m_start;
};

bool parseCount(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// The whole file, or the errno of the open or read that failed (a folder
// opens, and then fails to read).
int readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return errno != 0 ? errno : EIO;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  return error;
}

// Decimal digits only (no sign, space or base prefix), at most `max`: a
// number that does not fit is refused rather than wrapped.
bool parseDigits(const char*& p, uint64_t max, uint64_t& out) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const unsigned digit = unsigned(*p - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

bool parseFormat(const char* text, uint32_t& width, uint32_t& height, int64_t& num, int64_t& den) {
  uint64_t w = 0, h = 0, n = 0, d = 1;
  const char* p = text;
  if (!parseDigits(p, UINT32_MAX, w) || *p++ != 'x' || !parseDigits(p, UINT32_MAX, h) || *p++ != '@' ||
      !parseDigits(p, INT64_MAX, n))
    return false;
  if (*p == '/' && !parseDigits(++p, INT64_MAX, d)) return false;
  if (*p != '\0') return false;
  width = uint32_t(w);
  height = uint32_t(h);
  num = int64_t(n);
  den = int64_t(d);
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

// False with the reason when the file cannot be written. The frame goes to a
// side file that is renamed into place, so an interrupted render never leaves
// a cut PNG under a frame's name.
[[maybe_unused]] bool writePng(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, uint32_t width,
                               uint32_t height, std::string& why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  std::filesystem::path side = path;
  side += ".part";
  std::error_code ignored;
  if (!png_image_write_to_file(&image, side.c_str(), 0, bgra.data(), 0, nullptr)) {
    why = image.message;
    std::filesystem::remove(side, ignored);
    return false;
  }
  std::error_code moved;
  std::filesystem::rename(side, path, moved);
  if (moved) {
    why = moved.message();
    std::filesystem::remove(side, ignored);
    return false;
  }
  return true;
}

// Frame names are five digits, or as many as the last frame needs, so that a
// render's names always sort in frame order.
size_t frameDigits(long long frames) {
  size_t digits = 1;
  for (long long last = frames - 1; last >= 10; last /= 10) ++digits;
  return digits < 5 ? 5 : digits;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int badExit = 2;
  if (!parseOptions(argc, argv, options, badExit)) return badExit;
  const size_t given = options.positional.size();
  const std::string scenePath = options.positional[0];
  const std::filesystem::path outDir = given > 1 ? options.positional[1] : "";
  long long frames = 48;
  if (given >= 3 && (!parseCount(options.positional[2], frames) || frames < 1))
    return badArgument("FRAMES must be a whole number of at least 1, not '%s'", options.positional[2]);
  uint32_t width = 1920, height = 1080;
  int64_t num = 25, den = 1;
  if (given == 4 && !parseFormat(options.positional[3], width, height, num, den))
    return badArgument("'%s' is not WIDTHxHEIGHT@RATE (for example 1920x1080@30000/1001)", options.positional[3]);

  std::vector<uint8_t> bytes;
  if (int error = readFile(scenePath, bytes); error != 0) {
    std::fprintf(stderr, "ulvo-render: cannot read %s: %s\n", scenePath.c_str(), std::strerror(error));
    return 1;
  }
  if (bytes.empty() || bytes.size() > UINT32_MAX) {
    std::fprintf(stderr, "ulvo-render: %s is empty or larger than 4 GiB\n", scenePath.c_str());
    return 1;
  }
  uint32_t artboard = 0;
  int32_t machine = -1;
  if ((options.list || options.artboard || options.animation || options.stateMachine) &&
      !choose(options, bytes, artboard, machine))
    return 1;
  if (options.list) return 0;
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
  designSize(bytes, artboard, format.design_width, format.design_height);
  format.fit = ULVOVE_FIT_CONTAIN;
  format.take_path = ULVOVE_TAKE_ARMED;

  char err[1024] = "";
  UlvoveGraphic* graphic = nullptr;
  int32_t status = ulvove_open(bytes.data(), static_cast<uint32_t>(bytes.size()), artboard, machine, 0, &format,
                               nullptr, 0, nullptr, 0, &graphic, err, sizeof err);
  if (status != ULVOVE_OK) {
    std::fprintf(stderr, "ulvo-render: %s did not open: %s (%s)\n", scenePath.c_str(), err, statusName(status));
    return 1;
  }
  // The last frame is asked for first without a buffer, which steps nothing:
  // a count the graphic cannot reach fails before any frame is written.
  UlvoveFrameInfo last{};
  last.size = sizeof last;
  status = ulvove_render_frame(graphic, frames - 1, nullptr, 0, &last, err, sizeof err);
  if (status != ULVOVE_OK) {
    std::fprintf(stderr, "ulvo-render: %lld frames cannot be rendered: %s (%s)\n", frames, err, statusName(status));
    ulvove_close(graphic);
    return 1;
  }
  std::vector<uint8_t> frame(size_t(width) * height * 4);
  int exitCode = 0;
  Progress progress(frames);
  const size_t digits = frameDigits(frames);
  for (long long n = 0; n < frames && exitCode == 0; ++n) {
    UlvoveFrameInfo info{};
    info.size = sizeof info;
    int64_t before = -1;
    do {
      before = info.step;
      status =
          ulvove_render_frame(graphic, n, frame.data(), static_cast<uint32_t>(frame.size()), &info, err, sizeof err);
      // A budget stop that made no progress would loop for ever.
    } while (status == ULVOVE_PARTIAL && info.step != before);
    if (status != ULVOVE_OK) {
      progress.endLine();
      std::fprintf(stderr, "ulvo-render: frame %lld: %s (%s)\n", n, err, statusName(status));
      exitCode = 1;
      break;
    }
    std::string name = std::to_string(n);
    name = "frame-" + std::string(name.size() < digits ? digits - name.size() : 0, '0') + name + ".png";
    unpremultiply(frame);
    std::string why;
    if (!writePng(outDir / name, frame, width, height, why)) {
      progress.endLine();
      std::fprintf(stderr, "ulvo-render: cannot write %s: %s\n", (outDir / name).c_str(), why.c_str());
      exitCode = 1;
      break;
    }
    progress.frameDone(n + 1);
  }
  progress.endLine();
  ulvove_close(graphic);
  if (exitCode == 0) {
    std::printf("ulvo-render: %lld frames of %ux%u at %" PRId64 "/%" PRId64 " written to %s\n", frames, width, height,
                num, den, outDir.c_str());
  }
  return exitCode;
#endif
}
