#include "rive/renderer/d3d/d3d_check.hpp"

#include <gtest/gtest.h>

using namespace rive::gpu;

namespace {

int g_hookCalls = 0;
int32_t g_hookResult = 0;
void countingHook(int32_t result) {
  ++g_hookCalls;
  g_hookResult = result;
}

int32_t failWith(int32_t result, void** out) {
  *out = nullptr;
  return result;
}

}  // namespace

TEST(D3DCheck, OtherFailuresPrintFileLineTextAndExpressionThenAbort) {
  void* object = nullptr;
  EXPECT_DEATH(checkD3D(failWith(int32_t(0x80070057), &object)),
               "d3d_check_tests\\.cpp:[0-9]+: D3D error The parameter is incorrect\\.: "
               "failWith\\(int32_t\\(0x80070057\\), &object\\)\n");
  // S_FALSE is not success either.
  EXPECT_DEATH(checkD3D(failWith(1, &object)), "D3D error");
}

TEST(D3DCheck, ALossWithoutAHookEndsTheProcess) {
  ulvo::deviceLostHook.store(nullptr);
  void* object = nullptr;
  EXPECT_DEATH(checkD3D(failWith(int32_t(0x887A0006), &object)), "D3D error");
}

TEST(D3DCheck, ALossGoesToTheHookAndTheCallSiteGoesOn) {
  ulvo::deviceLostHook.store(countingHook);
  void* object = reinterpret_cast<void*>(1);
  for (uint32_t loss : {0x887A0005u, 0x887A0006u, 0x887A0007u, 0x887A0020u, 0x88760870u})
    checkD3D(failWith(int32_t(loss), &object));
  EXPECT_EQ(g_hookCalls, 5);
  EXPECT_EQ(uint32_t(g_hookResult), 0x88760870u);
  EXPECT_EQ(object, nullptr);
  EXPECT_DEATH(checkD3D(failWith(int32_t(0x80004005), &object)), "Unspecified error");
  ulvo::deviceLostHook.store(nullptr);
}
