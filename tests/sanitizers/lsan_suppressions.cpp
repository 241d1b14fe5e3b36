// LeakSanitizer's suppressions, built into every test program of the asan
// build, so that the tests pass however they are started.
extern "C" const char* __lsan_default_suppressions() {
  // fontconfig keeps its configuration for the life of the process and never frees it.
  return "leak:libfontconfig.so\n";
}
