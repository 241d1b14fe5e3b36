/* Entry of a benchmark program: exported as "run" in wasm32, named
 * <program>_run when compiled natively into the benchmark. */
#include <stdint.h>
#ifdef __wasm__
#define BENCH_ENTRY(program) __attribute__((export_name("run"))) int32_t run(void)
#else
#define BENCH_ENTRY(program) int32_t program##_run(void)
#endif
