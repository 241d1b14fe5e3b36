// Shared vocabulary of the Luau bindings: the userdata tags of every script
// type, the registration of a type's metatable, native records living inside
// their userdata, and the library openers the VM runs.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "lua.h"
#include "lualib.h"
#include "rive/scripting/scripted_context.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive {
class File;
class ScriptedObject;
}  // namespace rive

namespace rive::lua {
enum Tag : int {
  kMat2D = 15,
  kPath = 16,
  kGradient = 17,
  kVertexBuffer = 18,
  kTriangleBuffer = 19,
  kImage = 20,
  kImageSampler = 21,
  kPaint = 22,
  kPaintData = 47,
  kRenderer = 23,
  kArtboard = 24,
  kPointerEvent = 38,
  kScrollEvent = 92,
  kDrawable = 83,
  kNodeData = 39,
  kAudioSource = 52,
  kAudioSound = 53,
  kTransitionChild = 82,
  kGamepadConnected = 62,
  kGamepadEvent = 77,
  kGamepadDisconnected = 78,
  kKeyboardInvocation = 69,
  kTextInputInvocation = 70,
  kInvocation = 68,
  kFocusInvocation = 71,
  kReportedEventInvocation = 72,
  kViewModelChangeInvocation = 73,
  kNoneInvocation = 75,
  kAnimation = 46,
  kContourMeasure = 40,
  kPathMeasure = 41,
  kPathCommand = 43,
  kPathData = 44,
  kViewModel = 25,
  kPropertyViewModel = 26,
  kPropertyNumber = 27,
  kPropertyTrigger = 28,
  kPropertyList = 29,
  kPropertyColor = 30,
  kPropertyString = 31,
  kPropertyBoolean = 32,
  kPropertyEnum = 33,
  kDataValueNumber = 34,
  kDataValueString = 35,
  kDataValueBoolean = 36,
  kDataValueColor = 37,
  kEnumValues = 48,
  kBlob = 49,
  kDataContext = 50,
  kPropertyImage = 63,
  kFont = 79,
  kPropertyFont = 80,
  kPropertyBlob = 81,
  kMeshInstances = 84,
  kContext = 42,
  kPromise = 67,
  kMat4 = 76,
  kGPUBuffer = 55,
  kGPUTexture = 56,
  kGPUSampler = 57,
  kShader = 58,
  kGPUPipeline = 59,
  kGPUBindGroup = 66,
  kGPUBindGroupLayout = 74,
  kGPUComputePass = 116,
  kGPURayMesh = 114,
  kGPURayScene = 115,
  kGPUTextureView = 65,
  kGPURenderPass = 60,
  kGPUCanvas = 61,
  kGPUTarget = 87,
  kCanvas = 64,
};

// A native record made in place in the memory Luau allocates for its userdata.
template <typename T, typename... Args>
T* newRecord(lua_State* L, int tag, Args&&... args) {
  void* memory = lua_newuserdatataggedwithmetatable(L, sizeof(T), tag);
  // Plain structs take braces: clang 14 has no parenthesised aggregate init.
  if constexpr (std::is_aggregate_v<T>)
    return new (memory) T{std::forward<Args>(args)...};
  else
    return new (memory) T(std::forward<Args>(args)...);
}

// The tag destructor of a record type: destroys in place, Luau frees the memory.
template <typename T>
void destroyRecord(lua_State*, void* memory) {
  static_cast<T*>(memory)->~T();
}

// The record of argument `index`, or Luau's type error naming the type.
template <typename T>
T* checkRecord(lua_State* L, int index, int tag, const char* typeName) {
  void* memory = lua_touserdatatagged(L, index, tag);
  if (memory == nullptr) luaL_typeerrorL(L, index, typeName);
  return static_cast<T*>(memory);
}

struct Metamethod {
  const char* name;
  lua_CFunction function;
};

// Creates the type's metatable under its name, binds it (and the destructor,
// when there is one) to the tag, fills in the metamethods and makes it read-only.
void registerType(lua_State* L, const char* name, int tag, lua_Destructor destructor,
                  std::initializer_list<Metamethod> metamethods);

// The method's atom of a `__namecall`; -1 with a null name when there is none.
inline int16_t namecallAtom(lua_State* L, const char** name) {
  int atom = -1;
  *name = lua_namecallatom(L, &atom);
  return int16_t(atom);
}

// The atom of an `__index` key, which must be a string (else Luau's type
// error for argument 2); -1 for a string that is no atom.
inline int16_t indexKeyAtom(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) luaL_typeerrorL(L, 2, "string");
  int which = -1;
  lua_tostringatom(L, 2, &which);
  return int16_t(which);
}

// The text of an index key: a string or number as it is, anything else as
// tostring shows it (left pushed); for key lookups and their error messages.
inline const char* keyText(lua_State* L, int index, size_t* length) {
  return lua_isstring(L, index) ? lua_tolstring(L, index, length) : luaL_tolstring(L, index, length);
}

int openRiveLibrary(lua_State* L);
int openContextLibrary(lua_State* L);
int openGpuLibrary(lua_State* L);
int openBufferExtension(lua_State* L);

// Around every protected script call: the end finishes the render passes that
// the call began and left open, and reports it.
ScriptGpuScope beginScriptGpuScope(ScriptingContext* context);
void endScriptGpuScope(lua_State* L, ScriptingContext* context, const ScriptGpuScope& scope);

// The Context methods that reach the GPU; false when `method` is not one of them.
bool contextGpuMethod(lua_State* L, int16_t method, int* results);
// The Context method `shader` (argument 2 the name) of a script of `file`: a
// `Shader`, or no result.
int contextShader(lua_State* L, File* file);

// Pushes a new `Context` for an owner (which may be null).
ScriptedContext* pushContext(lua_State* L, ScriptedObject* owner);
}  // namespace rive::lua
