/*
 * Pins how checkD3D sorts result codes: zero passes, a device-loss code goes to the installed hook
 * with nothing printed, and other codes, 1 included, print a line on stderr and return false. The
 * helpers send a chosen code through the check and capture stderr, while a counting hook records
 * its calls. The hook pointer outlives a single test, so each test stores the hook it needs first
 * and leaves null behind.
 */
#include "rive/renderer/d3d/d3d_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace rive::gpu;

namespace {

int g_hookCalls = 0;
int32_t g_hookResult = 0;
void countingHook(int32_t result) {
  ++g_hookCalls;
  g_hookResult = result;
}

// Clears the out pointer, so a test that starts with the dummy value 1 can see that the call
// really ran.
int32_t failWith(int32_t result, void** out) {
  *out = nullptr;
  return result;
}

// What one check prints on stderr, and whether it let the object be used.
struct Checked {
  bool ok;
  std::string printed;
};
Checked check(int32_t result, void** object) {
  ::testing::internal::CaptureStderr();
  // The printed message quotes this expression and file name, so renaming failWith or its
  // arguments breaks the pattern in the first test.
  const bool ok = checkD3D(failWith(result, object));
  return {ok, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(D3DCheck, OtherFailuresPrintFileLineTextAndExpressionAndTheCallSiteGoesOnWithoutTheObject) {
  ulvo::deviceLostHook.store(countingHook);
  // The tally carries over from test to test, so it is compared with its value here and not with
  // zero.
  const int calls = g_hookCalls;
  void* object = reinterpret_cast<void*>(1);
  Checked c = check(int32_t(0x80070057), &object);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(object, nullptr);
  EXPECT_THAT(c.printed, ::testing::MatchesRegex(".*d3d_check_tests\\.cpp:[0-9]+: D3D error The parameter is "
                                                 "incorrect\\.: failWith\\(result, object\\)\n"));
  // S_FALSE is not success either; neither reaches the loss hook.
  EXPECT_FALSE(check(1, &object).ok);
  EXPECT_THAT(check(int32_t(0x80004005), &object).printed, ::testing::HasSubstr("D3D error Unspecified error"));
  EXPECT_EQ(g_hookCalls, calls);
  ulvo::deviceLostHook.store(nullptr);
}

TEST(D3DCheck, ALossWithoutAHookIsPrintedLikeAnyFailure) {
  ulvo::deviceLostHook.store(nullptr);
  void* object = nullptr;
  Checked c = check(int32_t(0x887A0006), &object);
  EXPECT_FALSE(c.ok);
  EXPECT_THAT(c.printed, ::testing::HasSubstr("D3D error The GPU will not respond"));
}

TEST(D3DCheck, ALossGoesToTheHookSilentlyAndTheCallSiteGoesOn) {
  ulvo::deviceLostHook.store(countingHook);
  g_hookCalls = 0;
  void* object = reinterpret_cast<void*>(1);
  for (uint32_t loss : {0x887A0005u, 0x887A0006u, 0x887A0007u, 0x887A0020u, 0x88760870u}) {
    Checked c = check(int32_t(loss), &object);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.printed, "");
  }
  EXPECT_EQ(g_hookCalls, 5);
  EXPECT_EQ(uint32_t(g_hookResult), 0x88760870u);
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(checkD3D(0));
  ulvo::deviceLostHook.store(nullptr);
}
