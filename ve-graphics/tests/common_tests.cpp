// Tests of ulvove_graphics that hold over any engine: the interface, argument
// refusals, conversions, the pool, and the stepping that frame N owes.
#include "support.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <atomic>
#include <set>
#include <thread>

using namespace ulvove_test;
using ::testing::HasSubstr;

namespace {

TEST(Interface, AbiVersionIsThree) { EXPECT_EQ(ulvove_abi_version(), 3); }

TEST(Interface, LibraryExportsExactlyTheUlvoveFunctions) {
  // dladdr finds the file that the running ulvove_abi_version came from, so nm inspects the
  // library actually loaded and no path is fixed here.
  Dl_info where{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ulvove_abi_version), &where), 0);
  // The quotes keep a path with spaces in one piece for the shell.
  std::string command = std::string("nm -D --defined-only '") + where.dli_fname + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[400] = "";
    // A line of nm output reads address, type, name. The address is skipped, and only global code
    // and data symbols count; weak ones, for example, are passed over. The width 399 leaves room
    // for the terminator in name.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'D' || type == 'B')) {
      exported.insert(name);
    }
  }
  // A failed nm stops the test here with its command shown, before a short list could be compared
  // as if it were the library's.
  ASSERT_EQ(pclose(pipe), 0) << command;
  // The sets must match both ways: a new export has to be added here, and a helper that becomes
  // visible by accident fails the test just as a lost function does.
  const std::set<std::string> expected = {"ulvove_abi_version",
                                          "ulvove_open",
                                          "ulvove_close",
                                          "ulvove_set_timeline",
                                          "ulvove_timeline",
                                          "ulvove_animation_count",
                                          "ulvove_animation_info",
                                          "ulvove_set_hold",
                                          "ulvove_render_frame",
                                          "ulvove_ms_to_step",
                                          "ulvove_step_bits",
                                          "ulvove_pool_cap",
                                          "ulvove_pool_open",
                                          "ulvove_set_pool_cap",
                                          "ulvove_set_seek_ceiling",
                                          "ulvove_set_step_budget",
                                          "ulvove_set_time_budget",
                                          "ulvove_lost_devices",
                                          "ulvove_debug_fail_next_readback",
                                          "ulvove_debug_fail_next_reload",
                                          "ulvove_debug_force_tracing",
                                          "ulvove_debug_hang_gpu",
                                          "ulvove_debug_inject_d3d11_loss",
                                          "ulvove_debug_remove_d3d11",
                                          "ulvove_debug_rewind_counts"};
  EXPECT_EQ(exported, expected);
}

TEST(Interface, MessagesAreCutToTheBufferAndTerminated) {
  // "no format" is the refusal of a null format.
  const std::vector<uint8_t> bytes = loadableScene();
  UlvoveGraphic* g = nullptr;
  // The buffer is longer than the length passed with it, so a write past that length shows up as a
  // changed 'x'.
  char err[6];
  std::memset(err, 'x', sizeof err);
  // A length of 4 leaves three characters and the terminator, hence "no " with its trailing space;
  // byte 4 must be untouched.
  EXPECT_EQ(ulvove_open(bytes.data(), 4, 0, -1, 0, nullptr, nullptr, 0, nullptr, 0, &g, err, 4), 1);
  EXPECT_STREQ(err, "no ");
  EXPECT_EQ(err[4], 'x');

  std::memset(err, 'x', sizeof err);
  EXPECT_EQ(ulvove_open(bytes.data(), 4, 0, -1, 0, nullptr, nullptr, 0, nullptr, 0, &g, err, 0), 1);
  EXPECT_EQ(err[0], 'x') << "errlen 0 writes nothing";
  // A null buffer with a length of 64 must be ignored, and the refusal must still come back as the
  // status.
  EXPECT_EQ(ulvove_open(bytes.data(), 4, 0, -1, 0, nullptr, nullptr, 0, nullptr, 0, &g, nullptr, 64), 1);

  std::memset(err, 'x', sizeof err);
  // With a length of 1 there is room for the terminator only.
  EXPECT_EQ(ulvove_open(bytes.data(), 4, 0, -1, 0, nullptr, nullptr, 0, nullptr, 0, &g, err, 1), 1);
  EXPECT_EQ(err[0], '\0');
}

