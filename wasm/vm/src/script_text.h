// The record of a "rive_text_v1" text handle (handle kind text): a script
// text and the flat line, run and glyph cells that the module reads, with the
// font handles the run cells name.
#pragma once

#include "rive/text/script_text.hpp"

#include <unordered_map>
#include <vector>

namespace rive {

class WasmScriptingVM;

struct HostText {
  rcp<ScriptText> text = make_rcp<ScriptText>();

  // Out-of-range values of the 10 cells of a layout record are ignored.
  void applyLayout(const uint32_t cells[10]);
  // Rebuilds the cells when the text changed since the last shaping; font
  // handles of fonts still in use are kept.
  void shape(WasmScriptingVM& vm);
  // Releases the font handles the cells hold.
  void releaseFontHandles(WasmScriptingVM& vm);
  const std::vector<uint32_t>& lineCells() const { return m_lineCells; }
  const std::vector<uint32_t>& runCells() const { return m_runCells; }
  const std::vector<uint32_t>& glyphCells() const { return m_glyphCells; }

 private:
  int64_t m_shapedAt = -1;
  std::vector<uint32_t> m_lineCells, m_runCells, m_glyphCells;
  std::unordered_map<const Font*, uint32_t> m_fontHandles;
};

}  // namespace rive
