// Scripted data converters: each bind's clone makes its own script instance
// at its first bind and asks the script for every conversion.
#include "rive/data_bind/converters/scripted_data_converter.hpp"

#include "rive/assets/script_asset.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {
// Converts bound values by calling a script in both directions: convert and reverseConvert go
// through run, which passes the value to the backend and wraps the answer in m_output. Without a
// ready backend and an instance handle, values pass through unchanged.
ScriptedDataConverter::~ScriptedDataConverter() = default;

Core* ScriptedDataConverter::clone() const {
  auto* copy = static_cast<ScriptedDataConverter*>(ScriptedDataConverterBase::clone());
  // The copy points at the same script asset but gets input objects of its own, kept in
  // m_ownInputs.
  copy->m_script = m_script;
  copy->copyScriptInputs(*this, copy->m_ownInputs);
  return copy;
}

bool ScriptedDataConverter::takeInputBind(DataBind* bind) {
  addInnerBind(bind);
  return true;
}

// Matches targets by position: a bind on inputs[1] moves to copies[1]. When the counts differ or
// the target is no input, the base class decides.
Core* ScriptedDataConverter::innerTargetFor(const Core* sourceTarget, DataConverter& clone) const {
  // The clone's inputs are copies of these, in the same order.
  const std::vector<Core*>& inputs = scriptInputs();
  const std::vector<Core*>& copies = static_cast<ScriptedDataConverter&>(clone).scriptInputs();
  if (inputs.size() == copies.size())
    for (size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i] == sourceTarget) return copies[i];
  return DataConverter::innerTargetFor(sourceTarget, clone);
}

File* ScriptedDataConverter::file() const { return m_script != nullptr ? m_script->document() : nullptr; }

void ScriptedDataConverter::bindFromContext(const DataContext* context, DataBind* bind) {
  DataConverter::bindFromContext(context, bind);
  // Stored before bindOnce, so the context is already in place when the script is bound.
  m_context = context;
  bindOnce(m_script);
}

void ScriptedDataConverter::unbind() {
  DataConverter::unbind();
  m_context = nullptr;
}

// Returns either the caller's input or m_output. The converter owns m_output and a later answer
// may replace it, so use the result before the next conversion.
DataValue* ScriptedDataConverter::run(const char* method, DataValue* input) {
  if (input == nullptr || backend == nullptr || instanceHandle == 0 || !backend->isReady()) return input;
  ConvertedValue answer;
  if (!backend->dataConvert(this, instanceHandle, method, input, &answer)) return input;
  switch (answer.kind) {
    case ConvertedValue::kNumber:
      m_output = std::make_unique<DataValueNumber>(answer.number);
      break;
    case ConvertedValue::kString:
      m_output = std::make_unique<DataValueString>(std::move(answer.string));
      break;
    case ConvertedValue::kBoolean:
      m_output = std::make_unique<DataValueBoolean>(answer.boolean != 0);
      break;
    case ConvertedValue::kColor:
      m_output = std::make_unique<DataValueColor>(answer.color);
      break;
    default:
      // An empty value moves nothing into the target.
      if (m_output == nullptr) m_output = std::make_unique<DataValue>();
      break;
  }
  return m_output.get();
}

DataValue* ScriptedDataConverter::convert(DataValue* input, DataBind*) { return run("convert", input); }

DataValue* ScriptedDataConverter::reverseConvert(DataValue* input, DataBind*) { return run("reverseConvert", input); }

bool ScriptedDataConverter::advance(float elapsedSeconds) {
  // The handler bit is tested first, so a script without that handler is not called on every
  // advance.
  if (backend == nullptr || instanceHandle == 0 || (handlers & kAdvanceBit) == 0 || !backend->isReady()) return false;
  return backend->advance(this, instanceHandle, elapsedSeconds);
}

bool ScriptedDataConverter::advanceComponent(float elapsedSeconds, int) { return advance(elapsedSeconds); }
}  // namespace rive
