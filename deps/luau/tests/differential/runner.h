// Runs a program in our Luau (in process, print captured) and in a Debian Lua
// interpreter (a child process), each answering whether it finished and what
// it printed.
#pragma once

#include <string>

namespace luaudiff {

struct Outcome {
  bool finished = false;  // ran to the end without an uncaught error
  std::string output;     // what print wrote
};

// optimizationLevel is the compiler's (0 to 2).
Outcome runLuau(const std::string& source, int optimizationLevel);
// interpreter is a command on PATH, such as "lua5.1".
Outcome runLua(const char* interpreter, const std::string& source);
bool haveInterpreter(const char* interpreter);

}  // namespace luaudiff
