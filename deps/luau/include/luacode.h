// The Luau compiler's C interface: source text in, a bytecode chunk out (or an
// error chunk whose first byte is 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef LUACODE_API
#define LUACODE_API extern "C"
#endif

typedef struct lua_CompileConstant lua_CompileConstant;
typedef int (*lua_LibraryMemberTypeCallback)(const char* library, const char* member);
typedef void (*lua_LibraryMemberConstantCallback)(const char* library, const char* member,
                                                  lua_CompileConstant* constant);

struct lua_CompileOptions {
  int optimizationLevel;  // 0 none, 1 baseline (default), 2 more
  int debugLevel;         // 0 nothing, 1 line info and function names (default), 2 locals
  int typeInfoLevel;
  int coverageLevel;
  const char* vectorLib;
  const char* vectorCtor;
  const char* vectorType;
  int vectorPrecision;
  const char* const* mutableGlobals;
  const char* const* userdataTypes;
  const char* const* librariesWithKnownMembers;
  lua_LibraryMemberTypeCallback libraryMemberTypeCb;
  lua_LibraryMemberConstantCallback libraryMemberConstantCb;
  const char* const* disabledBuiltins;
};
typedef struct lua_CompileOptions lua_CompileOptions;

// Returns a malloc'd chunk that the caller frees; *outsize receives its size.
LUACODE_API char* luau_compile(const char* source, size_t size, lua_CompileOptions* options, size_t* outsize);
