/* A jobs lane module in C for the lane tests, built without a C library (a
 * lane reaches only the lane imports): a bump allocator, a reset, and entries
 * that sum the squares of their input bytes (0), set an error and trap (1) and
 * answer whether they were cancelled (2); job 0 also writes a console line. */
#include <stdint.h>

typedef __CHAR16_TYPE__ char16_t;

#define IMPORT(module, name) __attribute__((import_module(module), import_name(name)))
#define EXPORT(name) __attribute__((export_name(#name)))

IMPORT("rive_lane_v1", "error") void lane_error(const void* text, uint32_t bytes);
IMPORT("rive_job_v1", "cancelled") int32_t job_cancelled(void);
IMPORT("env", "console.log") void console_log(const void* text);

extern unsigned char __heap_base;
static uintptr_t top;

EXPORT(__rive_lane_alloc) void* lane_alloc(uint32_t size) {
  if (!top) top = (uintptr_t)&__heap_base;
  void* at = (void*)top;
  top = (top + size + 7) & ~(uintptr_t)7;
  return at;
}
EXPORT(__riveLaneReset) void lane_reset(void) { top = 0; }

/* What an entry answers: the place of its result bytes and their count. */
static struct { uint32_t offset, length; } answer;
static uint32_t result;

static const uint32_t* reply(uint32_t value) {
  result = value;
  answer.offset = (uint32_t)(uintptr_t)&result;
  answer.length = sizeof result;
  return &answer.offset;
}

/* A console text: its byte count, then UTF-16LE. */
static const struct {
  uint32_t bytes;
  char16_t text[8];
} kLine = {14, u"C job 0"};
static const char16_t kFailure[] = u"C job failed";

EXPORT(__rive_job_0) const uint32_t* job0(const uint8_t* input, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += (uint32_t)input[i] * input[i];
  console_log(kLine.text);
  return reply(sum);
}
EXPORT(__rive_job_1) const uint32_t* job1(const uint8_t* input, uint32_t length) {
  (void)input;
  (void)length;
  lane_error(kFailure, sizeof kFailure - sizeof kFailure[0]);
  __builtin_trap();
}
EXPORT(__rive_job_2) const uint32_t* job2(const uint8_t* input, uint32_t length) {
  (void)input;
  (void)length;
  return reply((uint32_t)job_cancelled());
}
