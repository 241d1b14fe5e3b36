// CryptoAPI certificate and CRL contexts, memory stores, chain engines and the
// SSL chain policy over OpenSSL 3. Each context is a reference-counted object
// whose public CERT_CONTEXT/CRL_CONTEXT is its first member; a store owns one
// reference to each context it holds and lives on, once closed, until the last
// outside reference to one of its contexts is freed.
#include <wincrypt.h>

#include "wide_text.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
// Tags stored in the objects behind the public handles. The cast helpers compare them before using
// a handle, and the destroy paths set them to 0.
constexpr uint32_t kCertMagic = 0x43455254, kCrlMagic = 0x43524c31, kStoreMagic = 0x53544f52, kEngineMagic = 0x454e4731,
                   kChainMagic = 0x43484e31;

std::mutex storeLock;  // guards store membership and the close-then-free rule

// Converts an ASN.1 time to 100-nanosecond ticks since 1601. A missing or unreadable time gives
// 0/0, which is also how a CRL without a next update shows up.
FILETIME fileTime(const ASN1_TIME* t) {
  FILETIME ft{0, 0};
  tm parts{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &parts) != 1) return ft;
  int64_t seconds = timegm(&parts);
  // Moves the origin from 1970 to 1601 before scaling. Unix time 0 becomes 116444736000000000
  // ticks, stored as high 0x019DB1DE and low 0xD53E8000.
  uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// Reverse of fileTime; the integer division drops fractions of a second.
time_t unixTime(const FILETIME& ft) {
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<time_t>(ticks / 10000000ull) - 11644473600ll;
}

// Magnitude bytes of an ASN.1 integer, least significant first.
Bytes serialLittleEndian(const ASN1_INTEGER* serial) {
  Bytes b;
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (bn == nullptr) return b;
  b.resize(BN_num_bytes(bn));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  // OpenSSL writes the most significant byte first, while CryptoAPI blobs want the least
  // significant first: serial 0x1234 ends up as 34 12.
  std::reverse(b.begin(), b.end());
  // Zero has no magnitude bytes in a BIGNUM, so it is given one 00 byte to keep the blob from
  // being empty.
  if (b.empty()) b.push_back(0);
  return b;
}

// Runs an OpenSSL i2d function twice: the first call with no buffer returns the length, the second
// fills a vector of that length. An encoding failure returns an empty vector.
template <class T, int (*Encode)(const T*, unsigned char**)>
Bytes der(T* object) {
  int n = Encode(object, nullptr);
  if (n <= 0) return {};
  Bytes b(n);
  // The encoder advances the pointer it is given, so it gets a copy and not the vector's own
  // address.
  unsigned char* p = b.data();
  Encode(object, &p);
  return b;
}

// Backing memory for a CERT_EXTENSION array. The entries in list point into oids and values, so
// this object must outlive the public structure and its vectors must not change after fill.
struct Extensions {
  std::vector<std::string> oids;
  std::vector<Bytes> values;
  std::vector<CERT_EXTENSION> list;
  template <class Get>
  void fill(int count, Get get) {
    // All three vectors get their final size first. Growing them inside the loop could move short
    // strings, whose characters live inside the string object, and leave earlier pszObjId pointers
    // dangling.
    oids.resize(count);
    values.resize(count);
    list.resize(count);
    for (int i = 0; i < count; ++i) {
      X509_EXTENSION* ext = get(i);
      char oid[128];
      // The final 1 asks for dotted-decimal text, the form CryptoAPI callers compare against, and
      // not OpenSSL's name for the object.
      OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
      oids[i] = oid;
      const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
      values[i].assign(data->data, data->data + data->length);
      list[i] = {oids[i].data(),
                 static_cast<BOOL>(X509_EXTENSION_get_critical(ext)),
                 {static_cast<DWORD>(values[i].size()), values[i].data()}};
    }
  }
};

struct Store;

// Owns the memory that the public CERT_INFO points into. It is allocated once per context and
// stays in place, so the pointers hold until destroyCert.
struct CertData {
  Bytes encoded, serial, issuer, subject;
  std::string signatureOid;
  Extensions extensions;
  CERT_INFO info{};
};

