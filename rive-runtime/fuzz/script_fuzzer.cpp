// Random Luau sources compiled and run inside the script host's sandbox, under
// its time and memory limits: as a module, then, when it returns a generator,
// as a scripted object's instance with a few calls. Nothing may crash, hang or
// leak; script errors are the expected outcome of most inputs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/logging_scripting_context.hpp"
#include "rive/scripting/module_details.hpp"
#include "rive/scripting/scripting_vm.hpp"

namespace {
constexpr size_t kMemoryLimit = size_t(32) << 20;
constexpr int32_t kTimeLimitMs = 20;

class Object : public rive::ScriptedObject {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto context =
      std::make_unique<rive::LoggingScriptingContext>(nullptr, [](rive::ScriptingLogLevel, const char*, size_t) {});
  context->setTimeLimitMs(kTimeLimitMs);
  rive::rcp<rive::ScriptingVM> vm(new rive::ScriptingVM(std::move(context), kMemoryLimit));
  if (!vm->isReady()) return 0;

  rive::BytecodeModule script =
      rive::BytecodeModule::fromSource("fuzz", std::string_view(reinterpret_cast<const char*>(data), size), true);
  vm->registerScript(&script);
  vm->loadScriptModules();
  const uint32_t generator = vm->generatorRef(script.generatorRef());
  if (generator == 0) return 0;

  Object object;
  uint32_t contextHandle = 0;
  rive::ScriptedContext* scripted = nullptr;
  const uint32_t instance = vm->instantiate(generator, &object, &contextHandle, &scripted);
  if (instance == 0) return 0;
  object.backend = vm.get();
  object.instanceHandle = instance;
  object.contextHandle = contextHandle;
  object.scriptedContext = scripted;
  vm->addObject(&object);

  vm->init(&object, instance, contextHandle);
  const float args[3] = {0.5f, 1, 2};
  float out = 0, width = 10, height = 10;
  for (int frame = 0; frame < 3; ++frame) {
    vm->advance(&object, instance, 1.0f / 60);
    vm->update(&object, instance);
    vm->numberMethod(&object, instance, "transformValue", args, 3, &out);
    vm->booleanMethod(&object, instance, "evaluate");
    vm->trigger(&object, instance, "fire");
    vm->layoutMeasure(&object, instance, &width, &height);
    vm->layoutResize(&object, instance, width, height);
    vm->setInputNumber(instance, "value", float(frame));
    vm->setInputString(instance, "text", "fuzz");
  }
  vm->transitionManagesTo(instance);
  return 0;
}
