// A Luau host for tests: a VM over the logging context whose lines land in a
// list, and helpers that run snippets and instantiate scripted objects.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rive/audio/audio_engine.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/logging_scripting_context.hpp"
#include "rive/scripting/module_details.hpp"
#include "rive/scripting/scripted_context.hpp"
#include "rive/scripting/scripting_vm.hpp"

namespace rive::test {
struct LogLine {
  ScriptingLogLevel level;
  std::string text;
};

class TestScriptedObject : public ScriptedObject {
 public:
  void markNeedsUpdate() override { ++updateRequests; }
  int updateRequests = 0;
};

// A scripted object of `file` (not owned), in no data context until given
// one, playing its sounds on `engine` when there is one.
class FileOwner : public TestScriptedObject {
 public:
  explicit FileOwner(File* file) : m_file(file) {}
  File* file() const override { return m_file; }
  const DataContext* dataContext() const override { return m_data.get(); }
  AudioEngine* audioEngine() const override { return engine.get(); }
  rcp<AudioEngine> engine;

  // A data context over `instance`, inside one over `parent` when that is given.
  void setDataContext(rcp<ViewModelInstance> instance, rcp<ViewModelInstance> parent = nullptr) {
    m_data = nullptr;
    m_root = parent != nullptr ? std::make_unique<DataContext>(std::move(parent)) : nullptr;
    m_data = std::make_unique<DataContext>(std::move(instance), m_root.get());
  }

 private:
  File* m_file;
  std::unique_ptr<DataContext> m_root, m_data;
};

class ScriptHost {
 public:
  explicit ScriptHost(size_t memoryLimit = ScriptingVM::kDefaultMemoryLimit, int32_t timeLimitMs = 200,
                      Factory* factory = nullptr);

  ScriptingVM& vm() { return *m_vm; }
  rcp<ScriptingVM> vmRef() { return m_vm; }
  CPPRuntimeScriptingContext& context() { return *static_cast<CPPRuntimeScriptingContext*>(m_vm->context()); }
  std::vector<LogLine>& log() { return *m_log; }
  // The error lines, in order.
  std::vector<std::string> errors() const;
  std::vector<std::string> prints() const;
  // The last print, else the last error, else nothing.
  std::string lastPrint() const {
    const std::vector<std::string> printed = prints();
    if (!printed.empty()) return printed.back();
    const std::vector<std::string> failed = errors();
    return failed.empty() ? "" : failed.back();
  }

  // Runs source as a chunk named "test"; true when it ran and returned a value.
  bool run(const std::string& source, const char* name = "test");
  // Runs a generator script and instantiates it for `object` (and binds it).
  uint32_t instantiate(const std::string& source, ScriptedObject* object);

 private:
  std::shared_ptr<std::vector<LogLine>> m_log = std::make_shared<std::vector<LogLine>>();
  rcp<ScriptingVM> m_vm;
  std::vector<std::unique_ptr<BytecodeModule>> m_sources;
};
// One Luau expression and what `print` shows for it, or, when it raises, the
// error's text after its position.
struct PrintCase {
  const char* expression;
  const char* printed;
};

// Luau: errorsOf(list of functions) runs each one and joins their error
// messages (after the position) with "|".
inline constexpr const char* kErrorsOfPrelude = R"(
local function errorsOf(list)
    local out = {}
    for _, f in ipairs(list) do
        local _, message = pcall(f)
        out[#out + 1] = string.match(tostring(message), ':%d+: (.*)$') or tostring(message)
    end
    return table.concat(out, '|')
end
)";

// Luau: show(f) calls f and joins its results with spaces, or gives the
// error's message after its position.
inline constexpr const char* kShowPrelude = R"(
local function show(f)
    local results = table.pack(pcall(f))
    if not results[1] then return string.match(tostring(results[2]), ':%d+: (.*)$') or tostring(results[2]) end
    local out = {}
    for i = 2, results.n do out[#out + 1] = tostring(results[i]) end
    return table.concat(out, ' ')
end
)";

// Runs each case in a fresh host (over `factory`) after the prelude's helpers.
void expectPrinted(const char* prelude, const PrintCase* begin, const PrintCase* end, Factory* factory = nullptr);
}  // namespace rive::test