TEST(Open, RefusesMissingArguments) {
  const std::vector<uint8_t> bytes = loadableScene();
  const UlvoveFormat f = format(64, 36);
  UlvoveValue value{};
  UlvoveSqueeze mark{};
  // This address is only compared, never followed. Being neither null nor a real graphic, it shows
  // whether the call wrote to the out pointer.
  UlvoveGraphic* sentinel = reinterpret_cast<UlvoveGraphic*>(0x1234);
  struct Case {
    const char* name;
    const uint8_t* bytes;
    uint32_t length;
    const UlvoveValue* values;
    uint32_t valueCount;
    const UlvoveSqueeze* marks;
    uint32_t markCount;
    // False passes a null out pointer to the call in place of the address of g.
    bool out;
  };
  // A null values or marks pointer is fine with a count of 0, as the first rows pass them; it is
  // the non-zero count beside a null pointer that is refused.
  const Case cases[] = {
      {"no out pointer", bytes.data(), 4, nullptr, 0, nullptr, 0, false},
      {"no bytes", nullptr, 4, nullptr, 0, nullptr, 0, true},
      {"zero length", bytes.data(), 0, nullptr, 0, nullptr, 0, true},
      {"values missing", bytes.data(), 4, nullptr, 1, nullptr, 0, true},
      {"marks missing", bytes.data(), 4, &value, 0, nullptr, 2, true},
      {"values and marks missing", bytes.data(), 4, nullptr, 3, &mark, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UlvoveGraphic* g = sentinel;
    char err[256] = "";
    EXPECT_EQ(ulvove_open(c.bytes, c.length, 0, -1, 0, &f, c.values, c.valueCount, c.marks, c.markCount,
                          c.out ? &g : nullptr, err, sizeof err),
              1);
    EXPECT_STREQ(err, "open needs the file's bytes and somewhere to put the graphic");
    EXPECT_EQ(g, sentinel) << "the out pointer is not written";
  }
  EXPECT_EQ(ulvove_pool_open(), 0u);
}

TEST(Open, RefusesFormatsOutOfRange) {
  struct Case {
    const char* name;
    // Each row edits a format that is otherwise good, so that the refusal can come only from what
    // the row changed. Lambdas without captures convert to this plain function pointer.
    void (*change)(UlvoveFormat&);
    int32_t status;
    const char* message;
  };
  // Messages are compared in full, so the struct size of 56 and the ABI number in them have to be
  // changed here when the interface changes.
  const Case cases[] = {
      {"too small", [](UlvoveFormat& f) { f.size = 48; }, 1,
       "the format says it is 48 bytes; this library's UlvoveFormat is 56 (ABI 3): the caller was built against "
       "another header"},
      {"rate 0", [](UlvoveFormat& f) { f.rate_num = 0; }, 1, "rate 0/1 with 1 fields is not a video rate"},
      {"denominator too big", [](UlvoveFormat& f) { f.rate_den = 1000001; }, 1,
       "rate 25/1000001 with 1 fields is not a video rate"},
      {"three fields", [](UlvoveFormat& f) { f.fields = 3; }, 1, "rate 25/1 with 3 fields is not a video rate"},
      {"take path", [](UlvoveFormat& f) { f.take_path = 2; }, 1,
       "take path 2 is not one Orvel uses (0 armed, 1 LOADBG)"},
      {"width 0", [](UlvoveFormat& f) { f.width = 0; }, 1, "channel 0x36 is outside 1..8192"},
      {"height 8193", [](UlvoveFormat& f) { f.height = 8193; }, 1, "channel 64x8193 is outside 1..8192"},
      {"odd interlaced height",
       [](UlvoveFormat& f) {
         // Two fields share the lines of a frame equally, which 35 lines do not allow.
         f.fields = 2;
         f.height = 35;
       },
       1, "an interlaced channel needs an even height, not 35"},
      {"design NaN", [](UlvoveFormat& f) { f.design_width = std::nanf(""); }, 1,
       "design size nanx36 is not a template size (take it from the bindings sidecar)"},
      {"design 0", [](UlvoveFormat& f) { f.design_height = 0.0f; }, 1,
       "design size 64x0 is not a template size (take it from the bindings sidecar)"},
      {"design too big", [](UlvoveFormat& f) { f.design_width = 8192.5f; }, 1,
       "design size 8192.5x36 is not a template size (take it from the bindings sidecar)"},
      {"responsive fit", [](UlvoveFormat& f) { f.fit = 1; }, 11,
       "responsive fit (resize and re-flow, as Orvel does for a layout under the artboard) is not supported: "
       "templates are 16:9 for now, so every template is contained and centred (open it with ULVOVE_FIT_CONTAIN)"},
      {"unknown fit", [](UlvoveFormat& f) { f.fit = 7; }, 1, "fit 7 is not one this renderer knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenArgs args = openArgs(format(64, 36));
    c.change(args.format);
    Graphic g;
    open(g, args);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.message, c.message);
    EXPECT_EQ(g.g, nullptr);
  }
  const std::vector<uint8_t> bytes = loadableScene();
  // The same sentinel as in the missing-argument test, but with the opposite outcome: there the
  // pointer is left alone, while here the bytes and out pointer are present, so it is set to null
  // before the format is refused.
  UlvoveGraphic* g = reinterpret_cast<UlvoveGraphic*>(0x1234);
  char err[64] = "";
  EXPECT_EQ(ulvove_open(bytes.data(), 4, 0, -1, 0, nullptr, nullptr, 0, nullptr, 0, &g, err, sizeof err), 1);
  EXPECT_STREQ(err, "no format");
  EXPECT_EQ(g, nullptr) << "the out pointer is cleared once the arguments are there";
  EXPECT_EQ(ulvove_pool_open(), 0u) << "a refusal before admission takes no pool place";
}

TEST(Open, RefusesBadValuesAndMarks) {
  // Sixteen bytes are exactly a 2 x 2 image at 4 bytes a pixel, with a stride of 8.
  static const uint8_t pixels[16] = {};
  struct Case {
    const char* name;
    UlvoveValue value;
    UlvoveSqueeze mark;
    const char* message;
  };
  auto value = [](uint32_t type, const char* path) {
    UlvoveValue v{};
    v.type = type;
    v.path = path;
    return v;
  };
  auto image = [](uint32_t w, uint32_t h, uint32_t stride, const uint8_t* px) {
    UlvoveValue v{};
    // Type 7 is the image type, as the expected messages show; 8 in the table below is the first
    // number past the known ones.
    v.type = 7;
    v.path = "logo";
    v.pixels = px;
    v.image_width = w;
    v.image_height = h;
    v.image_stride = stride;
    return v;
  };
  // Rows that test a value carry this good mark. Rows that test a mark carry a value of type 0,
  // which needs no path, so one thing is wrong at a time.
  const UlvoveSqueeze goodMark{"title", 0.5f, 0};
  const Case cases[] = {
      {"unknown type", value(8, "a"), goodMark, "value type 8 is not one this renderer knows"},
      {"no path", value(1, nullptr), goodMark, "a value of type 1 has no path"},
      {"empty path", value(2, ""), goodMark, "a value of type 2 has no path"},
      {"image without pixels", image(2, 2, 8, nullptr), goodMark,
       "image for 'logo' is empty, over 8192 px a side, or its stride is short"},
      {"image of width 0", image(0, 2, 8, pixels), goodMark,
       "image for 'logo' is empty, over 8192 px a side, or its stride is short"},
      {"image too tall", image(2, 8193, 8, pixels), goodMark,
       "image for 'logo' is empty, over 8192 px a side, or its stride is short"},
      {"short stride", image(2, 2, 7, pixels), goodMark,
       "image for 'logo' is empty, over 8192 px a side, or its stride is short"},
      {"mark without name",
       value(0, nullptr),
       {nullptr, 0.5f, 0},
       "squeeze mark 0 needs a text name and a minimum scale in (0, 1]"},
      {"mark with empty name",
       value(0, nullptr),
       {"", 0.5f, 0},
       "squeeze mark 0 needs a text name and a minimum scale in (0, 1]"},
      {"mark scale 0",
       value(0, nullptr),
       {"title", 0.0f, 0},
       "squeeze mark 0 needs a text name and a minimum scale in (0, 1]"},
      {"mark scale above 1",
       value(0, nullptr),
       {"title", 1.5f, 0},
       "squeeze mark 0 needs a text name and a minimum scale in (0, 1]"},
      {"mark scale NaN",
       value(0, nullptr),
       {"title", std::nanf(""), 0},
       "squeeze mark 0 needs a text name and a minimum scale in (0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenArgs args = openArgs(format(64, 36));
    // One value and one mark per row, which is why the messages name mark 0.
    args.values = {c.value};
    args.marks = {c.mark};
    Graphic g;
    open(g, args);
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.message, c.message);
    EXPECT_EQ(ulvove_pool_open(), 0u);
  }
}

TEST(Open, MalformedBytesDoNotLoad) {
  OpenArgs args = openArgs(format(64, 36));
  args.bytes = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'e'};
  Graphic g;
  open(g, args);
  // A real engine may fail to make its device before it ever looks at the bytes, and then this
  // test has nothing to say. Over the fake engine the same status is a plain failure.
  if (!overFakeEngine() && g.status == ULVOVE_ERR_ENGINE) {
    GTEST_SKIP() << "the engine cannot make a device yet: " << g.message;
  }
  EXPECT_EQ(g.status, 2);
  EXPECT_EQ(g.message, "the file did not load: malformed");
  EXPECT_EQ(g.g, nullptr);
  // Unlike the refusals above, this open got as far as building, so a place was taken and has to
  // be returned.
  EXPECT_EQ(ulvove_pool_open(), 0u) << "a failed build gives its pool place back";
}

