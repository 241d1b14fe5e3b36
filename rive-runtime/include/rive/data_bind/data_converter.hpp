// rive::DataConverter: a converter between a data bind's source and target.
// The file's converters are shared; every bind converts through its own
// clone, so that converters with state (interpolation, trigger counts) keep
// it per bind. Binds that target a converter's properties (its inner binds)
// are cloned with it and bound to the same context.
#pragma once
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/generated/data_converter_base.hpp"
#include <memory>
#include <vector>

namespace rive {
class DataBind;
class DataContext;
class File;

class DataConverter : public DataConverterBase {
 public:
  ~DataConverter() override;
  StatusCode import(ImportStack& importStack) override;

  // The kind `convert` gives; `input` when it is the kind of its input.
  virtual DataKind outputKind() const { return DataKind::input; }
  // Converts towards the target. The result is the input itself or a value
  // the converter owns, valid until its next conversion.
  virtual DataValue* convert(DataValue* input, DataBind* bind);
  // Converts towards the source; the default gives the input back.
  virtual DataValue* reverseConvert(DataValue* input, DataBind* bind);
  // Steps time-driven conversions; true while the output still moves.
  virtual bool advance(float elapsedSeconds);
  // Forgets what the converter learnt from earlier conversions.
  virtual void reset() {}

  // A clone for one bind, with its inner binds cloned onto the clone and
  // its references to other converters of the file resolved.
  std::unique_ptr<DataConverter> instanceFor(const File* file, int depth = 0) const;
  // Binds, updates and unbinds the inner binds (and those of the
  // converters it holds).
  virtual void bindFromContext(const DataContext* context, DataBind* bind);
  virtual void updateBinds();
  virtual void unbind();

  // Binds that target this converter or its parts, as read from the file.
  void addInnerBind(DataBind* bind) { m_innerBinds.push_back(bind); }
  const std::vector<DataBind*>& innerBinds() const { return m_innerBinds; }

 protected:
  // Where a clone's inner bind lands: the clone itself unless the source
  // bind targets a part of the converter (a template argument).
  virtual Core* innerTargetFor(const Core* sourceTarget, DataConverter& clone) const;
  // Resolves the clone's own references to other converters.
  virtual void resolveConverters(const File*, int /*depth*/) {}

  DataBind* m_bind = nullptr;

 private:
  std::vector<DataBind*> m_innerBinds;
  std::vector<std::unique_ptr<DataBind>> m_ownedInnerBinds;
};
}  // namespace rive
