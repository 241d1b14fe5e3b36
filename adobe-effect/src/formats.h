// The plug-in's documents: the template reference ("ulvo-adobe-template/1"),
// the side file ("ulvoscene-bindings/1") and the field values
// ("ulvo-adobe-fields/1"), with the lists derived from a side file.
// Readers return false with one English sentence and leave their output as it was.
#pragma once

#include "json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct TemplateRef {
  std::string path;  // empty: no template chosen
  std::string sha256;
  std::string sidecarSha256;
  int64_t pickedAt = 0;  // ms since 1970-01-01 UTC
};

struct TemplateField {
  std::string name;  // the field's path
  std::string type;
  std::vector<std::string> options;
  bool hasDefault = false;
  std::string defaultText;
};

struct StateMachineInput {
  std::string name;
  std::string type;
};

struct StateMachineInfo {
  std::string name;
  bool isDefault = false;
  std::vector<StateMachineInput> inputs;
};

struct TextSqueezeEntry {
  std::string text;
  float minScale = 1.0f;
};

struct TemplateBindings {
  std::string artboard;
  std::string viewModel;
  std::vector<TemplateField> fields;
  std::vector<std::string> triggers;
  std::vector<StateMachineInfo> stateMachines;
  std::vector<std::string> timelines;
  std::vector<TextSqueezeEntry> textSqueezes;
  std::vector<std::string> operatorHidden;
  bool hasSize = false;
  double width = 0, height = 0;
  bool hasPortraitArtboard = false;
  int32_t portraitArtboard = -1;
  bool hasPortraitSize = false;
  double portraitWidth = 0, portraitHeight = 0;
};

enum FieldType : int32_t {
  FieldString = 0,
  FieldNumber = 1,
  FieldBoolean = 2,
  FieldColor = 3,
  FieldEnum = 4,
  FieldImage = 5
};

struct FieldValue {
  FieldType type = FieldString;
  std::string text;  // string, enum option, picture path
  double number = 0;
  bool flag = false;
  uint32_t colour = 0;  // 0xAARRGGBB
};

using FieldValues = std::map<std::string, FieldValue>;

struct TriggerMenuItem {
  std::string name;
  bool keyable = true;
};

bool ReadTemplateFile(const std::string& text, TemplateRef& out, std::string& error);
std::string WriteTemplateFile(const TemplateRef& ref);
std::string SideFilePath(const std::string& scenePath);
bool ReadBindings(const std::string& text, TemplateBindings& out, std::string& error);
const TemplateField* FindField(const TemplateBindings& bindings, const std::string& path);
std::vector<std::string> ValueFieldNames(const TemplateBindings& bindings);
std::vector<std::string> TriggerNames(const TemplateBindings& bindings);
std::string InTrigger(const TemplateBindings& bindings);
std::string OutTrigger(const TemplateBindings& bindings);
std::vector<TriggerMenuItem> TriggerMenuItems(const TemplateBindings& bindings);
std::string WriteFieldValues(const FieldValues& values);
bool ReadFieldValues(const std::string& text, FieldValues& out, std::string& error);
const char* FieldTypeName(FieldType type);
std::optional<FieldType> FieldTypeFromName(const std::string& name);
std::string JsonValueText(const JsonValue& value);

}  // namespace ulvo::adobe