// Callers see only the embedded context; the rest travels behind it. store is null for a
// free-standing certificate, and otherwise names the store whose lifetime is tied to refs.
struct CertImpl {
  CERT_CONTEXT context;  // first: PCCERT_CONTEXT points here
  uint32_t magic;
  std::atomic<int> refs;
  X509* x509;
  CertData* data;
  Store* store;
};
// The cast in certImpl turns a public pointer straight back into a CertImpl, which works only
// while the context sits at offset 0.
static_assert(offsetof(CertImpl, context) == 0);

// Membership list in the order of adding. open turns false on close, yet the object stays while
// outside references to its contexts remain.
struct Store {
  uint32_t magic = kStoreMagic;
  bool open = true;
  std::vector<CertImpl*> certs;
};

// Maps a public pointer back to its object, giving null for a null pointer or a tag that does not
// match. The pointer must still refer to readable memory, since the tag is read from it.
CertImpl* certImpl(PCCERT_CONTEXT c) {
  auto* impl = reinterpret_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(c));
  return impl != nullptr && impl->magic == kCertMagic ? impl : nullptr;
}

Store* asStore(HCERTSTORE h) {
  auto* s = static_cast<Store*>(h);
  return s != nullptr && s->magic == kStoreMagic ? s : nullptr;
}

// Takes over the caller's reference to x509, so a caller that only borrows it must call
// X509_up_ref first. The new context starts at one reference: the store's own if a store is given,
// otherwise the caller's.
CertImpl* newCert(X509* x509, Store* store) {
  auto* data = new CertData;
  data->encoded = der<X509, i2d_X509>(x509);
  data->serial = serialLittleEndian(X509_get0_serialNumber(x509));
  data->issuer = der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x509));
  data->subject = der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x509));
  char oid[128];
  OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(X509_get_signature_nid(x509)), 1);
  data->signatureOid = oid;
  data->extensions.fill(X509_get_ext_count(x509), [&](int i) { return X509_get_ext(x509, i); });
  CERT_INFO& info = data->info;
  info.dwVersion = static_cast<DWORD>(X509_get_version(x509));
  // Blobs and pointers in info refer to buffers inside data, so those buffers must be filled
  // before this point and left alone afterwards.
  info.SerialNumber = {static_cast<DWORD>(data->serial.size()), data->serial.data()};
  info.SignatureAlgorithm.pszObjId = data->signatureOid.data();
  info.Issuer = {static_cast<DWORD>(data->issuer.size()), data->issuer.data()};
  info.Subject = {static_cast<DWORD>(data->subject.size()), data->subject.data()};
  info.NotBefore = fileTime(X509_get0_notBefore(x509));
  info.NotAfter = fileTime(X509_get0_notAfter(x509));
  info.cExtension = static_cast<DWORD>(data->extensions.list.size());
  info.rgExtension = data->extensions.list.empty() ? nullptr : data->extensions.list.data();
  auto* impl = new CertImpl{{X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data->encoded.data(),
                             static_cast<DWORD>(data->encoded.size()), &data->info, store},
                            kCertMagic,
                            {1},
                            x509,
                            data,
                            store};
  return impl;
}

// Releases a context whatever its count, so callers must have settled that nobody outside still
// holds it.
void destroyCert(CertImpl* impl) {
  impl->magic = 0;
  X509_free(impl->x509);
  delete impl->data;
  delete impl;
}

// Frees a closed store once none of its contexts is referenced from outside.
// Called with storeLock held.
void maybeFreeStore(Store* store) {
  if (store->open) return;
  // The store's own reference accounts for 1, so a count of 2 or more means someone outside still
  // holds that context. A single such context keeps the whole store and all its certificates.
  for (CertImpl* c : store->certs)
    if (c->refs.load() > 1) return;
  for (CertImpl* c : store->certs) destroyCert(c);
  store->magic = 0;
  delete store;
}

X509* decodeCert(const BYTE* encoded, DWORD length) {
  const unsigned char* p = encoded;
  X509* x509 = d2i_X509(nullptr, &p, length);
  if (x509 != nullptr && p != encoded + length) {  // trailing bytes are not a certificate
    X509_free(x509);
    return nullptr;
  }
  return x509;
}

