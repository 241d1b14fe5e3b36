// `DataContext`: a scripted object's data context with its parents and view
// models, and the `DataValue` types of the data-binding system. A data
// context value holds its chain's instances (counted), not the scene's
// context objects, which belong to artboards a script may outlive.
#include <vector>

#include "atoms.hpp"
#include "lua_data_context.hpp"
#include "lua_view_model.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive::lua {
namespace {
// The chain is copied at most this deep.
constexpr size_t kMaxChain = 1024;

// A snapshot of a context chain, plus refs to the two script values made from it on demand.
// `parent` and `viewModel` fill the refs on first use and return the same values from then on; the
// destructor gives them back.
struct ScriptedDataContext {
  // Stores the main thread because the refs are released when the record is destroyed, by which
  // time the coroutine that created it may be gone.
  ScriptedDataContext(lua_State* L, std::vector<rcp<ViewModelInstance>> instances)
      : mainThread(lua_mainthread(L)), chain(std::move(instances)) {}
  ~ScriptedDataContext() {
    ScriptingContext* context = ScriptingContext::of(mainThread);
    // When the whole state is closing, the registry goes with it, so the refs are left alone.
    if (context != nullptr && context->closing) return;
    if (parentRef > 0) lua_unref(mainThread, parentRef);
    if (viewModelRef > 0) lua_unref(mainThread, viewModelRef);
  }

