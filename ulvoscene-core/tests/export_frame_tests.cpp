// The export frame, for every combination of flags that the export table uses,
// and the table itself.
#include "export_frame.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "test_devices.h"

namespace ulvo {
namespace {

// Checks how runFrame guards an export's body according to the flags of its table row. The plain
// tests pin the table's counts and sample rows. FrameTest then runs one engine-taking export per
// distinct flag value through run(), whose body records what it saw and may throw. Each case
// compares that record, the engine's loss fields and stderr with what the flags promise. The last
// tests nest frames to follow a loss across them. The pending loss and the current engine outlive
// a single call, so tests reset or check them.
constexpr uint32_t kRemoved = 0x887A0005u;  // DXGI_ERROR_DEVICE_REMOVED
// Must differ from the neutral results -1, 0, 6 and 11, because run() tells a neutral answer from
// the body's own by this value alone.
constexpr int64_t kBodyAnswer = 77;
// Compared as the whole of stderr, so a match also proves that the loss was reported exactly once.
// The hex digits are those of kRemoved, so the two change together.
const std::string kUnwindLine =
    "[ulvoscene] the D3D11 device was lost during a call (0x887a0005): the call was unwound; nothing draws until "
    "the engine is made again\n";

// A set collapses duplicate names, so 154 also proves that the names are unique. The last two
// counts split the exports that catch other exceptions: 8 with U and 7 without make 15 with A.
TEST(ExportTable, HoldsEveryExportWithTheFlagCountsOfTheInterface) {
  size_t withEngine = 0, current = 0, unwind = 0, unwindAndOther = 0, otherOnly = 0;
  std::set<std::string> names;
  for (const ExportInfo& info : kExportTable) {
    names.insert(info.name);
    withEngine += info.has(kH);
    current += info.has(kE);
    unwind += info.has(kU);
    unwindAndOther += info.has(kU) && info.has(kA);
    otherOnly += info.has(kA) && !info.has(kU);
    // These four flags describe what happens to an engine handle, so they mean nothing without H.
    // U and A are left out: CompileScript has A but no H.
    if (info.has(kE) || info.has(kL) || info.has(kP) || info.has(kN)) {
      EXPECT_TRUE(info.has(kH)) << info.name;
    }
  }
  EXPECT_EQ(names.size(), 154u);
  EXPECT_EQ(withEngine, 129u);
  EXPECT_EQ(current, 23u);
  EXPECT_EQ(unwind, 31u);
  EXPECT_EQ(unwindAndOther, 8u);
  EXPECT_EQ(otherOnly, 7u);
  ASSERT_NE(findExport("LoadRiv"), nullptr);
  EXPECT_EQ(findExport("LoadRiv")->flags, kH | kE | kL | kU | kN);
  EXPECT_EQ(findExport("ReadPixels")->flags, kH | kP);
  EXPECT_EQ(findExport("GetBackend")->neutral, Neutral::Eleven);
  EXPECT_EQ(findExport("LiveStartClip")->neutral, Neutral::Six);
  // The table holds names without the library prefix, so a caller must strip it before looking one
  // up.
  EXPECT_EQ(findExport("UlvoScene_LoadRiv"), nullptr);
}

TEST(ExportTable, NeutralResultsByKind) {
  EXPECT_EQ(neutralResult<int32_t>(Neutral::MinusOne), -1);
  EXPECT_EQ(neutralResult<uint32_t>(Neutral::Zero), 0u);
  EXPECT_EQ(neutralResult<float>(Neutral::MinusOne), -1.0f);
  EXPECT_EQ(neutralResult<double>(Neutral::Zero), 0.0);
  EXPECT_EQ(neutralResult<int32_t>(Neutral::Six), 6);
  EXPECT_EQ(neutralResult<int32_t>(Neutral::Eleven), 11);
  EXPECT_EQ(neutralResult<void*>(Neutral::Null), nullptr);
}

// What a body saw of its frame.
struct Seen {
  // The defaults double as the expected values when the body never runs: the null handle test
  // expects a null engine and owner 0 whether or not it was called.
  bool called = false;
  SceneEngine* engine = nullptr;
  SceneEngine* current = nullptr;
  uint64_t owner = 0;
};

// Unwind throws the exception directly, so it needs no current engine. RaiseLoss goes through
// raiseDeviceLost, which throws only when an engine is current and otherwise returns to the body.
enum class Throw { Nothing, Unwind, RaiseLoss, Other };

// One representative export per distinct flag combination of the table.
std::vector<const ExportInfo*> oneExportPerFlagCombination() {
  // emplace keeps the first export for each flag value, and the map's order makes the list ascend
  // by flags, so the choice is the same on every run. Exports without H are skipped because they
  // take no handle for run() to pass.
  std::map<uint16_t, const ExportInfo*> byFlags;
  for (const ExportInfo& info : kExportTable)
    if (info.has(kH)) byFlags.emplace(info.flags, &info);
  std::vector<const ExportInfo*> out;
  for (auto& [flags, info] : byFlags) out.push_back(info);
  return out;
}

class FrameTest : public ::testing::TestWithParam<const ExportInfo*> {
 protected:
  const ExportInfo& info() const { return *GetParam(); }