// Same ownership pattern as CertData, for a CRL: each entry's serial blob points into the matching
// element of serials.
struct CrlData {
  Bytes encoded, issuer;
  std::string signatureOid;
  std::vector<Bytes> serials;
  std::vector<CRL_ENTRY> entries;
  Extensions extensions;
  CRL_INFO info{};
};

struct CrlImpl {
  CRL_CONTEXT context;
  uint32_t magic;
  std::atomic<int> refs;
  X509_CRL* crl;
  CrlData* data;
};
static_assert(offsetof(CrlImpl, context) == 0);

CrlImpl* crlImpl(PCCRL_CONTEXT c) {
  auto* impl = reinterpret_cast<CrlImpl*>(const_cast<CRL_CONTEXT*>(c));
  return impl != nullptr && impl->magic == kCrlMagic ? impl : nullptr;
}

// Holds its own references to the root certificates. exclusive is kept apart from roots because an
// empty exclusive store must mean no anchors at all, not a fall back to the default ones.
struct Engine {
  uint32_t magic = kEngineMagic;
  bool exclusive = false;
  std::vector<X509*> roots;
  ~Engine() {
    for (X509* x : roots) X509_free(x);
  }
};

// One allocation carries the whole public chain: context points to simplePointer, that to simple,
// that to pointers, and those to elements. Since these are addresses inside the object, it must
// not be copied or moved once linked.
struct ChainImpl {
  CERT_CHAIN_CONTEXT context;
  uint32_t magic;
  CERT_SIMPLE_CHAIN simple;
  PCERT_SIMPLE_CHAIN simplePointer;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> pointers;
};
static_assert(offsetof(ChainImpl, context) == 0);

ChainImpl* chainImpl(PCCERT_CHAIN_CONTEXT c) {
  auto* impl = reinterpret_cast<ChainImpl*>(const_cast<CERT_CHAIN_CONTEXT*>(c));
  return impl != nullptr && impl->magic == kChainMagic ? impl : nullptr;
}

// Reserves one slot for the process in which a verification context can carry its error map. The
// static initializer runs once, even when several threads make the first call together.
int chainErrorsIndex() {
  static int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Records every verification error by depth and carries on, so that the chain
// is built as far as it goes, as CryptoAPI does.
int collectErrors(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  // CertGetCertificateChain attaches this map before verification starts; the callback uses it
  // without a null test, so it must not be installed on a context that lacks the map.
  auto* errors = static_cast<std::map<int, DWORD>*>(X509_STORE_CTX_get_ex_data(ctx, chainErrorsIndex()));
  int depth = X509_STORE_CTX_get_error_depth(ctx);
  DWORD bit = 0;
  switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      bit = CERT_TRUST_IS_NOT_TIME_VALID;
      break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      bit = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
      break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      bit = CERT_TRUST_IS_UNTRUSTED_ROOT;
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    // OpenSSL reports this when the chain consists of a lone certificate whose issuer was not
    // found, hence it counts as an incomplete chain and not as a bad signature.
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      bit = CERT_TRUST_IS_PARTIAL_CHAIN;
      break;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      bit = CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
      break;
    case X509_V_ERR_INVALID_PURPOSE:
      bit = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
      break;
    case X509_V_ERR_CERT_REVOKED:
      bit = CERT_TRUST_IS_REVOKED;
      break;
    // An error without a mapping still has to leave a bit behind; with 0 the element would read as
    // free of errors.
    default:
      bit = CERT_TRUST_IS_PARTIAL_CHAIN;
      break;
  }
  (*errors)[depth] |= bit;
  return 1;
}

// Adds the store's certificates to the stack, each with its own reference, so the stack stays
// usable after the lock is released even if the store goes away. A null handle adds nothing.
void addStoreCerts(STACK_OF(X509) * stack, HCERTSTORE handle) {
  std::lock_guard lock(storeLock);
  if (Store* store = asStore(handle))
    for (CertImpl* c : store->certs) {
      X509_up_ref(c->x509);
      sk_X509_push(stack, c->x509);
    }
}

