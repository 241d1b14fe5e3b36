/* A C program for the runtime's tests: it calls a native of every signature
 * kind and hands the natives pointers into its own memory. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The stringized name becomes the import's field name in module env, so each C identifier below
   must equal the name the host registers. */
#define IMPORT(name) __attribute__((import_module("env"), import_name(#name)))
#define EXPORT(name) __attribute__((export_name(#name)))

IMPORT(add_i) int32_t add_i(int32_t, int32_t);
IMPORT(mul_I) int64_t mul_I(int64_t, int64_t);
IMPORT(half_f) float half_f(float);
IMPORT(mix_F) double mix_F(int32_t, double, float, int64_t);
IMPORT(sum_buf) int32_t sum_buf(const void*, uint32_t);
IMPORT(str_len) int32_t str_len(const char*);
IMPORT(set_byte) void set_byte(void*, int32_t);

/* Starts as 0 and becomes 17 when the module's constructors run, so the export tells whether
   startup ran before it was called. */
static int constructed;
__attribute__((constructor)) static void construct(void) { constructed = 17; }

EXPORT(constructed) int32_t get_constructed(void) { return constructed; }
EXPORT(ints) int32_t ints(int32_t a, int32_t b) { return add_i(a, b) * 2; }
EXPORT(longs) int64_t longs(int64_t a) { return mul_I(a, a); }
EXPORT(floats) float floats(float a) { return half_f(a) + 1.0f; }
EXPORT(doubles) double doubles(void) { return mix_F(1, 2.0, 3.0f, 4); }

EXPORT(buffers) int32_t buffers(uint32_t n) {
  uint8_t* p = malloc(n);
  /* The cast keeps the low 8 bits, so byte 256 is 0 again. */
  for (uint32_t i = 0; i < n; ++i) p[i] = (uint8_t)i;
  int32_t s = sum_buf(p, n);
  free(p);
  return s;
}
EXPORT(strings) int32_t strings(void) {
  char text[32];
  strcpy(text, "wasm");
  strcat(text, " strings");
  return str_len(text);
}
EXPORT(poke) int32_t poke(void) {
  static uint8_t cell;
  /* The address escapes to the native, so the return below has to read the byte back from memory. */
  set_byte(&cell, 0x5A);
  return cell;
}
/* Pointers that do not lie inside memory. */
EXPORT(bad_buffer) int32_t bad_buffer(void) { return sum_buf((const void*)(uintptr_t)0xFFFFFF00u, 0x200); }
/* 16 bytes lie between this address and the 4 GiB limit of 32-bit pointers. */
EXPORT(bad_string) int32_t bad_string(void) { return str_len((const char*)(uintptr_t)0xFFFFFFF0u); }
