// rive::ModuleDetails: one Luau script as the host loads it: a module name and
// its compiled chunk. Script assets implement it; BytecodeModule is the plain
// form for callers that hold a name and bytes (or source) of their own.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "rive/span.hpp"

namespace rive {
class ModuleDetails {
 public:
  virtual ~ModuleDetails() = default;
  virtual std::string moduleName() const = 0;
  virtual void setGeneratorRef(uint32_t /*ref*/) {}
  virtual Span<const uint8_t> bytecode() const { return {}; }
  // A scripted-object script returns its generator; a module returns its value.
  virtual bool isScriptedObjectScript() const = 0;
  virtual bool mayRun() const { return false; }

  // Modules it required that had not run yet.
  std::set<std::string> missingNames;
};

class BytecodeModule : public ModuleDetails {
 public:
  BytecodeModule(std::string name, std::string bytecode, bool scriptedObject, bool mayRun = true)
      : m_name(std::move(name)), m_bytecode(std::move(bytecode)), m_scriptedObject(scriptedObject), m_mayRun(mayRun) {}
  // Compiles source text; a syntax error becomes a chunk whose load reports it.
  static BytecodeModule fromSource(std::string name, std::string_view source, bool scriptedObject);

  std::string moduleName() const override { return m_name; }
  void setGeneratorRef(uint32_t ref) override { m_generatorRef = ref; }
  Span<const uint8_t> bytecode() const override {
    return {reinterpret_cast<const uint8_t*>(m_bytecode.data()), m_bytecode.size()};
  }
  bool isScriptedObjectScript() const override { return m_scriptedObject; }
  bool mayRun() const override { return m_mayRun; }
  uint32_t generatorRef() const { return m_generatorRef; }

 private:
  std::string m_name;
  std::string m_bytecode;
  bool m_scriptedObject;
  bool m_mayRun;
  uint32_t m_generatorRef = 0;
};

// Compiles Luau source text into a chunk (an error chunk on a syntax error).
std::string compileLuau(std::string_view source);
}  // namespace rive