// Address literals are compared with the certificate's IP entries, other names with its host
// names. inet_pton serves only to tell the two apart; the parsed bytes are not used.
bool nameMatches(X509* leaf, const std::string& name) {
  unsigned char address[16];
  if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1)
    return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
  // The flag limits a wildcard to a whole label: "*" may stand for one, but "w*" is not accepted
  // as a pattern.
  return X509_check_host(leaf, name.c_str(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

}  // namespace

extern "C" {

PCCERT_CONTEXT CertCreateCertificateContext(DWORD, const BYTE* encoded, DWORD length) {
  X509* x509 = encoded ? decodeCert(encoded, length) : nullptr;
  if (x509 == nullptr) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  return &newCert(x509, nullptr)->context;
}

// Hands back the same pointer with one more reference, so each duplicate needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (CertImpl* impl = certImpl(context)) impl->refs.fetch_add(1);
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  CertImpl* impl = certImpl(context);
  if (impl == nullptr) return TRUE;
  // For a store member the decrement and the test of the other members must happen under one lock.
  // Otherwise two threads dropping the last two references could both decide to free the store.
  if (impl->store != nullptr) {
    std::lock_guard lock(storeLock);
    impl->refs.fetch_sub(1);
    maybeFreeStore(impl->store);
    return TRUE;
  }
  if (impl->refs.fetch_sub(1) == 1) destroyCert(impl);
  return TRUE;
}

// Follows the usual two-call pattern: null data returns the needed size, and a short buffer fails
// but also reports it. A SHA-256 request with a 20-byte buffer sets length to 32 and returns
// FALSE. The hash covers the encoded certificate.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* length) {
  CertImpl* impl = certImpl(context);
  if (impl == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = propId == CERT_SHA256_HASH_PROP_ID ? 32 : propId == CERT_SHA1_HASH_PROP_ID ? 20 : 0;
  if (size == 0) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return FALSE;
  }
  if (data == nullptr) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    SetLastError(234);  // ERROR_MORE_DATA
    return FALSE;
  }
  const Bytes& der = impl->data->encoded;
  if (size == 32)
    SHA256(der.data(), der.size(), static_cast<unsigned char*>(data));
  else
    SHA1(der.data(), der.size(), static_cast<unsigned char*>(data));
  *length = size;
  return TRUE;
}

// Two certificates count as equal when issuer and serial number match, the pair that identifies a
// certificate; the remaining fields are not compared. A null argument gives FALSE.
BOOL CertCompareCertificate(DWORD, PCERT_INFO a, PCERT_INFO b) {
  auto same = [](const CRYPT_INTEGER_BLOB& x, const CRYPT_INTEGER_BLOB& y) {
    return x.cbData == y.cbData && (x.cbData == 0 || std::memcmp(x.pbData, y.pbData, x.cbData) == 0);
  };
  return a && b && same(a->Issuer, b->Issuer) && same(a->SerialNumber, b->SerialNumber);
}

