/* Calls: recursive Fibonacci and a chain of small functions. */
#include "bench.h"

__attribute__((noinline)) static int32_t fib(int32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
__attribute__((noinline)) static int32_t step(int32_t x, int32_t i) { return (x * 31 + i) ^ (x >> 3); }

BENCH_ENTRY(calls) {
  int32_t x = fib(27);
  for (int32_t i = 0; i < 2000000; ++i) x = step(x, i);
  return x;
}