  lua_State* mainThread;
  // This context's instance first, then each parent's (null for none); it
  // never changes, so each cached value stays right once made.
  std::vector<rcp<ViewModelInstance>> chain;
  // Zero means not made yet, which is why the code tests for a ref above zero before using it.
  int parentRef = 0;
  int viewModelRef = 0;
};

void pushChain(lua_State* L, std::vector<rcp<ViewModelInstance>> chain) {
  newRecord<ScriptedDataContext>(L, kDataContext, L, std::move(chain));
}

int dataContextNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedDataContext>(L, 1, kDataContext, "DataContext");
  switch (which) {
    case atom("parent"):
      // The last context in a chain has no parent, and a chain made from a null context is empty;
      // both return no value.
      if (self->chain.size() < 2) return 0;
      if (self->parentRef > 0) {
        lua_getref(L, self->parentRef);
        return 1;
      }
      // The parent is a record of its own over a copy of the tail: from {A, B, C} it gets {B, C},
      // and its own parent gets {C}. Each holds its own counted references, so a script may keep a
      // parent after dropping the child.
      pushChain(L, std::vector<rcp<ViewModelInstance>>(self->chain.begin() + 1, self->chain.end()));
      self->parentRef = lua_ref(L, -1);
      return 1;
    case atom("viewModel"): {
      ViewModelInstance* instance = self->chain.empty() ? nullptr : self->chain.front().get();
      // A context without an instance returns no value here, yet its place in the chain remains,
      // so `parent` still works.
      if (instance == nullptr) return 0;
      if (self->viewModelRef > 0) {
        lua_getref(L, self->viewModelRef);
        return 1;
      }
      pushViewModel(L, nullptr, ref_rcp(instance));
      self->viewModelRef = lua_ref(L, -1);
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "DataContext");
}

// DataValue ------------------------------------------------------------------

struct ScriptedDataValue {
  explicit ScriptedDataValue(int kind) : tag(kind) {}
  int tag;
  float number = 0;
  std::string text;
  bool flag = false;
  uint32_t color = 0;
};

// The order must match the names in openDataValueLibrary, which pairs the two arrays by position.
constexpr int kDataValueTags[] = {kDataValueNumber, kDataValueString, kDataValueBoolean, kDataValueColor};

// Accepts four userdata tags, so it reads the tag first and compares it with the known ones. An
// argument that is not userdata has a tag that matches none and ends in the type error, which does
// not return.
ScriptedDataValue* checkDataValue(lua_State* L) {
  const int tag = lua_userdatatag(L, 1);
  for (int known : kDataValueTags)
    if (tag == known) return static_cast<ScriptedDataValue*>(lua_touserdatatagged(L, 1, tag));
  luaL_typeerrorL(L, 1, "DataValue");
}

// The bits of a colour channel by its atom, or -1 for a key that is none.
int channelShift(int16_t key) {
  switch (key) {
    case atom("red"):
      return 16;
    case atom("green"):
      return 8;
    case atom("blue"):
      return 0;
    case atom("alpha"):
      return 24;
    default:
      return -1;
  }
}

// A read's key: Luau's string check, so a number key reads as its text.
int16_t keyAtom(lua_State* L) {
  // Turns a number key into a string in place, since the atom lookup below works on strings only.
  // A string without an atom leaves -1, which matches no key.
  luaL_checklstring(L, 2, nullptr);
  int which = -1;
  lua_tostringatom(L, 2, &which);
  return int16_t(which);
}

int dataValueIndex(lua_State* L) {
  const ScriptedDataValue* self = checkDataValue(L);
  const int16_t key = keyAtom(L);
  if (key == atom("value")) {
    switch (self->tag) {
      case kDataValueNumber:
        lua_pushnumber(L, self->number);
        break;
      case kDataValueString:
        lua_pushlstring(L, self->text.data(), self->text.size());
        break;
      case kDataValueBoolean:
        lua_pushboolean(L, self->flag);
        break;
      default:
        // Colours read back as signed numbers, unlike those of the `Color` library: opaque red,
        // 0xFFFF0000, reads as -65536.
        lua_pushnumber(L, double(int32_t(self->color)));
        break;
    }
    return 1;
  }
  const int shift = channelShift(key);
  // A channel key on a value that is not a colour falls through to the error below, like an
  // unknown key.
  if (shift >= 0 && self->tag == kDataValueColor) {
    lua_pushinteger(L, int((self->color >> shift) & 0xFF));
    return 1;
  }
  luaL_error(L, "'%s' is not a valid index of DataValue", lua_tostring(L, 2));
}

int dataValueNewIndex(lua_State* L) {
  ScriptedDataValue* self = checkDataValue(L);
  const int16_t key = indexKeyAtom(L);
  if (key == atom("value")) {
    switch (self->tag) {
      case kDataValueNumber:
        self->number = float(luaL_checknumber(L, 3));
        break;
      case kDataValueString: {
        size_t length = 0;
        const char* text = luaL_checklstring(L, 3, &length);
        self->text.assign(text, length);
        break;
      }
      case kDataValueBoolean:
        self->flag = luaL_checkboolean(L, 3) != 0;
        break;
      // Only the colour kind can arrive here, because checkDataValue lets through no tag but the
      // four.
      default:
        self->color = uint32_t(luaL_checkunsigned(L, 3));
        break;
    }
    return 0;
  }
  const int shift = channelShift(key);
  // Writes are more lenient than reads: an unknown key, or a channel on a value that is not a
  // colour, is ignored without an error, and the assigned value is not checked.
  if (shift < 0 || self->tag != kDataValueColor) return 0;
  // Keeps the low 8 bits instead of clamping, so 256 becomes 0 and -1 becomes 255.
  const uint32_t channel = uint32_t(luaL_checkinteger(L, 3)) & 0xFF;
  self->color = (self->color & ~(0xFFu << shift)) | (channel << shift);
  return 0;
}

int dataValueNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const ScriptedDataValue* self = checkDataValue(L);
  switch (which) {
    case atom("isNumber"):
      lua_pushboolean(L, self->tag == kDataValueNumber);
      return 1;
    case atom("isString"):
      lua_pushboolean(L, self->tag == kDataValueString);
      return 1;
    case atom("isBoolean"):
      lua_pushboolean(L, self->tag == kDataValueBoolean);
      return 1;
    case atom("isColor"):
      lua_pushboolean(L, self->tag == kDataValueColor);
      return 1;
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "DataValue");
}

template <int Tag>
int makeDataValue(lua_State* L) {
  // The tag is passed twice, once to mark the userdata and once for the record's own field, and
  // the two must agree. Script arguments are ignored: the value starts as zero, empty text or
  // false.
  newRecord<ScriptedDataValue>(L, Tag, Tag);
  return 1;
}

constexpr luaL_Reg kDataValueFunctions[] = {{"number", makeDataValue<kDataValueNumber>},
                                            {"string", makeDataValue<kDataValueString>},
                                            {"boolean", makeDataValue<kDataValueBoolean>},
                                            {"color", makeDataValue<kDataValueColor>},
                                            {nullptr, nullptr}};
}  // namespace