// Returns the first match as a pointer into the caller's array, so it lives no longer than that
// array.
PCERT_EXTENSION CertFindExtension(LPCSTR objId, DWORD count, CERT_EXTENSION* extensions) {
  for (DWORD i = 0; objId && extensions && i < count; ++i)
    if (extensions[i].pszObjId && std::strcmp(extensions[i].pszObjId, objId) == 0) return &extensions[i];
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
  // The provider is a small constant cast to a string pointer, so it is compared as a pointer;
  // reading it as text would be invalid.
  if (provider != CERT_STORE_PROV_MEMORY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return new Store;
}

// Ends the caller's use of the handle, but frees memory only when no context is held outside.
// While the store lingers, a second close fails because open is already false.
BOOL CertCloseStore(HCERTSTORE handle, DWORD) {
  std::lock_guard lock(storeLock);
  Store* store = asStore(handle);
  if (store == nullptr || !store->open) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  store->open = false;
  maybeFreeStore(store);
  return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE handle, DWORD, const BYTE* encoded, DWORD length, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext) {
  // Cleared before anything can fail, so the caller does not pick up a stale pointer on an error
  // path.
  if (storeContext) *storeContext = nullptr;
  X509* x509 = encoded ? decodeCert(encoded, length) : nullptr;
  if (x509 == nullptr) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  std::lock_guard lock(storeLock);
  Store* store = asStore(handle);
  if (store == nullptr || !store->open) {
    X509_free(x509);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Except with CERT_STORE_ADD_ALWAYS, an identical certificate is not stored twice:
  // CERT_STORE_ADD_NEW reports an error, other dispositions hand back the member already there.
  if (disposition != CERT_STORE_ADD_ALWAYS) {
    for (CertImpl* c : store->certs)
      if (X509_cmp(c->x509, x509) == 0) {
        X509_free(x509);
        if (disposition == CERT_STORE_ADD_NEW) {
          SetLastError(0x80092005);  // CRYPT_E_EXISTS
          return FALSE;
        }
        if (storeContext) {
          c->refs.fetch_add(1);
          *storeContext = &c->context;
        }
        return TRUE;
      }
  }
  CertImpl* impl = newCert(x509, store);
  store->certs.push_back(impl);
  // The count is now 1 for the store; the returned context gets its own on top, making 2, which
  // the caller gives up through CertFreeCertificateContext.
  if (storeContext) {
    impl->refs.fetch_add(1);
    *storeContext = &impl->context;
  }
  return TRUE;
}

// Adds by re-decoding the encoded bytes, so the store gets an independent context and the caller's
// one keeps its count. No lock is taken here, because the called function takes storeLock, which
// is not recursive.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext) {
  if (certImpl(context) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CertAddEncodedCertificateToStore(store, context->dwCertEncodingType, context->pbCertEncoded,
                                          context->cbCertEncoded, disposition, storeContext);
}

// Steps through the store: pass null to start, then the previous result, whose reference is
// consumed. A caller that stops early must free the last context itself.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE handle, PCCERT_CONTEXT previous) {
  PCCERT_CONTEXT next = nullptr;
  {
    std::lock_guard lock(storeLock);
    Store* store = asStore(handle);
    if (store == nullptr) return nullptr;
    size_t at = 0;
    if (previous != nullptr) {
      auto it = std::find(store->certs.begin(), store->certs.end(), certImpl(previous));
      // Index 1 of 3 leads on to 2, and index 2 leads to 3, which ends the walk. A context that is
      // not in this store also ends it.
      at = it == store->certs.end() ? store->certs.size() : static_cast<size_t>(it - store->certs.begin()) + 1;
    }
    if (at < store->certs.size()) {
      store->certs[at]->refs.fetch_add(1);
      next = &store->certs[at]->context;
    }
  }
  // Done outside the block above because freeing a store member takes storeLock again and would
  // deadlock. The next context already has its reference, so a closed store cannot vanish between
  // the two steps.
  if (previous) CertFreeCertificateContext(previous);
  if (next == nullptr) SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return next;
}

BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine) {
  // Accepts callers built with a shorter structure that stops before hExclusiveRoot; the size test
  // below keeps that field from being read for them.
  if (config == nullptr || engine == nullptr || config->cbSize < offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* e = new Engine;
  if (config->cbSize >= sizeof(CERT_CHAIN_ENGINE_CONFIG) && config->hExclusiveRoot != nullptr) {
    e->exclusive = true;
    std::lock_guard lock(storeLock);
    Store* store = asStore(config->hExclusiveRoot);
    if (store == nullptr) {
      delete e;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Takes a snapshot of the roots with references of its own, so the store may be closed
    // afterwards, and certificates added to it later do not reach this engine.
    for (CertImpl* c : store->certs) {
      X509_up_ref(c->x509);
      e->roots.push_back(c->x509);
    }
  }
  *engine = e;
  return TRUE;
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE handle) {
  auto* e = static_cast<Engine*>(handle);
  if (e != nullptr && e->magic == kEngineMagic) {
    e->magic = 0;
    delete e;
  }
}

// Builds a chain from the leaf and reports problems as trust bits on the elements and on the whole
// chain. TRUE therefore means that a chain object was produced, not that it is trusted; callers go
// on to read the status or call CertVerifyCertificateChainPolicy.
BOOL CertGetCertificateChain(HCERTCHAINENGINE handle, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA, DWORD, LPVOID,
                             PCCERT_CHAIN_CONTEXT* chainOut) {
  CertImpl* leaf = certImpl(context);
  auto* engine = static_cast<Engine*>(handle);
  if (chainOut) *chainOut = nullptr;
  if (leaf == nullptr || chainOut == nullptr || (engine && engine->magic != kEngineMagic)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  X509_STORE* trust = X509_STORE_new();
  if (engine && engine->exclusive) {
    // The trust store takes its own reference to each root, so freeing it at the end leaves the
    // engine's list intact.
    for (X509* root : engine->roots) X509_STORE_add_cert(trust, root);
  } else {
    X509_STORE_set_default_paths(trust);
  }
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // These certificates may only fill in the path between leaf and anchor; they are not trust
  // anchors themselves. The leaf's own store is searched too, which helps when a peer's
  // certificates arrive together in one store.
  addStoreCerts(untrusted, additionalStore);
  addStoreCerts(untrusted, leaf->store);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  std::map<int, DWORD> errors;
  std::vector<X509*> built;
  if (ctx && X509_STORE_CTX_init(ctx, trust, leaf->x509, untrusted)) {
    X509_STORE_CTX_set_ex_data(ctx, chainErrorsIndex(), &errors);
    X509_STORE_CTX_set_verify_cb(ctx, collectErrors);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // Certificates in an exclusive root store are anchors whether self-signed or not.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Without a time, OpenSSL checks validity against the current clock.
    if (time) X509_VERIFY_PARAM_set_time(param, unixTime(*time));
    // Findings arrive in errors through collectErrors, which lets verification go on, so the chain
    // can be read afterwards even if it has problems.
    X509_verify_cert(ctx);
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx))
      for (int i = 0; i < sk_X509_num(chain); ++i) built.push_back(sk_X509_value(chain, i));
  }
  auto* impl = new ChainImpl{};
  impl->magic = kChainMagic;
  // Policy checking reads elements[0] without a size test, so the chain must hold at least the
  // leaf.
  if (built.empty()) built.push_back(leaf->x509);
  impl->elements.resize(built.size());
  DWORD all = 0;
  for (size_t i = 0; i < built.size(); ++i) {
    CERT_CHAIN_ELEMENT& el = impl->elements[i];
    el.cbSize = sizeof el;
    // The leaf element reuses the caller's context, which also keeps its store alive for as long
    // as the chain exists. Issuers get new free-standing contexts.
    if (i == 0) {
      el.pCertContext = CertDuplicateCertificateContext(context);
    } else {
      // The built chain belongs to ctx, which is freed below, while newCert takes over a
      // reference; hence one is added here.
      X509_up_ref(built[i]);
      el.pCertContext = &newCert(built[i], nullptr)->context;
    }
    el.TrustStatus.dwErrorStatus = errors.count(static_cast<int>(i)) ? errors[static_cast<int>(i)] : 0;
    if (X509_check_issued(built[i], built[i]) == X509_V_OK) el.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    all |= el.TrustStatus.dwErrorStatus;
  }
  // An error may be recorded at a depth beyond the last element, for instance depth 2 in a chain
  // of 2. It has no element to sit on, so it goes into the overall status only.
  for (auto& [depth, bits] : errors)
    if (depth >= static_cast<int>(built.size())) all |= bits;
  // Taken only now that elements has its final size, since a later resize could move the entries.
  for (auto& el : impl->elements) impl->pointers.push_back(&el);
  impl->simple.cbSize = sizeof impl->simple;
  impl->simple.TrustStatus.dwErrorStatus = all;
  impl->simple.cElement = static_cast<DWORD>(impl->pointers.size());
  impl->simple.rgpElement = impl->pointers.data();
  impl->simplePointer = &impl->simple;
  impl->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
  impl->context.TrustStatus.dwErrorStatus = all;
  impl->context.cChain = 1;
  impl->context.rgpChain = &impl->simplePointer;
  X509_STORE_CTX_free(ctx);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(trust);
  *chainOut = &impl->context;
  return TRUE;
}

// Drops the reference each element holds, then the chain object. Contexts the caller duplicated
// from the elements stay valid.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  ChainImpl* impl = chainImpl(chain);
  if (impl == nullptr) return;
  for (auto& el : impl->elements) CertFreeCertificateContext(el.pCertContext);
  impl->magic = 0;
  delete impl;
}

