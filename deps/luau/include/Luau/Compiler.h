// The C++ entry of the Luau compiler, for hosts that compile with their own
// options structure.
#pragma once

#include <string>

namespace Luau {

struct CompileOptions {
  int optimizationLevel = 1;
  int debugLevel = 1;
  int typeInfoLevel = 0;
  int coverageLevel = 0;
  const char* vectorLib = nullptr;
  const char* vectorCtor = nullptr;
  const char* vectorType = nullptr;
  const char* const* mutableGlobals = nullptr;
  const char* const* userdataTypes = nullptr;
  const char* const* disabledBuiltins = nullptr;
};

struct ParseOptions {};

class BytecodeEncoder;

// Returns the chunk, or an error chunk ("\0:line: message") on a syntax or compile error.
std::string compile(const std::string& source, const CompileOptions& options = {},
                    const ParseOptions& parseOptions = {}, BytecodeEncoder* encoder = nullptr);

}  // namespace Luau
