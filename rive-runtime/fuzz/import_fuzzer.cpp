// libFuzzer target: File::import over arbitrary bytes, then instancing and
// one update of every artboard it produced.
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include <cstdio>

namespace {
struct NullFactory : rive::Factory {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullFactory factory;
  rive::ImportResult result;
  auto file = rive::File::import(rive::Span<const uint8_t>(data, size), &factory, &result);
  if (file != nullptr) {
    for (size_t i = 0; i < file->artboardCount(); i++) {
      auto instance = file->artboardAt(i);
      instance->advance(0.016f);
    }
  }
  return 0;
}
