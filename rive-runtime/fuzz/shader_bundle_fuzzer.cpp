// libFuzzer target: shader asset contents (flag byte, optional signature, an
// RSTB bundle) decoded and every entry, binding record and binding byte read,
// so that any place the parser hands out outside the body is caught.
#include "rive/assets/shader_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rive::ShaderAsset shader;
  shader.decode(rive::Span<const uint8_t>(data, size), nullptr);
  volatile uint32_t sum = 0;
  for (int key = 0; key < 256; ++key)
    for (uint8_t byte : shader.findEntry(static_cast<uint8_t>(key))) sum = sum + byte;
  for (const auto& record : shader.bindingTable()) sum = sum + record[0] + record[3];
  for (uint8_t byte : shader.perEntryBindings()) sum = sum + byte;
  return 0;
}
