// Glyph outlines of a string in one of the scene's fonts, as records of seven
// floats: a glyph record (9, number, advance, x, 0, 0, 0) and then one record
// per verb of its outline (0 move, 1 line, 2 quadratic, 4 cubic, 5 close).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rive {
class Font;
}

namespace ulvo {

// Any bytes decode: a lead byte contributes its low bits and takes the
// continuation bytes that follow, up to its count; any other byte stands for
// itself. Values past U+10FFFF become U+FFFD.
std::vector<uint32_t> decodeLenientUtf8(std::string_view bytes);

// Every glyph along one baseline, runs and paragraphs one after another.
std::vector<float> textOutlines(rive::Font* font, std::string_view utf8, float size);

}  // namespace ulvo
