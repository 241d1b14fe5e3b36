// Scripted data converters on the file's Luau host: a view-model value bound
// through one shows the script's answer in the target, a two-way bind writes
// back through "reverseConvert", and each kind of answer (or the lack of one)
// decides what the converter gives the bind.
#include <gtest/gtest.h>

#include <cstdio>

#include "draw_support.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/converters/scripted_data_converter.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "signing_support.hpp"

namespace rivetest {
namespace {
using Bytes = std::vector<uint8_t>;

enum : uint16_t {
  tScriptedConverter = 629,
  tScriptInputNumber = 611,
  kInputNumber = 243,
  tViewModel = 435,
  tPNumber = 431,
  tPString = 443,
  tBind = 447,
  kVmName = 557,
  kBindKey = 586,
  kBindFlags = 587,
  kBindPath = 588,
  kBindConverter = 660,
  kIsVisible = 41,
};

// Numbers double and take the "offset" input, strings name a colour,
// booleans become words and colours tell whether they are opaque; "mode"
// makes it answer a plain number or fail.
constexpr const char* kConverter = R"(
return function(context)
    return {
        convert = function(self, input)
            if self.mode == 'plain' then return 5 end
            if self.mode == 'fail' then error('cannot convert') end
            local out
            if input:isNumber() then
                out = DataValue.number() out.value = input.value * 2 + (self.offset or 0)
            elseif input:isString() then
                out = DataValue.color() out.value = input.value == 'red' and 0xFFFF0000 or 0xFF0000FF
            elseif input:isBoolean() then
                out = DataValue.string() out.value = input.value and 'yes' or 'no'
            else
                out = DataValue.boolean() out.value = input.alpha == 255
            end
            return out
        end,
        reverseConvert = function(self, input)
            local out = DataValue.number()
            out.value = (input.value - (self.offset or 0)) / 2
            return out
        end,
    }
end
)";

std::string describe(const rive::DataValue* value) {
  if (value == nullptr) return "null";
  char text[64];
  switch (value->kind()) {
    case rive::DataKind::number:
      std::snprintf(text, sizeof text, "number %g", static_cast<const rive::DataValueNumber*>(value)->value);
      return text;
    case rive::DataKind::string:
      return "string " + static_cast<const rive::DataValueString*>(value)->value;
    case rive::DataKind::boolean:
      return static_cast<const rive::DataValueBoolean*>(value)->value ? "boolean true" : "boolean false";
    case rive::DataKind::color:
      std::snprintf(text, sizeof text, "colour %08x", static_cast<const rive::DataValueColor*>(value)->value);
      return text;
    case rive::DataKind::none:
      return "empty";
    default:
      return "other";
  }
}

// A bind of view-model value `property` (0 n, 1 s) onto `key` of artboard
// object `object` (1 node, 2 shape, 3 fill, 4 solid colour), through the
// converter.
struct Bound {
  uint8_t object;
  uint16_t key;
  uint8_t property;
  uint32_t flags;
};
// Node x from n one way and y from n both ways, the solid colour from s.
const std::vector<Bound> kStandardBinds = {{1, kNodeX, 0, 0}, {1, kNodeY, 0, 2}, {4, kColor, 1, 0}};

// The signed script, converter 0 with the input offset = 1, view model
// "main" {n, s}, and an artboard with a node (1) and a shape (2) with a fill
// (3) and its solid colour (4), black.
class ScriptedConverters : public ::testing::Test {
 protected:
  // With `bindOffset` the input "offset" is bound to the view-model value o.
  void load(const char* source = kConverter, const std::vector<Bound>& binds = kStandardBinds,
            bool bindOffset = false) {
    const std::string chunk = rive::compileLuau(source);
    const Bytes body(chunk.begin(), chunk.end());
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "converter").end();
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    w.object(tScriptedConverter).end();
    w.object(tScriptInputNumber).uintProp(kParent, 0).stringProp(kName, "offset").doubleProp(kInputNumber, 1).end();
    if (bindOffset) w.object(tBind).uintProp(kBindKey, kInputNumber).bytesProp(kBindPath, {0, 2}).end();
    w.object(tViewModel).stringProp(kVmName, "main").end();
    w.object(tPNumber).stringProp(kVmName, "n").end();
    w.object(tPString).stringProp(kVmName, "s").end();
    w.object(tPNumber).stringProp(kVmName, "o").end();
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    for (uint8_t object = 1; object <= 4; ++object) {
      switch (object) {
        case 1:
          w.object(tNode).uintProp(kParent, 0).stringProp(kName, "node").end();
          break;
        case 2:
          w.object(tShape).uintProp(kParent, 0).end();
          break;
        case 3:
          w.object(tFill).uintProp(kParent, 2).end();
          break;
        default:
          w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, 0xFF000000).end();
          break;
      }
      for (const Bound& b : binds) {
        if (b.object != object) continue;
        w.object(tBind).uintProp(kBindKey, b.key).bytesProp(kBindPath, {0, b.property}).uintProp(kBindFlags, b.flags);
        w.uintProp(kBindConverter, 0).end();
      }
    }
    outcome = importBytes(w.bytes(), &factory);
    ASSERT_TRUE(outcome.file) << outcome.errors;
    ASSERT_EQ(outcome.file->dataConverters().size(), 1u);
    shared = static_cast<rive::ScriptedDataConverter*>(outcome.file->dataConverters()[0]);
    script = outcome.file->assets().at(0)->as<rive::ScriptAsset>();
    vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
    ASSERT_TRUE(vm);
  }
  // The file names no script for its converter: the host gives it one.
  void bindArtboard(bool withScript = true) {
    if (withScript) shared->scriptAsset(script);
    artboard = outcome.file->artboardDefault();
    artboard->bindViewModelInstance(vm);
    artboard->advance(0.0f);
  }
  rive::ViewModelInstanceNumber* n() const {
    return static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("n"));
  }
  rive::ViewModelInstanceNumber* o() const {
    return static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("o"));
  }
  rive::ViewModelInstanceString* s() const {
    return static_cast<rive::ViewModelInstanceString*>(vm->propertyValue("s"));
  }
  double property(size_t object, uint16_t key) const {
    return rive::CoreSchema::getDoubleProperty(artboard->objects()[object], key);
  }
  uint32_t color() const { return rive::CoreSchema::getColorProperty(artboard->objects()[4], kColor); }
  std::string name() const { return rive::CoreSchema::getStringProperty(artboard->objects()[1], kName); }
  bool visible() const { return rive::CoreSchema::getBoolProperty(artboard->objects()[3], kIsVisible); }
  uint32_t fillRule() const { return rive::CoreSchema::getUintProperty(artboard->objects()[3], kFillRule); }

  rivwriter::AssetSigner signer{5};
  SignerKeyScope keyScope{signer};
  RecordingFactory factory;
  ImportOutcome outcome;
  rive::ScriptedDataConverter* shared = nullptr;
  rive::ScriptAsset* script = nullptr;
  rive::rcp<rive::ViewModelInstance> vm;
  std::unique_ptr<rive::ArtboardInstance> artboard;
};

