/*
 * Reads and writes the plug-in's JSON documents and derives field and trigger lists from a side
 * file. The readers parse the text, check the format tag and gather the result in a local value
 * that is moved to the output only at the end. ReadBindings skips list entries it cannot use,
 * while ReadFieldValues refuses the whole text for one bad member. The trigger functions build on
 * each other: TriggerNames gives the names, the in and out lookups pick from them by last word,
 * and TriggerMenuItems uses both.
 */
#include "formats.h"

#include <algorithm>
#include <cmath>

namespace ulvo::adobe {

namespace {

constexpr const char* kTemplateFormat = "ulvo-adobe-template/1";
constexpr const char* kBindingsFormat = "ulvoscene-bindings/1";
constexpr const char* kFieldsFormat = "ulvo-adobe-fields/1";

bool hasFormat(const JsonValue& root, const char* format) {
  const JsonValue* f = root.member("format");
  return f && f->isString() && f->string == format;
}

// Gives null both for an absent key and for a value that is not a string. The pointer leads into
// the object, so it is good only as long as the parsed document lives.
const std::string* stringMember(const JsonValue& object, const char* key) {
  const JsonValue* m = object.member(key);
  return m && m->isString() ? &m->string : nullptr;
}

// {"width": n, "height": n} with both numbers above 0.
bool readSize(const JsonValue& root, const char* key, double& width, double& height) {
  const JsonValue* size = root.member(key);
  if (!size) return false;
  const JsonValue* w = size->member("width");
  const JsonValue* h = size->member("height");
  // Writing the test as !(x > 0) also turns away NaN. The outputs are set only after both numbers
  // pass, so a half-valid size leaves the defaults in place.
  if (!w || !h || !w->isNumber() || !h->isNumber() || !(w->number > 0) || !(h->number > 0)) return false;
  width = w->number;
  height = h->number;
  return true;
}

// Every element yields one text, even a null, so positions in the result equal positions in the
// array. MatchFieldValues hands an option's position to the renderer, so dropping an element here
// would shift the ones after it.
std::vector<std::string> textsOf(const JsonValue& array) {
  std::vector<std::string> out;
  for (const JsonValue& e : array.array) out.push_back(JsonValueText(e));
  return out;
}

// Needs i below s.size(). On true, length is the number of bytes to skip; on false it is not
// touched.
bool isSeparatorAt(const std::string& s, size_t i, size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c >= 9 && c <= 13) || c == ' ' || c == '-' || c == '_') {
    length = 1;
    return true;
  }
  static const char* const kSpaces[] = {"\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  for (const char* space : kSpaces) {
    size_t n = std::char_traits<char>::length(space);
    // compare looks at no more than the bytes left in s, so a sequence cut off at the end does not
    // match.
    if (s.compare(i, n, space) == 0) {
      length = n;
      return true;
    }
  }
  return false;
}

// The last word of a trigger name: separators split, a capital after a
// lower-case letter or digit starts a word, capitals are lowered.
std::string lastWord(const std::string& name) {
  std::vector<std::string> words(1);
  char previous = '\0';  // the name's own previous character, before lowering
  for (size_t i = 0; i < name.size();) {
    size_t length = 0;
    if (isSeparatorAt(name, i, length)) {
      words.emplace_back();
      // After a separator the word is already new; clearing this keeps a capital that follows from
      // starting another one.
      previous = '\0';
      i += length;
      continue;
    }
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if ((previous >= 'a' && previous <= 'z') || (previous >= '0' && previous <= '9')) words.emplace_back();
      previous = c;
      c = static_cast<char>(c - 'A' + 'a');
    } else {
      previous = c;
    }
    words.back() += c;
    ++i;
  }
  // Separators at the end or in a row leave empty words behind, so "logo-in " still gives "in". A
  // name made only of separators gives an empty string.
  for (auto it = words.rbegin(); it != words.rend(); ++it)
    if (!it->empty()) return *it;
  return {};
}

// The word must fit exactly one trigger. With "TitleIn" and "LogoIn" both present the choice would
// be a guess, so the answer is empty, just as when none fits.
std::string triggerByWord(const TemplateBindings& bindings, const char* word) {
  std::string found;
  int matches = 0;
  for (const std::string& name : TriggerNames(bindings)) {
    if (lastWord(name) == word) {
      found = name;
      ++matches;
    }
  }
  return matches == 1 ? found : std::string();
}

}  // namespace

