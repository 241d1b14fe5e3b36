// Proofs built on the per-run bridge secret: the hello proof that shows the
// panel it talks to the bridge that wrote the bridge file, and panel keys, an
// app key masked with a keystream from the secret and bound by a MAC to one
// request.
#pragma once

#include <string>
#include <string_view>

namespace ulvo::bridge {

struct PanelKeyContext {
  std::string method, address, hubPath, bodyHash, commandId;
};

bool IsHelloNonce(std::string_view text);
std::string HelloProof(std::string_view secret, std::string_view nonce);
std::string PanelKeyTag(std::string_view secret, std::string_view nonce, std::string_view maskedKey,
                        const PanelKeyContext& context);
bool WrapPanelKey(std::string_view secret, std::string_view nonce, std::string& bytes);
bool OpenPanelKey(std::string_view secret, std::string_view text, const PanelKeyContext& context, std::string& appKey);

}  // namespace ulvo::bridge
