// The app-key approval flow: the bridge files an app-key request at the Hub
// with a one-time X25519 seal key, the panel polls until a person at the Hub
// approves or refuses it, and the sealed key is opened for the panel. Pending
// asks live only in memory and hold their seal private keys.
#pragma once

#include "http_io.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::bridge {

struct PendingAsk {
  std::string address, pin, hubId, origin, requestId, token, code;
  uint8_t sealPrivateKey[32] = {};
  uint8_t sealPublicKey[32] = {};
  uint64_t createdAt = 0;
};

void HandleAsk(SOCKET socket, const BridgeRequest& request, std::string_view path, std::string_view query,
               std::string_view address);

// Copies the ask into the table, then wipes the caller's seal key and request token.
void StorePendingAsk(const std::string& handle, PendingAsk& ask);
void RemovePendingAsk(const std::string& handle);
std::string PairingCode(std::string_view spki);
std::string AppName(std::string_view name);
std::string AppName(std::string_view name, std::string_view computerName);
std::string NewCommandId();
std::string NewAskHandle();
std::wstring AskHeaders(std::string_view origin);

// Text from a Hub that goes into a request line or header: visible ASCII only.
bool IsVisibleAscii(std::string_view text);

}  // namespace ulvo::bridge
