// rive::DataConverterGroup: a chain of the file's converters, applied in
// order towards the target and in reverse order towards the source.
#pragma once
#include "rive/data_bind/data_converter.hpp"
#include "rive/generated/data_converter_group_base.hpp"
#include <vector>

namespace rive {
class DataConverterGroupItem;

class DataConverterGroup : public DataConverterGroupBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<DataConverterGroupItem*>& items() const { return m_items; }
  void addItem(DataConverterGroupItem* object) { m_items.push_back(object); }

  DataKind outputKind() const override;
  DataValue* convert(DataValue* input, DataBind* bind) override;
  DataValue* reverseConvert(DataValue* input, DataBind* bind) override;
  bool advance(float elapsedSeconds) override;
  void reset() override;
  void bindFromContext(const DataContext* context, DataBind* bind) override;
  void updateBinds() override;
  void unbind() override;
  Core* clone() const override;

  // Groups inside groups stop at this depth (a group may name itself).
  static constexpr int maxDepth = 8;

 protected:
  void resolveConverters(const File* file, int depth) override;

 private:
  std::vector<DataConverterGroupItem*> m_items;
  // The clone's converters, one per item that names a converter.
  std::vector<std::unique_ptr<DataConverter>> m_converters;
};
}  // namespace rive
