/*
 * Finds an export's table row by comparing each name exactly.
 */
#include "export_table.h"

namespace ulvo {

const ExportInfo* findExport(std::string_view name) {
  for (const ExportInfo& info : kExportTable)
    if (name == info.name) return &info;
  return nullptr;
}

}  // namespace ulvo
