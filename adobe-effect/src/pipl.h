// The PiPL resource that registers the effect with the host.
#pragma once

#include <cstdint>
#include <vector>

namespace ulvo::adobe {

constexpr uint32_t kEffectVersion = 0x00080014;  // PF_VERSION(1, 0, 0, PF_Stage_DEVELOP, 20)
constexpr int32_t kOutFlags = 0x04000204;
constexpr int32_t kOutFlags2 = 0x08000000;
extern const char kSupportUrl[];

std::vector<uint8_t> PiplBytes();

}  // namespace ulvo::adobe