  // Runs the frame with a body that records what it sees and then throws as
  // asked. Answers true when the frame answered neutral (and not the body).
  bool run(SceneEngine* engine, Throw what, Seen* seen) {
    auto body = [&](SceneEngine* e) -> int64_t {
      seen->called = true;
      seen->engine = e;
      seen->current = currentEngine();
      seen->owner = rive::currentWorkOwner();
      switch (what) {
        case Throw::Unwind:
          throw DeviceLostUnwind{kRemoved};
        case Throw::RaiseLoss:
          raiseDeviceLost(static_cast<int32_t>(kRemoved));
          break;
        case Throw::Other:
          throw std::runtime_error("other");
        case Throw::Nothing:
          break;
      }
      return kBodyAnswer;
    };
    // If an exception escapes the frame, this comparison is never reached and the caller's own
    // neutral variable keeps its initial false.
    return runFrame(info(), engine ? engine->handle() : nullptr, body) != kBodyAnswer;
  }

  void SetUp() override {
    // An escaped unwind leaves the pending loss set, as with exports lacking U. Clearing it here
    // and in TearDown keeps it from reaching the next case or the plain tests.
    pendingDeviceLoss = 0;
    engine.reset(new SceneEngine(testing_devices::makeDevice()));
    ASSERT_TRUE(engine->hasDevice());
  }
  void TearDown() override { pendingDeviceLoss = 0; }

