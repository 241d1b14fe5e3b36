// The fixed texts that the bridge shares with its peers, in one place: the
// three MAC labels shared with the panel, the seal label shared with the Hub,
// and the URN prefix that a Hub's certificate carries before its Hub id.
// Changing any of them breaks the protocol with the other side.
#pragma once

#include <string_view>

namespace ulvo::bridge {

inline constexpr std::string_view HelloLabel = "ulvo-bridge-hello ";
inline constexpr std::string_view KeyTagLabel = "ulvo-bridge-panel-key-tag ";
inline constexpr std::string_view KeyStreamLabel = "ulvo-bridge-keystream ";
inline constexpr std::string_view SealLabel = "ulvo-hub-app-key/1";
inline constexpr std::string_view HubUrnPrefix = "urn:ulvo:hub:";

static_assert(HelloLabel.size() == 18 && HelloLabel.back() == ' ');
static_assert(KeyTagLabel.size() == 26 && KeyTagLabel.back() == ' ');
static_assert(KeyStreamLabel.size() == 22 && KeyStreamLabel.back() == ' ');
static_assert(SealLabel.size() == 18);
static_assert(HubUrnPrefix.size() == 13 && HubUrnPrefix.back() == ':');

}  // namespace ulvo::bridge