TEST_F(ScriptedConverters, BoundValuesShowTheScriptsAnswerAndTwoWayBindsWriteBack) {
  ASSERT_NO_FATAL_FAILURE(load());
  n()->propertyValue(3);
  s()->propertyValue("red");
  bindArtboard();
  EXPECT_EQ(property(1, kNodeX), 7.0);
  EXPECT_EQ(property(1, kNodeY), 7.0);
  EXPECT_EQ(color(), 0xFFFF0000u) << "a string answered as a colour";
  s()->propertyValue("blue");
  artboard->advance(0.0f);
  EXPECT_EQ(color(), 0xFF0000FFu);
  // y written by the scene goes back through reverseConvert: (21 - 1) / 2.
  rive::CoreSchema::setDoubleProperty(artboard->objects()[1], kNodeY, 21.0f);
  artboard->advance(0.0f);
  EXPECT_EQ(n()->propertyValue(), 10.0f);
  artboard->advance(0.0f);
  EXPECT_EQ(property(1, kNodeX), 21.0);
  // Each bind converts through its own clone with its own script instance.
  std::vector<uint32_t> instances;
  for (rive::DataBind* bind : artboard->dataBinds()) {
    auto* converter = static_cast<rive::ScriptedDataConverter*>(bind->converter());
    ASSERT_NE(converter, nullptr);
    EXPECT_NE(converter->instanceHandle, 0u);
    for (uint32_t other : instances) EXPECT_NE(converter->instanceHandle, other);
    instances.push_back(converter->instanceHandle);
  }
  EXPECT_EQ(instances.size(), 3u);
  EXPECT_EQ(shared->instanceHandle, 0u) << "the file's converter runs no script";
}

