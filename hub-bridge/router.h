// The whole life of one panel connection after accept: read the request,
// apply the panel checks that keep web pages and other hosts out, dispatch to
// hello, probe, ask, get or post, write exactly one answer, close the socket.
#pragma once

#include "http_io.h"

namespace ulvo::bridge {

void RouteRequest(SOCKET socket);
bool IsWebOrigin(const BridgeRequest& request);

inline constexpr std::string_view PlainKeyText =
    "This Ulvo Graphics panel is older than your Ulvo Hub Bridge. Nothing was sent to the Hub. Update the panel: "
    "install the latest Ulvo Graphics setup, or reload the panel from its latest version. If Premiere refuses the "
    "new panel, update Premiere Pro first (Creative Cloud), then install the setup again.";
inline constexpr std::string_view KeyRefusedText =
    "Your Ulvo Hub Bridge couldn't open the key the panel sent (did it restart?). Nothing was sent to the Hub. Try "
    "again.";

}  // namespace ulvo::bridge