// Turns the trust bits into a single error code. The return value says only whether the policy
// could be evaluated; the verdict is in status->dwError, so a rejected chain still returns TRUE.
BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain, PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status) {
  ChainImpl* impl = chainImpl(chain);
  if (impl == nullptr || status == nullptr || (policy != CERT_CHAIN_POLICY_SSL && policy != CERT_CHAIN_POLICY_BASE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The extra parameters are read only for the SSL policy. For the base policy, or without para,
  // checks stays 0 and no error is waived.
  auto* ssl = policy == CERT_CHAIN_POLICY_SSL && para
                  ? static_cast<PSSL_EXTRA_CERT_CHAIN_POLICY_PARA>(para->pvExtraPolicyPara)
                  : nullptr;
  DWORD checks = ssl ? ssl->fdwChecks : 0;
  DWORD errors = impl->context.TrustStatus.dwErrorStatus;
  HRESULT result = S_OK;
  X509* leaf = certImpl(impl->elements[0].pCertContext)->x509;
  // The first match wins, so the order ranks the errors. An expired chain with an untrusted root
  // gives CERT_E_UNTRUSTEDROOT; if the caller sets SECURITY_FLAG_IGNORE_UNKNOWN_CA, the same chain
  // falls through to CERT_E_EXPIRED.
  if (errors & CERT_TRUST_IS_REVOKED)
    result = CRYPT_E_REVOKED;
  else if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    result = TRUST_E_CERT_SIGNATURE;
  else if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) && !(checks & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
    result = CERT_E_UNTRUSTEDROOT;
  else if ((errors & CERT_TRUST_IS_PARTIAL_CHAIN) && !(checks & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
    result = CERT_E_CHAINING;
  else if (errors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS)
    result = TRUST_E_BASIC_CONSTRAINTS;
  else if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) && !(checks & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID))
    result = CERT_E_EXPIRED;
  else if (policy == CERT_CHAIN_POLICY_SSL && !(checks & SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE) &&
           ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) ||
            X509_check_purpose(
                leaf, (ssl && ssl->dwAuthType == AUTHTYPE_CLIENT) ? X509_PURPOSE_SSL_CLIENT : X509_PURPOSE_SSL_SERVER,
                0) != 1))
    result = CERT_E_WRONG_USAGE;
  else if (ssl && ssl->pwszServerName && ssl->pwszServerName[0] && !(checks & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) &&
           !nameMatches(leaf, ulvo::win32::toUtf8(ssl->pwszServerName)))
    result = CERT_E_CN_NO_MATCH;
  status->dwError = static_cast<DWORD>(result);
  // -1 marks that no chain or element is to blame. Failures are reported against index 0 whichever
  // element caused them.
  status->lChainIndex = result == S_OK ? -1 : 0;
  status->lElementIndex = result == S_OK ? -1 : 0;
  return TRUE;
}

