// A scripted data converter served by a script module: the file's script
// goes to the module, each bind's clone makes its own instance there, and
// what the module answers through convert_result reaches the bind's target
// and, through "reverseConvert", its source.
#include "vm_support.h"

#include "rive/assets/script_asset.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/converters/scripted_data_converter.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/file.hpp"
#include "rive/scripting/script_module_host.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

using namespace vmtest;

namespace {
// Instances count up from 7. "convert" doubles a number and adds one,
// "reverseConvert" takes it back; any other input answers that there is no
// such method.
const std::string kConverterModule =
    module(std::string(kMalloc) + R"(
 (global $next (mut i32) (i32.const 7))
 (func (export "host_register_module") (param i32 i32 i32 i32))
 (func (export "host_require") (param i32 i32) (result i32) i32.const 0)
 (func (export "host_tostring") (param i32 i32) (result i32) i32.const 0)
 (func (export "host_ref") (param i32) (result i32) i32.const 42)
 (func (export "host_settop") (param i32 i32))
 (func (export "host_obj_instantiate") (param i32 i32 i32) (result i32)
   (global.set $next (i32.add (global.get $next) (i32.const 1)))
   (i32.sub (global.get $next) (i32.const 1)))
 (func (export "host_obj_context") (param i32) (result i32) i32.const 0)
 (func (export "host_obj_data_convert") (param i32 i32 i32 i32) (result i32) (local f32)
   (if (i32.ne (i32.load (local.get 3)) (i32.const 1)) (then (return (i32.const 0))))
   (local.set 4 (f32.load offset=4 (local.get 3)))
   (if (i32.eq (i32.load8_u (local.get 2)) (i32.const 114))
     (then (local.set 4 (f32.div (f32.sub (local.get 4) (f32.const 1)) (f32.const 2))))
     (else (local.set 4 (f32.add (f32.mul (local.get 4) (f32.const 2)) (f32.const 1)))))
   (call $result (i32.const 1) (local.get 4) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0))
   (i32.const 1)))",
           R"( (import "rive_data_v1" "convert_result" (func $result (param i32 f32 i32 i32 i32 i32))))");

enum : uint16_t { kNodeX = 13, kNodeY = 14 };

// The module and its script, converter 0, view model "main" {n} and an
// artboard whose node (1) binds x to n one way and y to n both ways, both
// through the converter.
rive::rcp<rive::File> converterFile() {
  registerTestNatives();
  rivwriter::Writer w;
  w.object(23).end();
  const std::vector<uint8_t> bytes = wamr_test::wat(kConverterModule);
  std::vector<uint8_t> contents(bytes.size() + 1, 0x00);  // a flag byte: no signature
  std::copy(bytes.begin(), bytes.end(), contents.begin() + 1);
  w.object(1071).stringProp(203, "m").end();
  w.object(106).bytesProp(212, contents).end();
  w.object(529).stringProp(203, "converter").end();
  w.object(106).bytesProp(212, {0x00, 1, 2, 3}).end();
  w.object(629).end();
  w.object(435).stringProp(557, "main").end();
  w.object(431).stringProp(557, "n").end();
  w.object(1).stringProp(4, "board").doubleProp(7, 8).doubleProp(8, 8).end();
  w.object(2).uintProp(5, 0).end();
  for (auto [key, flags] : {std::pair<uint16_t, uint32_t>{kNodeX, 0}, {kNodeY, 2}})
    w.object(447).uintProp(586, key).bytesProp(588, {0, 0}).uintProp(587, flags).uintProp(660, 0).end();
  static rivetest::RecordingFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

class ConverterModules : public testing::Test {
 protected:
  void SetUp() override { rive::setScriptModuleHost(rive::wasmScriptModuleHost()); }
  void TearDown() override { rive::setScriptModuleHost(nullptr); }
};

TEST_F(ConverterModules, BindsConvertThroughTheModuleBothWays) {
  rive::rcp<rive::File> file = converterFile();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->scriptModules().size(), 1u);
  ASSERT_EQ(file->dataConverters().size(), 1u);
  auto* shared = static_cast<rive::ScriptedDataConverter*>(file->dataConverters()[0]);
  shared->scriptAsset(file->assets().at(1)->as<rive::ScriptAsset>());
  rive::rcp<rive::ViewModelInstance> vm = file->createViewModelInstance(file->viewModelAt(0));
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("n"));
  n->propertyValue(3);
  std::unique_ptr<rive::ArtboardInstance> artboard = file->artboardDefault();
  artboard->bindViewModelInstance(vm);
  artboard->advance(0.0f);
  rive::Core* node = artboard->objects()[1];
  EXPECT_EQ(rive::CoreSchema::getDoubleProperty(node, kNodeX), 7.0f);
  EXPECT_EQ(rive::CoreSchema::getDoubleProperty(node, kNodeY), 7.0f);
  rive::CoreSchema::setDoubleProperty(node, kNodeY, 21.0f);
  artboard->advance(0.0f);
  EXPECT_EQ(n->propertyValue(), 10.0f);
  artboard->advance(0.0f);
  EXPECT_EQ(rive::CoreSchema::getDoubleProperty(node, kNodeX), 21.0f);

  std::vector<uint32_t> instances;
  for (rive::DataBind* bind : artboard->dataBinds()) {
    auto* converter = static_cast<rive::ScriptedDataConverter*>(bind->converter());
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->backend, file->scriptModules()[0].get());
    instances.push_back(converter->instanceHandle);
  }
  EXPECT_EQ(instances, (std::vector<uint32_t>{7, 8}));
  // A value the module does not take passes on unchanged.
  auto* converter = static_cast<rive::ScriptedDataConverter*>(artboard->dataBinds()[0]->converter());
  rive::DataValueString text("abc");
  EXPECT_EQ(converter->convert(&text, nullptr), &text);
}
}  // namespace
