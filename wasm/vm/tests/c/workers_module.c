/* A workers lane module in C for the lane tests, built without a C library:
 * worker 0 waits on a handle that names no signal and finishes at its wake
 * with the wait id and the value it was woken with; worker 1 says "in" on
 * its console, steps until "stopping" answers 1 and then finishes with
 * "stopped". */
#include <stdint.h>

typedef __CHAR16_TYPE__ char16_t;

#define IMPORT(module, name) __attribute__((import_module(module), import_name(name)))
#define EXPORT(name) __attribute__((export_name(#name)))

IMPORT("rive_worker_v1", "wait") int32_t worker_wait(int32_t signal, double seen, double timeout);
IMPORT("rive_worker_v1", "finished") void worker_finished(int32_t ok, const void* bytes, uint32_t length);
IMPORT("rive_worker_v1", "stopping") int32_t worker_stopping(void);
IMPORT("env", "console.log") void console_log(const void* text);

extern unsigned char __heap_base;
static uintptr_t top;

EXPORT(__rive_lane_alloc) void* lane_alloc(uint32_t size) {
  if (!top) top = (uintptr_t)&__heap_base;
  void* at = (void*)top;
  top = (top + size + 7) & ~(uintptr_t)7;
  return at;
}
EXPORT(__rive_lane_free) void lane_free(void* p) { (void)p; }

static int32_t waited;

EXPORT(__rive_worker_wake) void worker_wake(int32_t id, double value) {
  struct {
    int32_t waited, id;
    double value;
  } woken = {waited, id, value};
  worker_finished(1, &woken, sizeof woken);
}

EXPORT(__rive_worker_0) void worker0(const uint8_t* input, uint32_t length) {
  (void)input;
  (void)length;
  waited = worker_wait(12345, 0, 0);
}
/* A console text: its byte count, then UTF-16LE. */
static const struct {
  uint32_t bytes;
  char16_t text[3];
} kIn = {4, u"in"};

EXPORT(__rive_worker_1) void worker1(const uint8_t* input, uint32_t length) {
  (void)input;
  (void)length;
  console_log(kIn.text);
  while (!worker_stopping()) {
  }
  worker_finished(1, "stopped", 7);
}
