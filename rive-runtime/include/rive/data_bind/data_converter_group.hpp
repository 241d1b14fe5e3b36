// rive::DataConverterGroup: A chain of converters.
#pragma once
#include "rive/generated/data_converter_group_base.hpp"
#include <vector>

namespace rive {
class DataConverterGroupItem;

class DataConverterGroup : public DataConverterGroupBase {
public:
    StatusCode import(ImportStack& importStack) override;
    const std::vector<DataConverterGroupItem*>& items() const { return m_items; }
    void addItem(DataConverterGroupItem* object) { m_items.push_back(object); }

private:
    std::vector<DataConverterGroupItem*> m_items;
};
} // namespace rive
