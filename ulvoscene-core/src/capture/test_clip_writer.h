// Writes a short H.264 test clip through the Media Foundation sink writer in
// two recognisable halves: red over blue for the first count / 2 frames, then
// plain green. Clip sources play it back.
#pragma once

#include <cstdint>
#include <string>

namespace ulvo::capture {

// False at once when a number is 0 (or the count is negative) or the path is
// empty, else whether every step of writing succeeded.
bool writeTestClip(const std::wstring& path, uint32_t width, uint32_t height, int32_t frameCount,
                   uint32_t framesPerSecond);

}  // namespace ulvo::capture
