// CryptoAPI encodings over OpenSSL 3: base64 (with or without PEM header lines)
// and the decoding of subjectAltName extensions into CERT_ALT_NAME_INFO.
#include <wincrypt.h>

#include "wide_text.h"

#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#define ERROR_MORE_DATA 234u

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives -1 like any other foreign character, so decodeBase64 has to settle padding before it
// asks for a value.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: white space is skipped, padding only at the end.
bool decodeBase64(const std::string& text, std::vector<BYTE>& out) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
  if (s.empty() || s.size() % 4) return false;
  // For text made only of '=' find_last_not_of gives npos and the unsigned arithmetic wraps round
  // to the full length: "====" yields 4 and is turned down by the next check.
  size_t pad = s.size() - s.find_last_not_of('=') - 1;
  if (pad > 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      // An '=' counts as padding just in the last pad places of the last group; elsewhere it goes
      // to sextet and fails, which is what rejects "Zg==Zg==".
      bool padded = s[i + k] == '=' && i + 4 == s.size() && k >= 4 - static_cast<int>(pad);
      v[k] = padded ? 0 : sextet(s[i + k]);
      if (v[k] < 0) return false;
    }
    // "Zg==" gives 25, 32, 0, 0, so n is 0x660000 and its top byte 0x66 is 'f'; pad is 2, so the
    // two lower bytes are dropped.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<BYTE>(n >> 16));
    if (!(i + 4 == s.size() && pad == 2)) out.push_back(static_cast<BYTE>(n >> 8));
    if (!(i + 4 == s.size() && pad >= 1)) out.push_back(static_cast<BYTE>(n));
  }
  return true;
}

// Holds one name copied out of the OpenSSL structure, so that structure can be freed before the
// output is sized and laid out. text counts when isText is set, bytes for IP addresses; other
// kinds carry just their choice.
struct AltEntry {
  DWORD choice;
  std::wstring text;
  std::vector<BYTE> bytes;
  bool isText;
};

}  // namespace

