// Build-time limits of the Luau VM. Values match the reference default build,
// so that C code written against Luau behaves the same here.
#pragma once

#define LUA_IDSIZE 256
#define LUA_MINSTACK 20
#define LUAI_MAXCSTACK 8000
#define LUAI_MAXCALLS 20000
#define LUAI_MAXSTACK 1000000  // slots of one thread's stack
#define LUAI_MAXCCALLS 200
#define LUA_BUFFERSIZE 512
#define LUA_UTAG_LIMIT 128
#define LUA_LUTAG_LIMIT 128
#define LUA_SIZECLASSES 40
#define LUA_MEMORY_CATEGORIES 256
#define LUA_MINSTRTABSIZE 32
#define LUA_MAXCAPTURES 32
#define LUA_VECTOR_SIZE 3

#ifndef LUA_API
#define LUA_API extern "C"
#endif
#define LUALIB_API LUA_API

#define LUA_NORETURN __attribute__((__noreturn__))
#define LUA_PRINTF_ATTR(fmt, arg) __attribute__((format(printf, fmt, arg)))