PCCRL_CONTEXT CertCreateCRLContext(DWORD, const BYTE* encoded, DWORD length) {
  const unsigned char* p = encoded;
  X509_CRL* crl = encoded ? d2i_X509_CRL(nullptr, &p, length) : nullptr;
  // The decoder must have used up the input exactly; trailing bytes are refused, as in decodeCert.
  // If decoding failed, the free below receives null, which OpenSSL accepts.
  if (crl == nullptr || p != encoded + length) {
    X509_CRL_free(crl);
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  auto* data = new CrlData;
  data->encoded.assign(encoded, encoded + length);
  data->issuer = der<X509_NAME, i2d_X509_NAME>(X509_CRL_get_issuer(crl));
  char oid[128];
  OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(X509_CRL_get_signature_nid(crl)), 1);
  data->signatureOid = oid;
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
  int n = revoked ? sk_X509_REVOKED_num(revoked) : 0;
  // Sized before the loop so that the entries can point into serials without a later reallocation
  // moving anything.
  data->serials.resize(n);
  data->entries.resize(n);
  for (int i = 0; i < n; ++i) {
    X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
    data->serials[i] = serialLittleEndian(X509_REVOKED_get0_serialNumber(r));
    data->entries[i].SerialNumber = {static_cast<DWORD>(data->serials[i].size()), data->serials[i].data()};
    data->entries[i].RevocationDate = fileTime(X509_REVOKED_get0_revocationDate(r));
  }
  data->extensions.fill(X509_CRL_get_ext_count(crl), [&](int i) { return X509_CRL_get_ext(crl, i); });
  CRL_INFO& info = data->info;
  info.dwVersion = static_cast<DWORD>(X509_CRL_get_version(crl));
  info.SignatureAlgorithm.pszObjId = data->signatureOid.data();
  info.Issuer = {static_cast<DWORD>(data->issuer.size()), data->issuer.data()};
  info.ThisUpdate = fileTime(X509_CRL_get0_lastUpdate(crl));
  info.NextUpdate = fileTime(X509_CRL_get0_nextUpdate(crl));
  info.cCRLEntry = static_cast<DWORD>(n);
  // An empty list is exposed as a null pointer with count 0.
  info.rgCRLEntry = n ? data->entries.data() : nullptr;
  info.cExtension = static_cast<DWORD>(data->extensions.list.size());
  info.rgExtension = data->extensions.list.empty() ? nullptr : data->extensions.list.data();
  auto* impl = new CrlImpl{{X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data->encoded.data(),
                            static_cast<DWORD>(data->encoded.size()), &data->info, nullptr},
                           kCrlMagic,
                           {1},
                           crl,
                           data};
  return &impl->context;
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT context) {
  if (CrlImpl* impl = crlImpl(context)) impl->refs.fetch_add(1);
  return context;
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT context) {
  CrlImpl* impl = crlImpl(context);
  // CRL contexts belong to no store here, so the atomic count alone decides: the caller that takes
  // it from 1 to 0 frees everything.
  if (impl != nullptr && impl->refs.fetch_sub(1) == 1) {
    impl->magic = 0;
    X509_CRL_free(impl->crl);
    delete impl->data;
    delete impl;
  }
  return TRUE;
}