extern "C" {

BOOL CryptBinaryToStringA(const BYTE* binary, DWORD length, DWORD flags, LPSTR text, DWORD* textLength) {
  // The low word names the format and must be plain base64; the line-break options sit in the bits
  // above it.
  if (textLength == nullptr || (binary == nullptr && length) || (flags & 0xFFFF) != CRYPT_STRING_BASE64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string out;
  bool breaks = !(flags & CRYPT_STRING_NOCRLF);
  const char* eol = (flags & CRYPT_STRING_NOCR) ? "\n" : "\r\n";
  for (DWORD i = 0; i < length; i += 3) {
    uint32_t n = binary[i] << 16;
    if (i + 1 < length) n |= binary[i + 1] << 8;
    if (i + 2 < length) n |= binary[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[n & 63] : '=';
    // Sixteen groups make a 64-character line. The last group adds no break here, since the code
    // after the loop ends the text with one; 48 bytes thus get one break, not two.
    if (breaks && (i / 3 + 1) % 16 == 0 && i + 3 < length) out += eol;
  }
  if (breaks && !out.empty()) out += eol;
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  // A size query reports the length with the terminating NUL, while a successful copy reports it
  // without.
  if (text == nullptr) {
    *textLength = needed;
    return TRUE;
  }
  if (*textLength < needed) {
    *textLength = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(text, out.c_str(), needed);
  *textLength = needed - 1;
  return TRUE;
}

BOOL CryptStringToBinaryA(LPCSTR text, DWORD textLength, DWORD flags, BYTE* binary, DWORD* binaryLength, DWORD* skip,
                          DWORD* usedFlags) {
  if (text == nullptr || binaryLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string s = textLength ? std::string(text, textLength) : std::string(text);
  if (flags == CRYPT_STRING_BASE64HEADER) {
    size_t begin = s.find("-----BEGIN ");
    // npos is passed along from one search to the next, so the single test on end covers a missing
    // BEGIN, a missing end of that line and a missing END. begin + 11 steps over "-----BEGIN ".
    size_t headerEnd = begin == std::string::npos ? begin : s.find("-----", begin + 11);
    size_t end = headerEnd == std::string::npos ? headerEnd : s.find("-----END ", headerEnd + 5);
    if (end == std::string::npos) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    if (skip) *skip = static_cast<DWORD>(begin);
    s = s.substr(headerEnd + 5, end - headerEnd - 5);
  } else if (flags == CRYPT_STRING_BASE64) {
    if (skip) *skip = 0;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> out;
  // Decoding runs before the size query is answered, so malformed text fails even when binary is
  // null, and the length reported is exact.
  if (!decodeBase64(s, out)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (usedFlags) *usedFlags = flags;
  if (binary == nullptr) {
    *binaryLength = static_cast<DWORD>(out.size());
    return TRUE;
  }
  if (*binaryLength < out.size()) {
    *binaryLength = static_cast<DWORD>(out.size());
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(binary, out.data(), out.size());
  *binaryLength = static_cast<DWORD>(out.size());
  return TRUE;
}

BOOL CryptDecodeObjectEx(DWORD, LPCSTR structType, const BYTE* encoded, DWORD length, DWORD flags, PCRYPT_DECODE_PARA,
                         void* decoded, DWORD* decodedLength) {
  // structType is either a small integer identifier or a pointer to an OID string. The 0xFFFF test
  // keeps strcmp away from the integers, which are not addresses.
  if (structType != X509_ALTERNATE_NAME &&
      !(reinterpret_cast<uintptr_t>(structType) > 0xFFFF && std::strcmp(structType, szOID_SUBJECT_ALT_NAME2) == 0)) {
    SetLastError(0x80092002);  // CRYPT_E_BAD_ENCODE: no decoder for this structure here
    return FALSE;
  }
  if (encoded == nullptr || decodedLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const unsigned char* p = encoded;
  GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, length);
  // d2i moves p past what it parsed, so p short of the end means trailing bytes, and those are
  // refused.
  if (names == nullptr || p != encoded + length) {
    GENERAL_NAMES_free(names);
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  std::vector<AltEntry> entries;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    AltEntry e{0, {}, {}, false};
    auto ia5 = [&](ASN1_IA5STRING* s) {
      e.isText = true;
      e.text = ulvo::win32::toWide(std::string(reinterpret_cast<const char*>(s->data), s->length));
    };
    switch (n->type) {
      case GEN_EMAIL:
        e.choice = CERT_ALT_NAME_RFC822_NAME;
        ia5(n->d.rfc822Name);
        break;
      case GEN_DNS:
        e.choice = CERT_ALT_NAME_DNS_NAME;
        ia5(n->d.dNSName);
        break;
      case GEN_URI:
        e.choice = CERT_ALT_NAME_URL;
        ia5(n->d.uniformResourceIdentifier);
        break;
      case GEN_IPADD:
        e.choice = CERT_ALT_NAME_IP_ADDRESS;
        e.bytes.assign(n->d.iPAddress->data, n->d.iPAddress->data + n->d.iPAddress->length);
        break;
      case GEN_DIRNAME:
        e.choice = CERT_ALT_NAME_DIRECTORY_NAME;
        break;
      case GEN_RID:
        e.choice = CERT_ALT_NAME_REGISTERED_ID;
        break;
      default:
        e.choice = CERT_ALT_NAME_OTHER_NAME;
        break;
    }
    entries.push_back(std::move(e));
  }
  GENERAL_NAMES_free(names);
  // One block: the info, the entries, then the strings and bytes they point to.
  size_t size = sizeof(CERT_ALT_NAME_INFO) + entries.size() * sizeof(CERT_ALT_NAME_ENTRY);
  // Must count what the fill loop below takes from the pool: text with its terminator, addresses
  // as raw bytes. A mismatch would write past the block.
  for (const AltEntry& e : entries) size += e.isText ? (e.text.size() + 1) * sizeof(wchar_t) : e.bytes.size();
  BYTE* block;
  // With the alloc flag decoded is the address of a pointer that receives a LocalAlloc block,
  // which the caller releases with LocalFree; otherwise it is the caller's own buffer.
  if (flags & CRYPT_DECODE_ALLOC_FLAG) {
    if (decoded == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (block == nullptr) return FALSE;
    *static_cast<void**>(decoded) = block;
  } else {
    if (decoded == nullptr || *decodedLength < size) {
      *decodedLength = static_cast<DWORD>(size);
      if (decoded) SetLastError(ERROR_MORE_DATA);
      // A null buffer is a size query and succeeds; a short one fails with the needed size stored.
      return decoded == nullptr;
    }
    block = static_cast<BYTE*>(decoded);
    std::memset(block, 0, size);
  }
  auto* info = reinterpret_cast<CERT_ALT_NAME_INFO*>(block);
  auto* list = reinterpret_cast<CERT_ALT_NAME_ENTRY*>(block + sizeof(CERT_ALT_NAME_INFO));
  BYTE* pool = block + sizeof(CERT_ALT_NAME_INFO) + entries.size() * sizeof(CERT_ALT_NAME_ENTRY);
  info->cAltEntry = static_cast<DWORD>(entries.size());
  info->rgAltEntry = entries.empty() ? nullptr : list;
  for (size_t i = 0; i < entries.size(); ++i) {
    list[i].dwAltNameChoice = entries[i].choice;
    if (entries[i].isText) {
      auto* w = reinterpret_cast<wchar_t*>(pool);
      std::wmemcpy(w, entries[i].text.c_str(), entries[i].text.size() + 1);
      // The text members of the entry share one union slot, so this also sets the e-mail and DNS
      // name pointers.
      list[i].pwszURL = w;
      pool += (entries[i].text.size() + 1) * sizeof(wchar_t);
    } else if (entries[i].choice == CERT_ALT_NAME_IP_ADDRESS) {
      std::memcpy(pool, entries[i].bytes.data(), entries[i].bytes.size());
      list[i].IPAddress = {static_cast<DWORD>(entries[i].bytes.size()), pool};
      pool += entries[i].bytes.size();
    }
  }
  *decodedLength = static_cast<DWORD>(size);
  return TRUE;
}

}  // extern "C"
