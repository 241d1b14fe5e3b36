/*
 * Runs Luau text for tests and collects what it logs. The constructor gives the context a callback
 * that appends to a shared list, and errors, prints and expectPrinted read their results from that
 * list. One path, run, compiles and evaluates a chunk and puts the stack back; the other,
 * instantiate, loads a generator script and binds the object to its instance.
 */
#include "script_support.hpp"

#include "lua.h"

namespace rive::test {
ScriptHost::ScriptHost(size_t memoryLimit, int32_t timeLimitMs, Factory* factory) {
  // The callback holds its own shared_ptr to the list, so it needs neither this nor the host to
  // stay alive.
  auto log = m_log;
  auto makeContext = makeLoggingContextFactory([log](ScriptingLogLevel level, const char* text, size_t length) {
    log->push_back({level, std::string(text, length)});
  });
  auto context = makeContext(factory);
  static_cast<CPPRuntimeScriptingContext*>(context.get())->setTimeLimitMs(timeLimitMs);
  m_vm = rcp<ScriptingVM>(new ScriptingVM(std::move(context), memoryLimit));
}

std::vector<std::string> ScriptHost::errors() const {
  std::vector<std::string> out;
  for (const LogLine& line : *m_log) {
    if (line.level == ScriptingLogLevel::kError) out.push_back(line.text);
  }
  return out;
}

std::vector<std::string> ScriptHost::prints() const {
  std::vector<std::string> out;
  for (const LogLine& line : *m_log) {
    if (line.level == ScriptingLogLevel::kPrint) out.push_back(line.text);
  }
  return out;
}

bool ScriptHost::run(const std::string& source, const char* name) {
  const std::string chunk = compileLuau(source);
  lua_State* L = m_vm->state();
  const int top = lua_gettop(L);
  const bool ran = m_vm->evaluateModule(name, {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, name);
  lua_settop(L, top);
  return ran;
}

uint32_t ScriptHost::instantiate(const std::string& source, ScriptedObject* object) {
  auto module = std::make_unique<BytecodeModule>(
      BytecodeModule::fromSource("object" + std::to_string(m_sources.size()), source, true));
  m_vm->registerScript(module.get());
  m_vm->loadScriptModules();
  const uint32_t generator = m_vm->generatorRef(module->generatorRef());
  // The VM was given a raw pointer, so the module is kept even when it yielded no generator. The
  // growing count also makes the next name new: object0, then object1.
  m_sources.push_back(std::move(module));
  if (generator == 0) return 0;
  uint32_t contextHandle = 0;
  ScriptedContext* context = nullptr;
  const uint32_t instance = m_vm->instantiate(generator, object, &contextHandle, &context);
  if (instance != 0 && object != nullptr) {
    object->backend = m_vm.get();
    object->instanceHandle = instance;
    object->contextHandle = contextHandle;
    object->scriptedContext = context;
    m_vm->addObject(object);
  }
  return instance;
}
void expectPrinted(const char* prelude, const PrintCase* begin, const PrintCase* end, Factory* factory) {
  for (const PrintCase* c = begin; c != end; ++c) {
    ScriptHost host(ScriptingVM::kDefaultMemoryLimit, 200, factory);
    host.run(std::string(prelude) + "print(" + c->expression + ") return {}");
    if (!host.prints().empty()) {
      EXPECT_EQ(host.prints()[0], c->printed) << c->expression;
      continue;
    }
    ASSERT_EQ(host.errors().size(), 1u) << c->expression;
    const std::string error = host.errors()[0];
    // For "test:1: boom" the colon is at 6 and the text from 8 on is "boom"; without a position
    // the whole error is compared.
    const size_t colon = error.find(": ");  // after "test:LINE"
    EXPECT_EQ(error.substr(colon == std::string::npos ? 0 : colon + 2), c->printed) << c->expression;
  }
}
}  // namespace rive::test