// These names are written into stored field values and compared with the types in side files, so
// changing one would make existing documents stop matching.
const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldString:
      return "string";
    case FieldNumber:
      return "number";
    case FieldBoolean:
      return "boolean";
    case FieldColor:
      return "color";
    case FieldEnum:
      return "enum";
    case FieldImage:
      return "image";
  }
  return "?";
}

std::optional<FieldType> FieldTypeFromName(const std::string& name) {
  // Searching through FieldTypeName keeps both directions in step, but a new type must also be
  // added to this list or stored values of that type will be refused as unknown.
  for (FieldType t : {FieldString, FieldNumber, FieldBoolean, FieldColor, FieldEnum, FieldImage})
    if (name == FieldTypeName(t)) return t;
  return std::nullopt;
}

// Strings come out without quotes and null as empty text; numbers, booleans and nested values come
// out as their JSON text.
std::string JsonValueText(const JsonValue& value) {
  if (value.kind == JsonValue::String) return value.string;
  if (value.kind == JsonValue::Null) return {};
  return WriteJson(value);
}

bool ReadTemplateFile(const std::string& text, TemplateRef& out, std::string& error) {
  // Empty text means that no template has been chosen, which is a valid state: the output is reset
  // and the call succeeds.
  if (text.empty()) {
    out = TemplateRef();
    return true;
  }
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  if (!root.isObject() || !hasFormat(root, kTemplateFormat)) {
    error = std::string("not an ") + kTemplateFormat + " value";
    return false;
  }
  const std::string* path = stringMember(root, "path");
  if (!path) {
    error = "\"path\" is a string";
    return false;
  }
  TemplateRef ref;
  ref.path = *path;
  // Only the path is required. A pickedAt that is not an integer, or a digest that is not a
  // string, leaves its default and does not fail the read.
  if (const JsonValue* picked = root.member("pickedAt"); picked && JsonIsInteger(*picked))
    ref.pickedAt = static_cast<int64_t>(picked->number);
  if (const std::string* s = stringMember(root, "sha256")) ref.sha256 = *s;
  if (const std::string* s = stringMember(root, "sidecarSha256")) ref.sidecarSha256 = *s;
  out = std::move(ref);
  return true;
}

std::string WriteTemplateFile(const TemplateRef& ref) {
  JsonValue::Object_t root;
  root["format"] = JsonValue::makeString(kTemplateFormat);
  root["path"] = JsonValue::makeString(ref.path);
  root["pickedAt"] = JsonValue::makeNumber(static_cast<double>(ref.pickedAt));
  root["sha256"] = JsonValue::makeString(ref.sha256);
  root["sidecarSha256"] = JsonValue::makeString(ref.sidecarSha256);
  return WriteJson(JsonValue::makeObject(std::move(root)));
}

std::string SideFilePath(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  // The dot counts only behind the last separator. "a/b.scene" becomes "a/b.bindings.json", but
  // "v1.2/intro" keeps its whole path and becomes "v1.2/intro.bindings.json", since that dot
  // belongs to the folder.
  bool dotInName = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  return (dotInName ? path.substr(0, dot) : path) + ".bindings.json";
}