// Puts the pool cap back to its default when a test ends, however it ends.
struct DefaultCapAfter {
  // A destructor also runs when an ASSERT returns early from the test body, so a small cap cannot
  // leak into the tests that follow.
  ~DefaultCapAfter() { ulvove_set_pool_cap(8); }
};

TEST(Pool, FullPoolRefusesUntilOneCloses) {
  // Declared first and so destroyed last, after anything the test opened has gone.
  DefaultCapAfter restore;
  ASSERT_EQ(ulvove_set_pool_cap(2), 2u);
  {
    // The inner block makes the graphics go out of scope before the pool count is checked for 0.
    Graphic a, b, c, d;
    const OpenArgs args = openArgs(format(64, 36));
    open(a, args);
    open(b, args);
    REQUIRE_OPEN(a);
    REQUIRE_OPEN(b);
    EXPECT_EQ(ulvove_pool_open(), 2u);
    open(c, args);
    // Status 4 is the answer of a full pool. The refused open must not take a place itself, or the
    // later open of d would fail too.
    EXPECT_EQ(c.status, 4);
    EXPECT_EQ(c.message, "2 graphics are open, the most at once is 2: close one first");
    ulvove_close(a.g);
    // Cleared so that the wrapper does not close the same graphic again when the block ends.
    a.g = nullptr;
    open(d, args);
    EXPECT_EQ(d.status, 0) << d.message;
  }
  EXPECT_EQ(ulvove_pool_open(), 0u);
  EXPECT_EQ(ulvove_set_pool_cap(8), 8u);
}

