// How the shared checks word a refusal: formatted into a fixed buffer of the
// check's size (longer texts are cut there), stored in the caller's string.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace rive::ore {

// Always false, so that a check can `return refuse(...)`.
inline bool refuse(std::string* error, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline bool refuse(std::string* error, size_t capacity, const char* format, ...) {
  if (!error) return false;
  char text[320];
  if (capacity > sizeof(text)) capacity = sizeof(text);
  va_list args;
  va_start(args, format);
  vsnprintf(text, capacity, format, args);
  va_end(args);
  *error = text;
  return false;
}

}  // namespace rive::ore
