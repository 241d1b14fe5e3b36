// JSON for the plug-in's formats and the bridge's Hub answers: a strict reader
// (RFC 8259 grammar, nesting bounded at 64, duplicate keys refused, first error
// reported with its byte offset) and a compact, deterministic writer (same value,
// same text), which the plug-in's values digest relies on.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ulvo {

struct JsonValue {
  enum Kind : unsigned { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };
  using Array_t = std::vector<JsonValue>;
  // std::map<std::string> orders keys by unsigned bytes, shorter first on a common prefix.
  using Object_t = std::map<std::string, JsonValue>;

  Kind kind = Null;
  bool boolean = false;
  double number = 0.0;
  std::string string;
  Array_t array;
  Object_t object;

  static JsonValue makeBool(bool b);
  static JsonValue makeNumber(double n);
  static JsonValue makeString(std::string s);
  static JsonValue makeArray(Array_t a);
  static JsonValue makeObject(Object_t o);

  // The member of an object, or null when this is not an object or has no such key.
  const JsonValue* member(std::string_view key) const;
  bool isString() const { return kind == String; }
  bool isNumber() const { return kind == Number; }
  bool isObject() const { return kind == Object; }
  bool isArray() const { return kind == Array; }
};

// True for a finite number that equals its floor with magnitude at most 2^53.
bool JsonIsInteger(const JsonValue& value);

// On failure the error is set and `out` is left as it was.
bool ParseJson(std::string_view text, JsonValue& out, std::string& error);
std::string WriteJson(const JsonValue& value);

}  // namespace ulvo