// TRUE means the search was carried out, not that the certificate is listed; callers must look at
// *entry, which stays null when nothing matches. A found entry points into the CRL context and
// lasts only as long as it does.
BOOL CertFindCertificateInCRL(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD, void*, PCRL_ENTRY* entry) {
  CertImpl* c = certImpl(cert);
  CrlImpl* l = crlImpl(crl);
  if (c == nullptr || l == nullptr || entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *entry = nullptr;
  // Serial numbers are unique only within one issuer, so a CRL from another issuer says nothing
  // about this certificate.
  if (X509_NAME_cmp(X509_get_issuer_name(c->x509), X509_CRL_get_issuer(l->crl)) != 0) return TRUE;
  // Both sides come from serialLittleEndian, so equal serials have equal length and bytes.
  for (CRL_ENTRY& e : l->data->entries)
    if (e.SerialNumber.cbData == c->data->serial.size() &&
        std::memcmp(e.SerialNumber.pbData, c->data->serial.data(), e.SerialNumber.cbData) == 0) {
      *entry = &e;
      break;
    }
  return TRUE;
}

// Checks one signature with the issuer certificate's public key. Names, validity dates and trust
// play no part; those belong to the chain functions.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY, DWORD, DWORD subjectType, void* subject, DWORD issuerType,
                                       void* issuer, DWORD, void*) {
  CertImpl* signer =
      issuerType == CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT ? certImpl(static_cast<PCCERT_CONTEXT>(issuer)) : nullptr;
  // The key is borrowed from the signer's certificate and must not be freed here.
  EVP_PKEY* key = signer ? X509_get0_pubkey(signer->x509) : nullptr;
  if (key == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int ok = 0;
  if (subjectType == CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL) {
    CrlImpl* l = crlImpl(static_cast<PCCRL_CONTEXT>(subject));
    if (l == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    ok = X509_CRL_verify(l->crl, key);
  } else if (subjectType == CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT) {
    CertImpl* c = certImpl(static_cast<PCCERT_CONTEXT>(subject));
    if (c == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    ok = X509_verify(c->x509, key);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // OpenSSL returns 0 for a mismatch and a negative value for other failures, so only exactly 1
  // counts as verified.
  if (ok != 1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_SIGNATURE));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