TEST(Pool, ConcurrentOpensNeverPassTheCap) {
  DefaultCapAfter restore;
  const OpenArgs args = openArgs(format(32, 18));
  {
    // One open and close on a single thread comes first: if this machine cannot open a graphic at
    // all, the test ends here and not in the middle of four threads.
    Graphic probe;
    open(probe, args);
    REQUIRE_OPEN(probe);
  }
  // Four threads make three opens each, 12 for 5 places, and nothing is closed until they have
  // joined. Whatever the interleaving, 5 must succeed and 7 be refused.
  ASSERT_EQ(ulvove_set_pool_cap(5), 5u);
  std::atomic<int> opened{0}, full{0}, other{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each open writes its own slot, t x 3 + k, and the vector
  // never moves under a running thread.
  std::vector<UlvoveGraphic*> graphics(4 * 3, nullptr);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; what is captured by reference
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        UlvoveGraphic** out = &graphics[size_t(t) * 3 + size_t(k)];
        int32_t s = ulvove_open(args.bytes.data(), uint32_t(args.bytes.size()), 0, -1, 0, &args.format, nullptr, 0,
                                nullptr, 0, out, nullptr, 0);
        (s == 0 ? opened : s == 4 ? full : other)++;
        // A sighting of more than 5 open graphics is counted as other, so the check that other is
        // 0 covers both an unexpected status and a cap passed for a moment.
        if (ulvove_pool_open() > 5) {
          other++;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(opened.load(), 5);
  EXPECT_EQ(full.load(), 7);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(ulvove_pool_open(), 5u);
  // Slots of refused opens are still null, so this loop closes nulls along with the five graphics.
  for (UlvoveGraphic* g : graphics) {
    ulvove_close(g);
  }
  ulvove_close(nullptr);
  EXPECT_EQ(ulvove_pool_open(), 0u);
  EXPECT_EQ(ulvove_set_pool_cap(8), 8u);
}

TEST(Pool, CapIsBetweenOneAndSixteen) {
  DefaultCapAfter restore;
  ASSERT_EQ(ulvove_set_pool_cap(5), 5u);
  ::testing::internal::CaptureStderr();
  // Too high a cap is cut to the ceiling and takes effect, with a line on stderr.
  EXPECT_EQ(ulvove_set_pool_cap(40), 16u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvove: a pool cap of 40 is over the ceiling; set to 16\n");
  ::testing::internal::CaptureStderr();
  // Zero is treated differently: it is not raised to 1 but refused, and the answer is the cap
  // still in force, the 16 set just before.
  EXPECT_EQ(ulvove_set_pool_cap(0), 16u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvove: a pool cap of 0 was refused; it stays 16\n");
  EXPECT_EQ(ulvove_pool_cap(), 16u);
  EXPECT_EQ(ulvove_set_pool_cap(8), 8u);
}

TEST(Limits, SettersClampAndNeedAGraphic) {
  // Without a graphic the setters answer 0, which a real graphic does not give here: the lower
  // clamps below are 1, 1 and 50.
  EXPECT_EQ(ulvove_set_seek_ceiling(nullptr, 10), 0);
  EXPECT_EQ(ulvove_set_step_budget(nullptr, 10), 0);
  EXPECT_EQ(ulvove_set_time_budget(nullptr, 100), 0u);
  EXPECT_EQ(ulvove_animation_count(nullptr), 0u);
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  // The setters return the value in force after clamping, so each line checks the limit and the
  // answer together.
  EXPECT_EQ(ulvove_set_step_budget(g.g, 0), 1);
  EXPECT_EQ(ulvove_set_step_budget(g.g, -5), 1);
  EXPECT_EQ(ulvove_set_step_budget(g.g, 500), 500);
  // The seek ceiling is held within 1 to 360000 steps, and the time budget below within 50 to
  // 10000.
  EXPECT_EQ(ulvove_set_seek_ceiling(g.g, 10000000), 360000);
  EXPECT_EQ(ulvove_set_seek_ceiling(g.g, std::numeric_limits<int64_t>::min()), 1);
  EXPECT_EQ(ulvove_set_time_budget(g.g, 20), 50u);
  EXPECT_EQ(ulvove_set_time_budget(g.g, 20000), 10000u);
}

TEST(Conversions, MillisecondsToSteps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t ms, num, den;
    int32_t fields;
    int64_t step;
  };
  // In the saturation rows, 1000000/1 with 2 fields multiplies by 2000, and kMax / 2000 is the
  // largest input that still fits. At 1000/1 a millisecond is a step, so both ends of the range
  // come back unchanged; at 1001/1 the result no longer fits.
  const Case cases[] = {
      {1000, 30000, 1001, 2, 60},  // 59.94 rounded
      {-1000, 30000, 1001, 2, -60},
      {20, 25, 1, 1, 1},  // 0.5 away from zero
      {-20, 25, 1, 1, -1},
      {19, 25, 1, 1, 0},
      {0, 25, 1, 1, 0},
      {3600000, 60, 1, 1, 216000},
      {1000, 25, 0, 1, -1},  // bad rates
      {1000, 0, 1, 1, -1},
      {1000, 1000001, 1, 1, -1},
      {1000, 25, 1, 0, -1},
      {1000, 25, 1, 3, -1},
      // Products past 64 bits saturate instead of wrapping.
      {kMax, 1000000, 1, 2, kMax},
      {kMin, 1000000, 1, 2, kMin},
      {kMax, 1, 1000000, 1, 9223372037},  // kMax / 1e9, rounded
      {kMax / 2000, 1000000, 1, 2, kMax / 2000 * 2000},
      {kMax, 1000, 1, 1, kMax},  // exactly the largest step
      {kMin, 1000, 1, 1, kMin},
      {kMax, 1001, 1, 1, kMax},  // one past it saturates
      {kMin, 1, 1000000, 1, -9223372037},
      // Exact values from big-integer arithmetic.
      {246216585769LL, 682555, 50632, 1, 3319172889LL},
      {78905366436LL, 611098, 60817, 1, 792852519LL},
      {-113813956990LL, 73249, 252354, 1, -33035967LL},
      {-20261726LL, 129816, 993474, 1, -2648LL},
      {-116327438985320LL, 48846, 583706, 1, -9734575428LL},
      {-86823792LL, 123515, 598647, 2, -35828LL},
      {305473949476LL, 102164, 574352, 1, 54336784LL},
      {-1647178277492LL, 260495, 832968, 1, -515123877LL},
  };
  for (const Case& c : cases) {
    // The row has no name, so a failure is identified by its inputs.
    SCOPED_TRACE(::testing::Message() << c.ms << " ms at " << c.num << "/" << c.den << " x" << c.fields);
    EXPECT_EQ(ulvove_ms_to_step(c.ms, c.num, c.den, c.fields), c.step);
  }
}

TEST(Conversions, StepBits) {
  auto bits = [](float f) {
    uint32_t v;
    // Copying the bytes reads the float's pattern without breaking the aliasing rules. Comparing
    // patterns demands equality to the last bit, where a near match of floats would let a changed
    // rounding through.
    std::memcpy(&v, &f, 4);
    return v;
  };
  EXPECT_EQ(ulvove_step_bits(25, 1, 1), bits(0.04f));
  // The quotient is taken in double and narrowed once, the same way the library does it; a
  // division in float could round differently.
  EXPECT_EQ(ulvove_step_bits(30000, 1001, 2), bits(static_cast<float>(1001.0 / 60000.0)));
  EXPECT_EQ(ulvove_step_bits(50, 1, 2), bits(0.01f));
  EXPECT_EQ(ulvove_step_bits(25, 1, 3), 0u);
  EXPECT_EQ(ulvove_step_bits(25, 0, 1), 0u);
  EXPECT_EQ(ulvove_step_bits(-25, 1, 1), 0u);
}

TEST(TestHooks, NeedTheEnvironmentGateExactly) {
  // Only the exact text 1 opens the gate. "11" and "1 " would get past a check of the first
  // character or a conversion to a number, and null stands for the variable not being set.
  for (const char* value : {static_cast<const char*>(nullptr), "11", "1 ", "0", ""}) {
    SCOPED_TRACE(value ? value : "(unset)");
    // A new setting on each pass works because the gate reads the environment at every call and
    // keeps nothing from the pass before.
    HooksEnv env(value);
    int64_t a = 0, b = 0, c = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ulvove_debug_fail_next_readback(5), 0);
    EXPECT_EQ(ulvove_debug_fail_next_reload(), 0);
    EXPECT_EQ(ulvove_debug_force_tracing(1), 0);
    EXPECT_EQ(ulvove_debug_hang_gpu(nullptr), 0);
    EXPECT_EQ(ulvove_debug_inject_d3d11_loss(nullptr, 1), 0);
    EXPECT_EQ(ulvove_debug_remove_d3d11(nullptr), 0);
    EXPECT_EQ(ulvove_debug_rewind_counts(nullptr, &a, &b, &c), 0);
    std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(lines, HasSubstr("ulvove: ulvove_debug_fail_next_readback refused: test hooks need "
                                 "ULVOVE_TEST_HOOKS=1 in the environment\n"));
    EXPECT_THAT(lines, HasSubstr("ulvove: ulvove_debug_rewind_counts refused"));
    // Seven calls, seven lines: the hooks given a null graphic must report the closed gate too,
    // which holds only while the gate is asked before the pointer.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7);
  }
  HooksEnv on("1");
  // Asking for 0 shows that the answer means accepted, not tracing on, and it leaves tracing
  // unforced for the tests that follow.
  EXPECT_EQ(ulvove_debug_force_tracing(0), 1);
  // With the gate open, the null graphic is now the reason for the 0.
  EXPECT_EQ(ulvove_debug_hang_gpu(nullptr), 0);
  EXPECT_EQ(ulvove_debug_inject_d3d11_loss(nullptr, 1), 0);
  EXPECT_EQ(ulvove_debug_remove_d3d11(nullptr), 0);
  int64_t a = 0;
  EXPECT_EQ(ulvove_debug_rewind_counts(nullptr, &a, &a, &a), 0);
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  EXPECT_EQ(ulvove_debug_inject_d3d11_loss(g.g, 3), 0) << "only modes 1 and 2";
  EXPECT_EQ(ulvove_debug_rewind_counts(g.g, &a, nullptr, &a), 0);
  // Starting at -1 makes a counter that was never written visible: three of them would sum to -3,
  // where a graphic that has just opened must give 0.
  int64_t resets = -1, reloads = -1, rebuilds = -1;
  EXPECT_EQ(ulvove_debug_rewind_counts(g.g, &resets, &reloads, &rebuilds), 1);
  EXPECT_EQ(resets + reloads + rebuilds, 0);
}

TEST(RenderFrame, RefusesBadArguments) {
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  // 64 x 36 pixels at 4 bytes make the 9216 bytes used throughout this test.
  std::vector<uint8_t> buffer(64 * 36 * 4);
  char err[256];
  UlvoveFrameInfo info = frameInfo();

  EXPECT_EQ(ulvove_render_frame(nullptr, 0, buffer.data(), 9216, &info, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or nowhere to put the frame's info");
  EXPECT_EQ(info.lost_device_ceiling, 3u) << "the loss facts are filled whatever the outcome";
  EXPECT_EQ(ulvove_render_frame(g.g, 0, buffer.data(), 9216, nullptr, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or nowhere to put the frame's info");

  // Taken afresh so that the size facts checked next come from this call. Even a refused frame
  // reports them, once there is a graphic to ask.
  info = frameInfo();
  EXPECT_EQ(ulvove_render_frame(g.g, -1, buffer.data(), 9216, &info, err, sizeof err), 1);
  EXPECT_STREQ(err, "frame -1 is before the clip");
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.frame_bytes, 9216u);

  // One byte short is refused before any stepping, so a caller can come back with a larger buffer
  // and has lost no progress.
  EXPECT_EQ(ulvove_render_frame(g.g, 0, buffer.data(), 9215, &info, err, sizeof err), 12);
  EXPECT_STREQ(err, "the buffer holds 9215 bytes, the frame needs 9216");
  EXPECT_EQ(info.steps_advanced, 0);

  // No ceiling was set, so the default of 360000 steps applies; with one field to a frame, steps
  // and frames are the same number.
  EXPECT_EQ(ulvove_render_frame(g.g, 360001, buffer.data(), 9216, &info, err, sizeof err), 8);
  EXPECT_STREQ(err,
               "frame 360001 is past this graphic's seek ceiling of 360000 steps (360000 frames); nothing was "
               "stepped. Is the frame number right?");
  // The largest frame number has to be refused the same way: forming frame + 1 before checking the
  // range would overflow.
  EXPECT_EQ(ulvove_render_frame(g.g, std::numeric_limits<int64_t>::max(), buffer.data(), 9216, &info, err, sizeof err),
            8);
}

TEST(RenderFrame, NullBufferOnlyReportsTheFrame) {
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  UlvoveFrameInfo info = frameInfo();
  // A null buffer is a question about size, not an error. The graphic stays at step 0, although
  // frame 10 was named.
  EXPECT_EQ(ulvove_render_frame(g.g, 10, nullptr, 0, &info, nullptr, 0), 0);
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 36u);
  EXPECT_EQ(info.frame_bytes, 64u * 36u * 4u);
  EXPECT_EQ(info.steps_advanced, 0);
  EXPECT_EQ(info.step, 0);
}

TEST(RenderFrame, FrameInfoSizes) {
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  std::vector<uint8_t> buffer(64 * 36 * 4);
  uint8_t raw[96];

  // The fill pattern makes any byte the library writes stand out.
  std::memset(raw, 0xAB, sizeof raw);
  uint32_t small = 80;
  std::memcpy(raw, &small, 4);
  char err[256] = "";
  EXPECT_EQ(ulvove_render_frame(g.g, 0, buffer.data(), 9216, reinterpret_cast<UlvoveFrameInfo*>(raw), err, sizeof err),
            1);
  EXPECT_STREQ(err,
               "the frame info says it is 80 bytes; this library's UlvoveFrameInfo is 88 (ABI 3): the caller was "
               "built against another header");
  // Counting starts at 4 because the test itself put the size into the first four bytes.
  for (int i = 4; i < 96; ++i) {
    ASSERT_EQ(raw[i], 0xAB) << "byte " << i << " of a refused info was written";
  }

  // The struct's fields are read through this buffer, so it needs their alignment.
  alignas(8) uint8_t large[96];
  std::memset(large, 0xAB, sizeof large);
  // A caller built with a larger struct is served, unlike the smaller one above: the library fills
  // its own 88 bytes and must leave the last 8 alone.
  uint32_t size = 96;
  std::memcpy(large, &size, 4);
  auto* info = reinterpret_cast<UlvoveFrameInfo*>(large);
  EXPECT_EQ(ulvove_render_frame(g.g, 0, buffer.data(), 9216, info, nullptr, 0), 0);
  EXPECT_EQ(info->size, 96u) << "the caller's size is kept";
  EXPECT_EQ(info->width, 64u);
  // The buffer was full of 0xAB, so a zero here shows that the library clears its part before
  // filling it.
  EXPECT_EQ(info->reserved, 0u);
  EXPECT_EQ(info->lost_device_ceiling, 3u);
  for (int i = 88; i < 96; ++i) {
    EXPECT_EQ(large[i], 0xAB) << "byte " << i << " lies past the library's structure";
  }
}

TEST(Stepping, SameFrameAgainReprimes) {
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  Frame first = render(g.g, 0);
  ASSERT_EQ(first.status, 0) << first.message;
  // A frame is shown after its own step has been taken, so frame 0 costs one step and leaves the
  // graphic at step 1, not 0.
  EXPECT_EQ(first.info.steps_advanced, 1);
  EXPECT_EQ(first.info.reprimed, 0u);
  EXPECT_EQ(first.info.step, 1);

  // The graphic already stands at the end of frame 0, so it has to start over and take that step
  // again. The pixels must match, or a repeated frame would differ from its first showing.
  Frame again = render(g.g, 0);
  ASSERT_EQ(again.status, 0) << again.message;
  EXPECT_EQ(again.info.steps_advanced, 1);
  EXPECT_EQ(again.info.reprimed, 1u);
  EXPECT_EQ(again.pixels, first.pixels);

  // The re-prime left the graphic at step 1, just where frame 1 begins, so this one continues
  // without another.
  Frame next = render(g.g, 1);
  ASSERT_EQ(next.status, 0) << next.message;
  EXPECT_EQ(next.info.steps_advanced, 1);
  EXPECT_EQ(next.info.reprimed, 0u);
  EXPECT_EQ(next.info.step, 2);
}

TEST(Stepping, FrameNIsTheSameFromColdAndFromThePreviousFrame) {
  Graphic walked, cold;
  open(walked, openArgs(format(64, 36)));
  open(cold, openArgs(format(64, 36)));
  REQUIRE_OPEN(walked);
  REQUIRE_OPEN(cold);
  Frame last;
  // Frames 0 to 12 in turn, one step each, leave walked at step 13.
  for (int64_t n = 0; n <= 12; ++n) {
    last = render(walked.g, n);
    ASSERT_EQ(last.status, 0) << last.message;
  }
  Frame direct = render(cold.g, 12);
  ASSERT_EQ(direct.status, 0) << direct.message;
  // The cold graphic takes the same 13 steps inside one call, and the picture must not show the
  // difference.
  EXPECT_EQ(direct.info.steps_advanced, 13);
  EXPECT_EQ(direct.pixels, last.pixels);
  // A third way to the same picture: back to the start and forward again in a graphic that has
  // already played.
  Frame back = render(walked.g, 12);
  EXPECT_EQ(back.info.reprimed, 1u);
  EXPECT_EQ(back.pixels, last.pixels);
}

TEST(Stepping, StepBudgetAnswersPartialUntilTheFrameIsReached) {
  Graphic g;
  open(g, openArgs(format(64, 36)));
  REQUIRE_OPEN(g);
  // Frame 250 at one field needs 251 steps, so a budget of 100 a call gives 100, then 200, and the
  // last 51 on the third call.
  ASSERT_EQ(ulvove_set_step_budget(g.g, 100), 100);
  struct Expect {
    int32_t status;
    int64_t step, toGo;
    const char* message;
  };
  // Status 14 is not a failure to give up on: it reports progress, and the same call repeated
  // finishes the frame.
  const Expect calls[] = {
      {14, 100, 151, "frame 250: at step 100, 151 steps to go (stopped at the step cap); call again"},
      {14, 200, 51, "frame 250: at step 200, 51 steps to go (stopped at the step cap); call again"},
      {0, 251, 0, ""},
  };
  for (const Expect& e : calls) {
    // The same frame number is asked each time. Because the frame has not been reached yet, the
    // call goes on from where it stopped, unlike the repeat of a finished frame, which starts
    // over.
    Frame f = render(g.g, 250);
    EXPECT_EQ(f.status, e.status);
    EXPECT_EQ(f.info.step, e.step);
    EXPECT_EQ(f.info.steps_to_go, e.toGo);
    EXPECT_EQ(f.message, e.message);
  }
}

TEST(Stepping, SeekCeilingBoundary) {
  struct Case {
    int32_t fields;
    int64_t frame;
    int32_t status;
  };
  // A ceiling of 10 steps: the last step + 1 may reach it but not pass it.
  const Case cases[] = {{1, 9, 0}, {1, 10, 8}, {2, 4, 0}, {2, 5, 8}};
  // Frame 9 with one field needs (9 + 1) x 1 = 10 steps and frame 4 with two needs (4 + 1) x 2 =
  // 10, both allowed. The next frames need 11 and 12 and are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fields << " fields, frame " << c.frame);
    Graphic g;
    open(g, openArgs(format(64, 36, 25, 1, c.fields)));
    REQUIRE_OPEN(g);
    ASSERT_EQ(ulvove_set_seek_ceiling(g.g, 10), 10);
    Frame f = render(g.g, c.frame);
    EXPECT_EQ(f.status, c.status) << f.message;
    if (c.status == 8) {
      // The message gives the ceiling in frames as well, so two fields turn the 10 steps into 5
      // frames.
      EXPECT_EQ(f.message,
                (::testing::Message() << "frame " << c.frame << " is past this graphic's seek ceiling of 10 steps ("
                                      << 10 / c.fields << " frames); nothing was stepped. Is the frame number right?")
                    .GetString());
      // The refusal comes before any stepping, so the graphic is left where it was.
      EXPECT_EQ(f.info.steps_advanced, 0);
    }
  }
}

}  // namespace