// A bind onto the converter's input follows every bind's clone: each
// clone's script sees the value under its own bind's data context, and a
// change of it converts again.
TEST_F(ScriptedConverters, ABoundInputReachesEveryClonesScript) {
  ASSERT_NO_FATAL_FAILURE(load(kConverter, {{1, kNodeX, 0, 0}, {1, kNodeY, 0, 0}}, true));
  n()->propertyValue(3);
  o()->propertyValue(10);
  bindArtboard();
  EXPECT_EQ(property(1, kNodeX), 16.0);
  EXPECT_EQ(property(1, kNodeY), 16.0);
  o()->propertyValue(20);
  artboard->advance(0.0f);
  EXPECT_EQ(property(1, kNodeX), 26.0);
  EXPECT_EQ(property(1, kNodeY), 26.0);
  // A second instance under another view-model instance sees its own value.
  rive::rcp<rive::ViewModelInstance> other = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  static_cast<rive::ViewModelInstanceNumber*>(other->propertyValue("n"))->propertyValue(1);
  static_cast<rive::ViewModelInstanceNumber*>(other->propertyValue("o"))->propertyValue(-4);
  std::unique_ptr<rive::ArtboardInstance> second = outcome.file->artboardDefault();
  second->bindViewModelInstance(other);
  second->advance(0.0f);
  EXPECT_EQ(rive::CoreSchema::getDoubleProperty(second->objects()[1], kNodeX), -2.0);
  artboard->advance(0.0f);
  EXPECT_EQ(property(1, kNodeX), 26.0);
}

TEST_F(ScriptedConverters, WithoutAScriptValuesPassThrough) {
  ASSERT_NO_FATAL_FAILURE(load());
  n()->propertyValue(3);
  s()->propertyValue("red");
  bindArtboard(false);
  EXPECT_EQ(property(1, kNodeX), 3.0);
  EXPECT_EQ(color(), 0xFF000000u) << "a string writes nothing into a colour";
}

