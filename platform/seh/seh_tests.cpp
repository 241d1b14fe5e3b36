// Vectored exception handlers: order, continuation, removal, traps.
#include <errhandlingapi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Each handler appends its letter, so the string shows who ran and in what order. The tests clear
// it before each exception they check.
std::string g_calls;

// The low four bits tell the exceptions apart: 0xE0000001 gives A1, and a breakpoint, 0x80000003,
// gives A3.
LONG searchA(PEXCEPTION_POINTERS p) {
  g_calls += "A" + std::to_string(p->ExceptionRecord->ExceptionCode & 0xF);
  return EXCEPTION_CONTINUE_SEARCH;
}
LONG searchB(PEXCEPTION_POINTERS) {
  g_calls += "B";
  return EXCEPTION_CONTINUE_SEARCH;
}
LONG resume(PEXCEPTION_POINTERS) {
  g_calls += "R";
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(VectoredExceptions, FirstHandlersRunInFrontAndContinueExecutionStopsTheSearch) {
  g_calls.clear();
  PVOID r = AddVectoredExceptionHandler(0, resume);
  PVOID b = AddVectoredExceptionHandler(0, searchB);  // after resume: never reached
  // A nonzero first argument puts searchA in front, so the order is searchA, resume, searchB.
  PVOID a = AddVectoredExceptionHandler(1, searchA);
  ASSERT_TRUE(r && a && b);
  RaiseException(0xE0000001u, 0, 0, nullptr);
  EXPECT_EQ(g_calls, "A1R");
  g_calls.clear();
  DebugBreak();  // a trap goes through the same handlers
  EXPECT_EQ(g_calls, "A3R");
  EXPECT_EQ(RemoveVectoredExceptionHandler(a), 1u);
  // The handler is already gone, so a second removal finds nothing.
  EXPECT_EQ(RemoveVectoredExceptionHandler(a), 0u);
  g_calls.clear();
  RaiseException(0xE0000002u, 0, 0, nullptr);
  EXPECT_EQ(g_calls, "R");
  RemoveVectoredExceptionHandler(b);
  RemoveVectoredExceptionHandler(r);
}

// The statements run in a child process, so the handler added there does not reach the other
// tests.
TEST(VectoredExceptionsDeathTest, AnExceptionNoHandlerContinuesEndsTheProcess) {
  EXPECT_DEATH(RaiseException(0xE0000003u, 0, 0, nullptr), "");
  // The handler asks to continue, but the noncontinuable flag overrules it.
  EXPECT_DEATH(
      {
        AddVectoredExceptionHandler(1, resume);
        RaiseException(0xE0000004u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      "");
}

}  // namespace
