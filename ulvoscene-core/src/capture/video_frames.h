// Conversions of video frames in caller memory: packed 4:2:2 UYVY to BGRA, and
// a full frame rebuilt in place from one field of an interlaced frame (bob).
// Neither allocates nor reports anything.
#pragma once

#include <cstdint>

namespace ulvo::capture {

// BT.709 limited range in 24.8 fixed point. The destination is tightly packed
// (width x 4 bytes a row); an odd last pixel of a row is left unwritten.
void convertUyvyToBgra(const uint8_t* uyvy, int32_t sourceStride, uint8_t* bgra, int32_t width, int32_t height);

// Keeps the rows of parity field & 1 and rebuilds the others: the first row
// copies the one below, the last the one above, the rest average the rows
// above and below, rounding up. Nothing happens below 2 rows or at width 0.
void bobField(uint8_t* bgra, uint32_t width, uint32_t height, uint32_t field);

}  // namespace ulvo::capture
