// What the bridge sends to a Hub and relies on in its answers: the fixed port,
// the request paths, and the constants of the app-key requests.
#pragma once

#include <string_view>

namespace ulvo::bridge {

inline constexpr unsigned HubPort = 3470;
inline constexpr std::string_view HubCaPath = "/api/v1/ca/certificate";
inline constexpr std::string_view HubCrlPath = "/api/v1/ca/crl";
inline constexpr std::string_view HubHealthPath = "/api/health";
inline constexpr std::string_view HubAskPath = "/api/v1/hub/app-key-requests";
inline constexpr std::string_view HubUsagePath = "/api/v1/hub/usage";
inline constexpr std::string_view HubProduct = "video-editor";

}  // namespace ulvo::bridge