bool ReadBindings(const std::string& text, TemplateBindings& out, std::string& error) {
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  if (!root.isObject() || !hasFormat(root, kBindingsFormat)) {
    error = std::string("not an ") + kBindingsFormat + " sidecar";
    return false;
  }
  TemplateBindings b;
  if (const std::string* s = stringMember(root, "artboard")) b.artboard = *s;
  if (const std::string* s = stringMember(root, "viewModel")) b.viewModel = *s;
  b.hasSize = readSize(root, "size", b.width, b.height);
  // An index that is not whole or lies outside -1 to 65535 is treated as absent, which leaves
  // hasPortraitArtboard false. The range check comes before the cast, so the value fits in 32
  // bits.
  if (const JsonValue* p = root.member("portraitArtboard");
      p && JsonIsInteger(*p) && p->number >= -1 && p->number <= 65535) {
    b.hasPortraitArtboard = true;
    b.portraitArtboard = static_cast<int32_t>(p->number);
  }
  b.hasPortraitSize = readSize(root, "portraitSize", b.portraitWidth, b.portraitHeight);
  if (const JsonValue* list = root.member("bindings"); list && list->isArray()) {
    for (const JsonValue& e : list->array) {
      const std::string* name = stringMember(e, "name");
      const std::string* type = stringMember(e, "type");
      if (!name || !type) continue;
      // Triggers carry no value, so they go to their own list and FindField cannot find them; a
      // stored value at such a path ends up among the extra paths.
      if (*type == "trigger") {
        b.triggers.push_back(*name);
        continue;
      }
      TemplateField field;
      field.name = *name;
      field.type = *type;
      const JsonValue* values = e.member("values");
      const JsonValue* options = e.member("options");
      // When "values" is an array it wins even if it is empty; "options" is looked at only when
      // "values" is missing or is something else.
      if (values && values->isArray())
        field.options = textsOf(*values);
      else if (options && options->isArray())
        field.options = textsOf(*options);
      // A null default counts as none, while an empty string is a real default with empty text.
      if (const JsonValue* d = e.member("default"); d && d->kind != JsonValue::Null) {
        field.hasDefault = true;
        field.defaultText = JsonValueText(*d);
      }
      b.fields.push_back(std::move(field));
    }
  }
  if (const JsonValue* list = root.member("stateMachines"); list && list->isArray()) {
    for (const JsonValue& e : list->array) {
      const std::string* name = stringMember(e, "name");
      if (!name) continue;
      StateMachineInfo machine;
      machine.name = *name;
      const JsonValue* d = e.member("default");
      // Only a literal true marks the machine as default; a missing key or another kind of value
      // means false.
      machine.isDefault = d && d->kind == JsonValue::Boolean && d->boolean;
      if (const JsonValue* inputs = e.member("inputs"); inputs && inputs->isArray()) {
        for (const JsonValue& input : inputs->array) {
          const std::string* n = stringMember(input, "name");
          const std::string* t = stringMember(input, "type");
          if (n && t) machine.inputs.push_back({*n, *t});
        }
      }
      b.stateMachines.push_back(std::move(machine));
    }
  }
  if (const JsonValue* list = root.member("timelines"); list && list->isArray()) b.timelines = textsOf(*list);
  if (const JsonValue* list = root.member("operatorHidden"); list && list->isArray())
    for (const JsonValue& e : list->array)
      if (e.isString()) b.operatorHidden.push_back(e.string);
  if (const JsonValue* list = root.member("textSqueeze"); list && list->isArray()) {
    for (const JsonValue& e : list->array) {
      const std::string* name = stringMember(e, "text");
      const JsonValue* scale = e.member("minScale");
      if (name && scale && scale->isNumber()) b.textSqueezes.push_back({*name, static_cast<float>(scale->number)});
    }
  }
  out = std::move(b);
  return true;
}

// The comparison is exact, and the first field wins if a name occurs twice. The result points into
// bindings.fields and must not be kept after that vector changes or goes away.
const TemplateField* FindField(const TemplateBindings& bindings, const std::string& path) {
  for (const TemplateField& f : bindings.fields)
    if (f.name == path) return &f;
  return nullptr;
}

// Lists the number fields in side file order, without those named in operatorHidden.
std::vector<std::string> ValueFieldNames(const TemplateBindings& bindings) {
  std::vector<std::string> names;
  for (const TemplateField& f : bindings.fields) {
    if (f.type != "number") continue;
    if (std::find(bindings.operatorHidden.begin(), bindings.operatorHidden.end(), f.name) !=
        bindings.operatorHidden.end())
      continue;
    names.push_back(f.name);
  }
  return names;
}

// The side file's own triggers come first and in order; TriggerMenuItems relies on that to tell
// them from machine inputs by index. Inputs are added from the first default machine only, and one
// that repeats a side file trigger is left out.
std::vector<std::string> TriggerNames(const TemplateBindings& bindings) {
  std::vector<std::string> names = bindings.triggers;
  for (const StateMachineInfo& machine : bindings.stateMachines) {
    if (!machine.isDefault) continue;
    for (const StateMachineInput& input : machine.inputs) {
      if (input.type != "trigger") continue;
      if (std::find(bindings.triggers.begin(), bindings.triggers.end(), input.name) == bindings.triggers.end())
        names.push_back(input.name);
    }
    break;
  }
  return names;
}

std::string InTrigger(const TemplateBindings& bindings) { return triggerByWord(bindings, "in"); }
std::string OutTrigger(const TemplateBindings& bindings) { return triggerByWord(bindings, "out"); }

