// What the reader and the writer share inside the stand-in.
#pragma once

#include <windows.h>

#include <string>

namespace ulvo::mf {

// Whether MFStartup has been called more often than MFShutdown.
bool started();

// A wide (UTF-32 here) path as UTF-8 for FFmpeg.
std::string utf8Path(LPCWSTR path);

}  // namespace ulvo::mf
