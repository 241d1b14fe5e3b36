// rive::ImportStack: the importers open while a file is read, the latest per
// stack type and all of them in push order. An importer is resolved when an
// importer of its stack type replaces it, or when the file ends.
#pragma once
#include "rive/status_code.hpp"
#include <cstdint>
#include <memory>
#include <vector>

namespace rive {
class Core;

class ImportStackObject {
 public:
  virtual ~ImportStackObject() = default;
  virtual StatusCode resolve() { return StatusCode::Ok; }
  // Offered an object that could not be read; true takes it.
  virtual bool readNullObject() { return false; }
};

class ImportStack {
 public:
  ImportStack(uint32_t majorVersion = 7, uint32_t minorVersion = 0)
      : m_majorVersion(majorVersion), m_minorVersion(minorVersion) {}
  ~ImportStack();

  template <typename T>
  T* latest(uint16_t stackType) const {
    return stackType < m_latests.size() ? static_cast<T*>(m_latests[stackType].get()) : nullptr;
  }
  // Makes `object` (may be null) the latest of its stack type, resolving
  // the one it replaces.
  StatusCode makeLatest(uint16_t stackType, std::unique_ptr<ImportStackObject> object);
  // Resolves every importer, newest first; stops at the first failure.
  StatusCode resolve();
  // Offers an unread object to the importers, newest first.
  bool readNullObject();
  // Joins a script input to its scripted object (see File::import).
  bool attachScriptInput(Core* input);

  uint32_t majorVersion() const { return m_majorVersion; }
  uint32_t minorVersion() const { return m_minorVersion; }
  uint64_t misplacedScriptInputs() const { return m_misplacedScriptInputs; }

 private:
  // Indexed by stack type (type keys are small), grown on demand.
  std::vector<std::unique_ptr<ImportStackObject>> m_latests;
  std::vector<ImportStackObject*> m_lastAdded;
  uint32_t m_majorVersion;
  uint32_t m_minorVersion;
  uint64_t m_misplacedScriptInputs = 0;
};
}  // namespace rive