// One clone's answers in order, so that "previous" is the row before's.
TEST_F(ScriptedConverters, EachAnswerDecidesWhatTheBindGets) {
  ASSERT_NO_FATAL_FAILURE(load());
  shared->scriptAsset(script);
  std::unique_ptr<rive::DataConverter> made = shared->instanceFor(outcome.file.get());
  auto* converter = static_cast<rive::ScriptedDataConverter*>(made.get());
  rive::DataContext context(vm);
  converter->bindFromContext(&context, nullptr);
  ASSERT_NE(converter->instanceHandle, 0u);
  rive::ScriptBackend* backend = converter->backend;
  struct Case {
    const char* name;
    const char* mode;
    bool reverse;
    std::unique_ptr<rive::DataValue> input;
    const char* gives;  // "input" when the input itself passes on
  };
  Case cases[] = {
      {"an answer of another type, before any other", "plain", false, std::make_unique<rive::DataValueNumber>(1),
       "empty"},
      {"a number", "", false, std::make_unique<rive::DataValueNumber>(1), "number 3"},
      {"an answer of another type keeps the previous", "plain", false, std::make_unique<rive::DataValueNumber>(9),
       "number 3"},
      {"a failing script keeps the previous", "fail", false, std::make_unique<rive::DataValueNumber>(9), "number 3"},
      {"a list is not handed over", "", false, std::make_unique<rive::DataValueList>(), "number 3"},
      {"an enum is not handed over", "", false, std::make_unique<rive::DataValueEnum>(2), "number 3"},
      {"a string answered as a colour", "", false, std::make_unique<rive::DataValueString>("red"), "colour ffff0000"},
      {"a boolean answered as a string", "", false, std::make_unique<rive::DataValueBoolean>(true), "string yes"},
      {"a colour answered as a boolean", "", false, std::make_unique<rive::DataValueColor>(0xFF123456), "boolean true"},
      {"reverseConvert", "", true, std::make_unique<rive::DataValueNumber>(9), "number 4"},
      {"reverseConvert that is not a function", "shadowed", true, std::make_unique<rive::DataValueNumber>(9), "input"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->setInputString(converter->instanceHandle, "mode", c.mode);
    // A field of the instance's own hides its method.
    if (std::string(c.mode) == "shadowed") backend->setInputNumber(converter->instanceHandle, "reverseConvert", 5);
    testing::internal::CaptureStderr();
    rive::DataValue* given =
        c.reverse ? converter->reverseConvert(c.input.get(), nullptr) : converter->convert(c.input.get(), nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    if (std::string(c.gives) == "input") {
      EXPECT_EQ(given, c.input.get());
    } else {
      EXPECT_NE(given, c.input.get());
      EXPECT_EQ(describe(given), c.gives);
    }
    EXPECT_EQ(errors.find("cannot convert") != std::string::npos, std::string(c.mode) == "fail") << errors;
  }
  converter->unbind();
  EXPECT_EQ(converter->dataContext(), nullptr);
}
// An answer of any kind lands in the field type that holds its kind, and
// writes nothing elsewhere.
TEST_F(ScriptedConverters, AnAnswerGoesIntoTheFieldTypeOfItsKind) {
  ASSERT_NO_FATAL_FAILURE(
      load(R"(
return function(context)
    return {
        convert = function(self, input)
            local out
            if input.value == 1 then out = DataValue.number() out.value = 2.6
            elseif input.value == 2 then out = DataValue.string() out.value = 'four'
            elseif input.value == 3 then out = DataValue.boolean() out.value = false
            elseif input.value == 4 then out = DataValue.color() out.value = 0xFF00FF00
            end
            return out
        end,
    }
end
)",
           {{1, kNodeX, 0, 0}, {1, kName, 0, 0}, {3, kIsVisible, 0, 0}, {3, kFillRule, 0, 0}, {4, kColor, 0, 0}}));
  bindArtboard();
  struct Case {
    float n;
    double x;
    const char* name;
    bool visible;
    uint32_t color;
    uint32_t fillRule;
  } cases[] = {
      {1, 2.6f, "node", true, 0xFF000000, 3},  // an unsigned key takes the rounded number
      {2, 2.6f, "four", true, 0xFF000000, 3},
      {3, 2.6f, "four", false, 0xFF000000, 3},
      {4, 2.6f, "four", false, 0xFF00FF00, 3},
      {5, 2.6f, "four", false, 0xFF00FF00, 3},  // no answer: the previous one stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    n()->propertyValue(c.n);
    artboard->advance(0.0f);
    EXPECT_EQ(property(1, kNodeX), c.x);
    EXPECT_EQ(name(), c.name);
    EXPECT_EQ(visible(), c.visible);
    EXPECT_EQ(color(), c.color);
    EXPECT_EQ(fillRule(), c.fillRule);
  }
}
// The script's advance steps with the artboard; while it answers true the
// bind converts again that frame.
TEST_F(ScriptedConverters, WhileTheScriptAdvancesTheBindConvertsAgain) {
  ASSERT_NO_FATAL_FAILURE(load(R"(
return function(context)
    return {
        t = 0,
        advance = function(self, seconds) self.t = self.t + seconds return self.t < 2 end,
        convert = function(self, input)
            local out = DataValue.number() out.value = input.value + self.t
            return out
        end,
    }
end
)",
                               {{1, kNodeX, 0, 0}}));
  bindArtboard();
  EXPECT_EQ(property(1, kNodeX), 0.0);
  const float steps[] = {0.5f, 1.0f, 1.0f};
  const double shown[] = {0.5, 1.5, 1.5};  // the third step answers false
  for (size_t i = 0; i < 3; ++i) {
    artboard->advance(steps[i]);
    EXPECT_EQ(property(1, kNodeX), shown[i]) << i;
  }
}
}  // namespace
}  // namespace rivetest
