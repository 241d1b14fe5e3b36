// Test support for the host import modules: a WAT module that imports the
// named natives and exports one forwarder per import, "paint.color" for
// "rive_paint_v1" "color", so a test calls each native with cells it chooses.
#pragma once

#include "vm_support.h"

#include <bit>
#include <string>
#include <vector>

namespace vmtest {

struct HostImport {
  std::string module;  // "paint" stands for "rive_paint_v1"
  std::string name;
  std::string params;  // 'i' i32, 'f' f32, 'd' f64
  char result = 0;     // 0 none
};

inline std::string watType(char c) { return c == 'i' ? "i32" : c == 'f' ? "f32" : "f64"; }

inline std::string forwardingModule(const std::vector<HostImport>& imports, const std::string& extra = "") {
  std::string decls, body = extra;
  int n = 0;
  for (const HostImport& h : imports) {
    std::string sig;
    for (char p : h.params) sig += " (param " + watType(p) + ")";
    if (h.result) sig += " (result " + watType(h.result) + ")";
    const std::string id = "$f" + std::to_string(n++);
    decls += " (import \"rive_" + h.module + "_v1\" \"" + h.name + "\" (func " + id + sig + "))\n";
    body += " (func (export \"" + h.module + "." + h.name + "\")" + sig;
    for (size_t i = 0; i < h.params.size(); ++i) body += " (local.get " + std::to_string(i) + ")";
    body += " (call " + id + "))\n";
  }
  return module(body, decls);
}

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float floatOf(uint32_t cell) { return std::bit_cast<float>(cell); }

}  // namespace vmtest
