/* Memory copy: word and byte copies between two buffers, and a checksum. */
#include "bench.h"

static uint32_t a[1 << 16], b[1 << 16];

static void copyWords(uint32_t* d, const uint32_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}
static void copyBytes(uint8_t* d, const uint8_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

BENCH_ENTRY(memcopy) {
  for (uint32_t i = 0; i < (1 << 16); ++i) a[i] = i * 2654435761u;
  uint32_t sum = 0;
  for (int round = 0; round < 60; ++round) {
    copyWords(b, a, 1 << 16);
    /* Shifts the destination by 0 to 3 bytes, so three rounds in four write off word alignment.
       Copying four bytes less keeps the end inside a: 3 + 262140 is 262143, below its 262144
       bytes. */
    copyBytes((uint8_t*)a + (round & 3), (const uint8_t*)b, (1 << 18) - 4);
    sum += a[round] ^ b[round * 7];
  }
  return (int32_t)sum;
}