void pushDataContext(lua_State* L, const DataContext* context) {
  std::vector<rcp<ViewModelInstance>> chain;
  // A context without an instance still adds a null entry, so that positions in the chain match
  // depths in the scene. A null context gives an empty chain.
  for (; context != nullptr && chain.size() < kMaxChain; context = context->parent())
    chain.push_back(ref_rcp(context->viewModelInstance()));
  pushChain(L, std::move(chain));
}

bool isDataContextOf(lua_State* L, int index, const DataContext* context) {
  const auto* self = static_cast<const ScriptedDataContext*>(lua_touserdatatagged(L, index, kDataContext));
  if (self == nullptr) return false;
  size_t depth = 0;
  // Compares instances by address, position by position, and fails as soon as the live chain is
  // longer than the stored one or differs from it. The depth limit is the one used when copying,
  // so a chain cut at that limit can still match.
  for (; context != nullptr && depth < kMaxChain; context = context->parent(), ++depth)
    if (depth >= self->chain.size() || self->chain[depth].get() != context->viewModelInstance()) return false;
  // Catches a live chain that has become shorter: with {A, B} stored and only A left, the loop
  // passes but depth is 1 against a size of 2.
  return depth == self->chain.size();
}

bool pushDataValue(lua_State* L, const DataValue& value) {
  ScriptedDataValue* made = nullptr;
  // Each static_cast below relies on the kind test just before it. The tag given to the record
  // must belong to the same kind, as later reads choose the field by it.
  if (value.isKind(DataKind::number)) {
    made = newRecord<ScriptedDataValue>(L, kDataValueNumber, kDataValueNumber);
    made->number = static_cast<const DataValueNumber&>(value).value;
  } else if (value.isKind(DataKind::string)) {
    made = newRecord<ScriptedDataValue>(L, kDataValueString, kDataValueString);
    made->text = static_cast<const DataValueString&>(value).value;
  } else if (value.isKind(DataKind::boolean)) {
    made = newRecord<ScriptedDataValue>(L, kDataValueBoolean, kDataValueBoolean);
    made->flag = static_cast<const DataValueBoolean&>(value).value;
  } else if (value.isKind(DataKind::color)) {
    made = newRecord<ScriptedDataValue>(L, kDataValueColor, kDataValueColor);
    made->color = static_cast<const DataValueColor&>(value).value;
  }
  return made != nullptr;
}

bool toConvertedValue(lua_State* L, int index, ConvertedValue* out) {
  if (lua_type(L, index) != LUA_TUSERDATA) return false;
  const int tag = lua_userdatatag(L, index);
  // Looked up by the value's own tag, so other kinds of userdata get this far too. The pointer is
  // read only inside the cases for the four data value tags; any other tag returns false with
  // `out` untouched.
  const auto* value = static_cast<const ScriptedDataValue*>(lua_touserdatatagged(L, index, tag));
  if (value == nullptr) return false;
  switch (tag) {
    case kDataValueNumber:
      out->kind = ConvertedValue::kNumber;
      out->number = value->number;
      return true;
    case kDataValueString:
      out->kind = ConvertedValue::kString;
      out->string = value->text;
      return true;
    case kDataValueBoolean:
      out->kind = ConvertedValue::kBoolean;
      // The answer stores the boolean as 1 or 0.
      out->boolean = value->flag ? 1 : 0;
      return true;
    case kDataValueColor:
      out->kind = ConvertedValue::kColor;
      out->color = value->color;
      return true;
  }
  return false;
}

int openDataContextLibrary(lua_State* L) {
  registerType(L, "DataContext", kDataContext, destroyRecord<ScriptedDataContext>,
               {{"__namecall", dataContextNamecall}});
  return 0;
}

int openDataValueLibrary(lua_State* L) {
  // This table holds the functions that create values; the loop below registers the types those
  // values belong to, with the same metamethods for all four.
  luaL_register(L, "DataValue", kDataValueFunctions);
  lua_pop(L, 1);
  const char* names[] = {"DataValueNumber", "DataValueString", "DataValueBoolean", "DataValueColor"};
  for (size_t i = 0; i < 4; ++i)
    registerType(L, names[i], kDataValueTags[i], destroyRecord<ScriptedDataValue>,
                 {{"__index", dataValueIndex}, {"__newindex", dataValueNewIndex}, {"__namecall", dataValueNamecall}});
  return 0;
}
}  // namespace rive::lua
