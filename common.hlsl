// Shared math: colours, coverage words and coordinate conversions.

// A record colour (straight RGBA8, red in the lowest byte) as premultiplied floats.
float4 unpackColorPremul(uint c) {
  float4 v = float4(c & 0xffu, (c >> 8) & 0xffu, (c >> 16) & 0xffu, c >> 24) * (1.0 / 255.0);
  return float4(v.rgb * v.a, v.a);
}

uint packRGBA8(float4 c) {
  uint4 b = uint4(round(saturate(c) * 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

float4 unpackRGBA8(uint c) {
  return float4(c & 0xffu, (c >> 8) & 0xffu, (c >> 16) & 0xffu, c >> 24) * (1.0 / 255.0);
}

// Per-pixel coverage words: an id in the high 16 bits, a half float below.
uint packIDAndValue(uint id, float value) { return (id << 16) | (f32tof16(value) & 0xffffu); }
uint wordID(uint word) { return word >> 16; }
float wordValue(uint word) { return f16tof32(word & 0xffffu); }

float2 pixelToNDC(float2 pixel) {
  return float2(pixel.x * u_renderTargetInverseViewportX - 1.0, pixel.y * u_renderTargetInverseViewportY + 1.0);
}

float2 applyMatrix(float4 m, float2 translate, float2 p) { return m.xy * p.x + m.zw * p.y + translate; }
float2 applyLinear(float4 m, float2 v) { return m.xy * v.x + m.zw * v.y; }