std::vector<TriggerMenuItem> TriggerMenuItems(const TemplateBindings& bindings) {
  std::vector<TriggerMenuItem> items;
  for (const std::string& name : bindings.triggers) items.push_back({name, true});
  std::string in = InTrigger(bindings), out = OutTrigger(bindings);
  std::vector<std::string> names = TriggerNames(bindings);
  // Starts behind the side file's triggers, so only machine inputs are seen here. With the inputs
  // "LogoIn" and "Pulse", "LogoIn" is the in trigger and gets keyable false, while "Pulse" gets
  // true.
  for (size_t i = bindings.triggers.size(); i < names.size(); ++i)
    items.push_back({names[i], names[i] != in && names[i] != out});
  return items;
}

// Only the member that belongs to the value's type is written, so leftovers in the others do not
// show. MatchFieldValues hashes this text, so a change to the layout also changes every digest.
std::string WriteFieldValues(const FieldValues& values) {
  JsonValue::Object_t members;
  for (const auto& [path, value] : values) {
    JsonValue::Object_t entry;
    entry["type"] = JsonValue::makeString(FieldTypeName(value.type));
    switch (value.type) {
      case FieldString:
      case FieldEnum:
      case FieldImage:
        entry["value"] = JsonValue::makeString(value.text);
        break;
      case FieldNumber:
        entry["value"] = JsonValue::makeNumber(value.number);
        break;
      case FieldBoolean:
        entry["value"] = JsonValue::makeBool(value.flag);
        break;
      case FieldColor:
        // A double holds every 32-bit number exactly, so the colour survives being written as a
        // JSON number.
        entry["value"] = JsonValue::makeNumber(static_cast<double>(value.colour));
        break;
    }
    members[path] = JsonValue::makeObject(std::move(entry));
  }
  JsonValue::Object_t root;
  root["format"] = JsonValue::makeString(kFieldsFormat);
  root["values"] = JsonValue::makeObject(std::move(members));
  return WriteJson(JsonValue::makeObject(std::move(root)));
}

bool ReadFieldValues(const std::string& text, FieldValues& out, std::string& error) {
  if (text.empty()) {
    out.clear();
    return true;
  }
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  if (!root.isObject() || !hasFormat(root, kFieldsFormat)) {
    error = std::string("not an ") + kFieldsFormat + " value";
    return false;
  }
  const JsonValue* values = root.member("values");
  if (!values || !values->isObject()) {
    error = "\"values\" is an object";
    return false;
  }
  FieldValues map;
  for (const auto& [path, member] : values->object) {
    // Path, shape, type name and kind of value are checked in this order, and the first failure
    // ends the read with a message that names the field where there is a name.
    if (path.empty()) {
      error = "a field path is empty";
      return false;
    }
    const std::string* typeName = stringMember(member, "type");
    const JsonValue* v = member.member("value");
    if (!typeName || !v) {
      error = "field \"" + path + "\" is {\"type\", \"value\"}";
      return false;
    }
    std::optional<FieldType> type = FieldTypeFromName(*typeName);
    if (!type) {
      error = "field \"" + path + "\": unknown type \"" + *typeName + "\"";
      return false;
    }
    FieldValue fv;
    fv.type = *type;
    bool kindOk = false;
    switch (*type) {
      case FieldString:
      case FieldEnum:
      case FieldImage:
        kindOk = v->isString();
        if (kindOk) fv.text = v->string;
        break;
      case FieldNumber:
        kindOk = v->isNumber();
        if (kindOk) fv.number = v->number;
        break;
      case FieldBoolean:
        kindOk = v->kind == JsonValue::Boolean;
        if (kindOk) fv.flag = v->boolean;
        break;
      case FieldColor:
        // The colour must be whole and fit in 32 bits, which makes the cast below exact.
        // 4278190080 (0xFF000000) passes; 0.5, -1 and 4294967296 do not.
        kindOk = v->isNumber() && std::isfinite(v->number) && v->number == std::floor(v->number) && v->number >= 0 &&
                 v->number <= 4294967295.0;
        if (kindOk) fv.colour = static_cast<uint32_t>(v->number);
        break;
    }
    if (!kindOk) {
      error = "field \"" + path + "\": a " + *typeName + " value of the wrong kind";
      return false;
    }
    map.emplace(path, std::move(fv));
  }
  out = std::move(map);
  return true;
}

}  // namespace ulvo::adobe