  std::unique_ptr<SceneEngine> engine;
};

TEST_P(FrameTest, NullHandleAnswersNeutralUnlessTheBodyTakesNull) {
  Seen seen;
  bool neutral = run(nullptr, Throw::Nothing, &seen);
  EXPECT_EQ(seen.called, info().has(kN));
  EXPECT_EQ(neutral, !info().has(kN));
  EXPECT_EQ(seen.engine, nullptr);
  EXPECT_EQ(seen.owner, 0u);
}

TEST_P(FrameTest, EngineWithoutDeviceAnswersAsNoEngine) {
  std::unique_ptr<SceneEngine> deviceless(testing_devices::makeDevicelessEngine());
  ASSERT_FALSE(deviceless->hasDevice());
  Seen seen;
  bool neutral = run(deviceless.get(), Throw::Nothing, &seen);
  // With D the body gets the engine itself even without a device. With N but not D it runs with
  // null, just as for a null handle. With neither, the frame answers neutral.
  bool acts = info().has(kD);
  EXPECT_EQ(seen.called, acts || info().has(kN));
  EXPECT_EQ(neutral, !seen.called);
  if (seen.called) {
    EXPECT_EQ(seen.engine, acts ? deviceless.get() : nullptr);
  }
}

TEST_P(FrameTest, HealthyEngineRunsTheBodyWithItsOwnerAndCurrentEngine) {
  // A marker address that is only compared, never dereferenced. Together with the owner 12345 it
  // separates a frame that leaves the outer values alone from one that sets its own and puts them
  // back.
  SceneEngine* outer = reinterpret_cast<SceneEngine*>(0x10);
  CurrentEngineScope outerScope(outer);
  rive::WorkOwnerScope outerOwner(12345);
  Seen seen;
  EXPECT_FALSE(run(engine.get(), Throw::Nothing, &seen));
  EXPECT_TRUE(seen.called);
  EXPECT_EQ(seen.engine, engine.get());
  EXPECT_EQ(seen.owner, engine->workOwner);
  EXPECT_EQ(seen.current, info().has(kE) ? engine.get() : outer);
  EXPECT_EQ(currentEngine(), outer);
  EXPECT_EQ(rive::currentWorkOwner(), 12345u);
}

TEST_P(FrameTest, LostEngineIsRefusedOnlyWhereTheTableSaysSo) {
  engine->markD3D11Lost(kRemoved);
  Seen seen;
  bool neutral = run(engine.get(), Throw::Nothing, &seen);
  // P refuses a loss already recorded, as L does. Exports with neither flag still run their body
  // on a lost engine.
  bool refused = info().has(kL) || info().has(kP);
  EXPECT_EQ(neutral, refused);
  EXPECT_EQ(seen.called, !refused);
}

TEST_P(FrameTest, PolledExportsFindARemovedDevice) {
  // Simulates a removal that nobody has noticed yet. Only P asks the device before the body; an
  // export with L alone looks at the recorded mark, so it still runs and the engine stays
  // unmarked.
  engine->reportRemoved = true;
  Seen seen;
  testing::internal::CaptureStderr();
  bool neutral = run(engine.get(), Throw::Nothing, &seen);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(neutral, info().has(kP));
  EXPECT_EQ(engine->d3d11Lost, info().has(kP));
  if (info().has(kP)) {
    EXPECT_EQ(err,
              "[ulvoscene] the D3D11 device was lost (0x887a0005): nothing draws until the engine is made again\n");
  }
}

TEST_P(FrameTest, DeviceLostUnwindIsCaughtAndMarksTheEngineLostWhereTheTableSaysSo) {
  // The body throws the unwind itself instead of raising it, so the pending code that goes with a
  // loss is set by hand. A frame with U must consume it; without U it has to survive for an outer
  // frame.
  pendingDeviceLoss = kRemoved;
  Seen seen;
  testing::internal::CaptureStderr();
  bool neutral = false, escaped = false;
  try {
    neutral = run(engine.get(), Throw::Unwind, &seen);
  } catch (const DeviceLostUnwind&) {
    escaped = true;
  }
  std::string err = testing::internal::GetCapturedStderr();
  // Only U catches the unwind; A catches other exceptions only.
  EXPECT_EQ(escaped, !info().has(kU));
  EXPECT_EQ(neutral, info().has(kU));
  EXPECT_EQ(engine->d3d11Lost, info().has(kU));
  EXPECT_EQ(engine->d3d11NoticePending, info().has(kU));
  EXPECT_EQ(engine->lossResult, info().has(kU) ? kRemoved : 0u);
  EXPECT_EQ(pendingDeviceLoss.load(), info().has(kU) ? 0u : kRemoved);
  EXPECT_EQ(err, info().has(kU) ? kUnwindLine : "");
  // Holds for the escaped case too: the frame restores the current engine while the exception
  // passes through.
  EXPECT_EQ(currentEngine(), nullptr);
}

TEST_P(FrameTest, ALossRaisedInsideTheBodyUnwindsOnlyWhenTheEngineIsCurrent) {
  Seen seen;
  testing::internal::CaptureStderr();
  bool neutral = false, escaped = false;
  try {
    neutral = run(engine.get(), Throw::RaiseLoss, &seen);
  } catch (const DeviceLostUnwind&) {
    escaped = true;
  }
  // Read before the early return below, since a capture left open would run on into the next test.
  std::string err = testing::internal::GetCapturedStderr();
  if (!info().has(kE)) {
    // No engine current: nobody to blame, so nothing is recorded (a removed
    // device is found by its engine's own check); the body goes on.
    EXPECT_FALSE(neutral);
    EXPECT_FALSE(engine->d3d11Lost);
    EXPECT_EQ(pendingDeviceLoss.load(), 0u);
    return;
  }
  // With 23 exports having E and 31 having U, this leaves 8 that catch the unwind without making
  // their engine current.
  EXPECT_TRUE(info().has(kU));  // every export that sets the current engine catches the unwind
  EXPECT_FALSE(escaped);
  EXPECT_TRUE(neutral);
  EXPECT_TRUE(engine->d3d11Lost);
  EXPECT_EQ(pendingDeviceLoss.load(), 0u);
  EXPECT_EQ(err, kUnwindLine);
}

TEST_P(FrameTest, OtherExceptionsAreCaughtOnlyWhereTheTableSaysSo) {
  Seen seen;
  bool neutral = false, escaped = false;
  try {
    neutral = run(engine.get(), Throw::Other, &seen);
  } catch (const std::runtime_error&) {
    escaped = true;
  }
  EXPECT_EQ(escaped, !info().has(kA));
  EXPECT_EQ(neutral, info().has(kA));
  // Only a device loss may mark the engine; a caught runtime_error gives the neutral answer and
  // leaves the engine usable.
  EXPECT_FALSE(engine->d3d11Lost);
  EXPECT_EQ(currentEngine(), nullptr);
  EXPECT_EQ(rive::currentWorkOwner(), 0u);
}

std::string flagName(const testing::TestParamInfo<const ExportInfo*>& param) {
  std::string name;
  // The letter at index i names bit i, so the string must follow the bit order of the flags. Bits
  // 0, 1, 2, 4 and 6 give HELUN. Distinct flag values also keep the test names unique, which the
  // framework requires.
  const char* letters = "HELPUAND";
  for (int bit = 0; bit < 8; ++bit)
    if (param.param->flags & (1 << bit)) name += letters[bit];
  return name + "_" + param.param->name;
}

INSTANTIATE_TEST_SUITE_P(EveryFlagCombination, FrameTest, testing::ValuesIn(oneExportPerFlagCombination()), flagName);

TEST(FrameOfAnUnwindInANestedCall, RestoresTheOuterEngineAndMarksOnlyTheInnerOne) {
  std::unique_ptr<SceneEngine> outer(new SceneEngine(testing_devices::makeDevice()));
  std::unique_ptr<SceneEngine> inner(new SceneEngine(testing_devices::makeDevice()));
  const ExportInfo& render = exportInfo(ExportId::Render);
  testing::internal::CaptureStderr();
  runFrame(render, outer->handle(), [&](SceneEngine*) {
    // The inner frame catches this loss and returns normally, so the checks after it run inside
    // the outer body, while the outer frame is still active.
    runFrame(render, inner->handle(), [&](SceneEngine*) { raiseDeviceLost(static_cast<int32_t>(kRemoved)); });
    EXPECT_EQ(currentEngine(), outer.get());
    EXPECT_EQ(rive::currentWorkOwner(), outer->workOwner);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnwindLine);
  EXPECT_TRUE(inner->d3d11Lost);
  EXPECT_FALSE(outer->d3d11Lost);
}

// An export that catches only other exceptions, called inside a U export, lets
// the unwind of a loss raised in its body reach the outer export, which marks
// the engine lost and clears the pending loss. The same holds for the exports
// without an engine.
TEST(FrameOfAnUnwindThroughAnOtherExceptionsExport, ReachesTheUnwindingExport) {
  const ExportInfo& render = exportInfo(ExportId::Render);
  const ExportInfo& stills = exportInfo(ExportId::GetStillSpans);
  const ExportInfo& compile = exportInfo(ExportId::CompileScript);
  // The cases below depend on these flags. If either export gained U, it would stop the unwind
  // itself and the test would no longer exercise the path through it.
  ASSERT_TRUE(stills.has(kA) && !stills.has(kU));
  ASSERT_TRUE(compile.has(kA) && !compile.has(kH));
  const struct {
    const char* inner;
    std::function<void(SceneEngine*)> call;
  } inners[] = {
      {"GetStillSpans",
       [&](SceneEngine* e) {
         runFrame(stills, e->handle(), [&](SceneEngine*) -> int32_t {
           raiseDeviceLost(static_cast<int32_t>(kRemoved));
           return 1;
         });
       }},
      {"CompileScript",
       [&](SceneEngine*) {
         // This frame receives no engine, so the one that Render made current is still current,
         // and that is why the raise throws.
         runFrameNoEngine(
             compile,
             [&]() -> uint32_t {
               raiseDeviceLost(static_cast<int32_t>(kRemoved));
               return 1;
             },
             [] {});
       }},
  };
  for (const auto& inner : inners) {
    pendingDeviceLoss = 0;
    std::unique_ptr<SceneEngine> engine(new SceneEngine(testing_devices::makeDevice()));
    testing::internal::CaptureStderr();
    bool bodyFinished = false;
    runFrame(render, engine->handle(), [&](SceneEngine* e) {
      inner.call(e);
      // Reached only if the inner frame swallowed the unwind and answered neutral, which would let
      // the outer body carry on after a loss.
      bodyFinished = true;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnwindLine) << inner.inner;
    EXPECT_FALSE(bodyFinished) << inner.inner;
    EXPECT_TRUE(engine->d3d11Lost) << inner.inner;
    EXPECT_EQ(pendingDeviceLoss.load(), 0u) << inner.inner;
  }
}

TEST(FrameOfAnUnwind, ASecondLossDuringTheUnwindIsOnlyRecorded) {
  std::unique_ptr<SceneEngine> engine(new SceneEngine(testing_devices::makeDevice()));
  struct RaiseOnUnwind {
    // Runs while the first unwind is in flight. Destructors are noexcept by default, so a second
    // throw from here would end the process; raiseDeviceLost must return instead.
    ~RaiseOnUnwind() { raiseDeviceLost(static_cast<int32_t>(kRemoved)); }
  };
  testing::internal::CaptureStderr();
  runFrame(exportInfo(ExportId::Render), engine->handle(), [&](SceneEngine*) {
    // Must be constructed before the raise, or its destructor would not run during the unwind.
    RaiseOnUnwind guard;
    raiseDeviceLost(static_cast<int32_t>(kRemoved));
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnwindLine);  // marked once, one line
  EXPECT_TRUE(engine->d3d11Lost);
  EXPECT_EQ(pendingDeviceLoss.load(), 0u);
}

}  // namespace
}  // namespace ulvo
