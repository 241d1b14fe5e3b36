// rive::ScriptedDataConverter: a data converter whose conversions a scene
// script computes ("convert" towards the target, "reverseConvert" back). Its
// output may be of any kind the script answers. Every bind converts through
// its own clone, so each bind has its own script instance, made at the
// clone's first bind and run under that bind's data context.
//
// The file format names no script asset for it, so a file's converters stay
// without a script until their host gives them one (scriptAsset); without it
// every value passes through unchanged.
#pragma once
#include "rive/generated/scripted_data_converter_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <memory>
#include <vector>

namespace rive {
class ScriptedDataConverter : public ScriptedDataConverterBase, public AdvancingComponent, public ScriptedObject {
 public:
  ~ScriptedDataConverter() override;
  Core* clone() const override;

  ScriptAsset* scriptAsset() const { return m_script; }
  void scriptAsset(ScriptAsset* script) { m_script = script; }

  DataKind outputKind() const override { return DataKind::any; }
  // The script's answer, or the input itself when the script has no such
  // method (or there is no script instance); an answer of no usable kind
  // leaves the previous output (at first an empty value) standing.
  DataValue* convert(DataValue* input, DataBind* bind) override;
  DataValue* reverseConvert(DataValue* input, DataBind* bind) override;
  // The script's "advance"; while it answers true the bind converts again.
  bool advance(float elapsedSeconds) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;
  void bindFromContext(const DataContext* context, DataBind* bind) override;
  void unbind() override;

  const DataContext* dataContext() const override { return m_context; }
  File* file() const override;
  // An input's bind is one of the converter's inner binds: each clone binds
  // its copy onto its own copy of the input, under its bind's data context.
  bool takeInputBind(DataBind* bind) override;

 protected:
  Core* innerTargetFor(const Core* sourceTarget, DataConverter& clone) const override;

 private:
  DataValue* run(const char* method, DataValue* input);

  ScriptAsset* m_script = nullptr;
  const DataContext* m_context = nullptr;
  std::unique_ptr<DataValue> m_output;
  // Copies of the file's script inputs, which a clone's script sees as its own.
  std::vector<std::unique_ptr<Core>> m_ownInputs;
};
}  // namespace rive
