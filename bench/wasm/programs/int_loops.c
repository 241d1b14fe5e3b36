/* Integer loops: a sieve of primes and a hash mixed over a buffer. */
#include "bench.h"

static uint8_t composite[1 << 20];

BENCH_ENTRY(int_loops) {
  uint32_t count = 0;
  for (int round = 0; round < 4; ++round) {
    for (uint32_t i = 0; i < sizeof composite; ++i) composite[i] = 0;
    for (uint32_t i = 2; i < sizeof composite; ++i) {
      if (composite[i]) continue;
      ++count;
      for (uint32_t j = i * 2; j < sizeof composite; j += i) composite[j] = 1;
    }
  }
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < 4000000; ++i) {
    h ^= i;
    h *= 16777619u;
    h = (h << 13) | (h >> 19);
  }
  return (int32_t)(count ^ h);
}
