// CryptoAPI certificates, chains, CRLs and encodings over OpenSSL 3
// (platform/wincrypt): certificate and CRL contexts, memory stores, chain
// engines with an exclusive root store, the SSL chain policy with the
// server-name check, subjectAltName decoding, CRL signature checks and look-ups,
// the SHA-256 hash property, and base64 with or without PEM header lines.
// Serial numbers in CERT_INFO and CRL_ENTRY are little-endian, as on Windows.
#pragma once

#include <winbase.h>

// Carries a certificate from its encoded bytes to a verdict on trust. Encoded data becomes a
// reference-counted context, contexts are collected in stores, and an engine built on those stores
// makes a chain for one certificate. Building and judging are separate steps:
// CertGetCertificateChain records what it found as status bits, and
// CertVerifyCertificateChainPolicy turns them into one error. Revocation lists follow a path of
// their own, from context to signature check to look-up.
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

// The two encodings are combined with |, giving 0x00010001 for calls that take both.
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

// One pointer-and-length layout under many names. It says nothing about ownership: the bytes
// belong to whatever structure or context holds the blob, so copy them to keep them longer.
typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CRYPT_OBJID_BLOB, CRYPT_DATA_BLOB,
    *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, CERT_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  // Counts the low bits of the last byte that do not belong to the value: 2 bytes with 4 unused
  // bits hold 12 bits.
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  // The extension's content still encoded; CryptDecodeObjectEx turns it into a structure.
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

typedef struct _CERT_INFO {
  // Counts from zero, so an X.509 version 3 certificate has 2 here.
  DWORD dwVersion;
  // Least significant byte first: the serial 0x010203 is stored as 03 02 01, so reverse it before
  // printing or comparing it with big-endian text.
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

// The encoded bytes and the parsed view of one certificate. pCertInfo and the pointers inside it
// live as long as the context, so hold a reference while using them.
typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRL_ENTRY {
  CRYPT_INTEGER_BLOB SerialNumber;
  FILETIME RevocationDate;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_ENTRY, *PCRL_ENTRY;

typedef struct _CRL_INFO {
  DWORD dwVersion;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME ThisUpdate;
  // Test for zero before comparing with the clock: as a date, zero is the start of 1601 and would
  // make the list look long expired.
  FILETIME NextUpdate;  // zero when the CRL names none
  DWORD cCRLEntry;
  PCRL_ENTRY rgCRLEntry;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_INFO, *PCRL_INFO;

typedef struct _CRL_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCrlEncoded;
  DWORD cbCrlEncoded;
  PCRL_INFO pCrlInfo;
  HCERTSTORE hCertStore;
} CRL_CONTEXT, *PCRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;

// Stores.
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
// The dispositions decide what happens when the certificate is already in the store: ADD_NEW
// fails, USE_EXISTING keeps the old one, REPLACE_EXISTING swaps it, and ALWAYS adds a duplicate.
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
// Asks for a report, through the return value, of contexts still in use when the store is closed.
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

// Properties.
#define CERT_SHA1_HASH_PROP_ID 3u
// The property is 32 bytes long, against 20 for the SHA-1 one.
#define CERT_SHA256_HASH_PROP_ID 107u

// Trust status bits.
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
// Has the same value as CERT_TRUST_IS_NOT_SIGNATURE_VALID. In dwInfoStatus 0x8 means self-signed,
// in dwErrorStatus it means a bad signature, so never test one field with the other's names.
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u  // an info bit

typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

// A count of zero asks for no particular usage, so a zeroed structure places no limit on what the
// certificate is for.
typedef struct _CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  // Set to sizeof of the structure before the call, with the other fields zeroed; the same goes
  // for the engine configuration and the policy structures below.
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  PCERT_ENHKEY_USAGE pIssuanceUsage;
  PCERT_ENHKEY_USAGE pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  // Ordered from the certificate being checked, at index 0, up towards the root. In a partial
  // chain the last element is not a root.
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

// Named ahead of its body because the structure holds an array of pointers to contexts of its own
// type.
typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  GUID ChainId;
};

typedef struct _CERT_CHAIN_ENGINE_CONFIG {
  DWORD cbSize;
  HCERTSTORE hRestrictedRoot;
  HCERTSTORE hRestrictedTrust;
  HCERTSTORE hRestrictedOther;
  DWORD cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  DWORD dwFlags;
  DWORD dwUrlRetrievalTimeout;
  DWORD MaximumCachedCertificates;
  DWORD CycleDetectionModulus;
  // Certificates in this store become the accepted roots in place of the system's, so a chain
  // ending elsewhere is untrusted.
  HCERTSTORE hExclusiveRoot;
  HCERTSTORE hExclusiveTrustedPeople;
  DWORD dwExclusiveFlags;
} CERT_CHAIN_ENGINE_CONFIG, *PCERT_CHAIN_ENGINE_CONFIG;

// Chain policies.
#define CERT_CHAIN_POLICY_BASE ((LPCSTR)1)
#define CERT_CHAIN_POLICY_SSL ((LPCSTR)4)
// A mask of four bits, 0x100 to 0x800. It makes an unknown revocation status acceptable; a
// certificate known to be revoked still fails.
#define CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS 0x00000F00u
#define AUTHTYPE_CLIENT 1u
#define AUTHTYPE_SERVER 2u

typedef struct _CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  // Its type depends on the policy: CERT_CHAIN_POLICY_SSL expects an
  // SSL_EXTRA_CERT_CHAIN_POLICY_PARA.
  void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  // The verdict. CertVerifyCertificateChainPolicy returns TRUE when the check could be made, so a
  // chain is acceptable only if this is also 0.
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

typedef struct _HTTPSPolicyCallbackData {
  // Two names for the same DWORD, so setting either one sets the size.
  union {
    DWORD cbStruct;
    DWORD cbSize;
  };
  // Names the side whose certificate is being checked: a client checking a server passes
  // AUTHTYPE_SERVER.
  DWORD dwAuthType;
  DWORD fdwChecks;
  WCHAR* pwszServerName;
} HTTPSPolicyCallbackData, SSL_EXTRA_CERT_CHAIN_POLICY_PARA, *PSSL_EXTRA_CERT_CHAIN_POLICY_PARA;

// fdwChecks of the SSL policy (the WinHTTP security flags of the same values).
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100u
#define SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE 0x00000200u
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u

// These are signed HRESULT values while dwError is a DWORD, so cast one side when comparing.
#define CERT_E_EXPIRED ((HRESULT)0x800B0101L)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109L)
#define CERT_E_CHAINING ((HRESULT)0x800B010AL)
#define CERT_E_CN_NO_MATCH ((HRESULT)0x800B010FL)
#define CERT_E_WRONG_USAGE ((HRESULT)0x800B0110L)
#define CRYPT_E_REVOKED ((HRESULT)0x80092010L)
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)
#define TRUST_E_CERT_SIGNATURE ((HRESULT)0x80096004L)
#define TRUST_E_BASIC_CONSTRAINTS ((HRESULT)0x80096019L)
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)

// Decoding.
#define X509_ALTERNATE_NAME ((LPCSTR)12)
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_CRL_NUMBER "2.5.29.20"
// The decoder allocates the result: pass the address of a pointer as decoded, and free that
// pointer with LocalFree.
#define CRYPT_DECODE_ALLOC_FLAG 0x00008000u

#define CERT_ALT_NAME_OTHER_NAME 1u
#define CERT_ALT_NAME_RFC822_NAME 2u
#define CERT_ALT_NAME_DNS_NAME 3u
#define CERT_ALT_NAME_DIRECTORY_NAME 5u
#define CERT_ALT_NAME_URL 7u
#define CERT_ALT_NAME_IP_ADDRESS 8u
#define CERT_ALT_NAME_REGISTERED_ID 9u

typedef struct _CERT_ALT_NAME_ENTRY {
  // Selects the valid union member. Read it first, because a DNS name and an IP address blob
  // overlap in memory.
  DWORD dwAltNameChoice;
  union {
    void* pOtherName;
    LPWSTR pwszRfc822Name;
    LPWSTR pwszDNSName;
    CERT_NAME_BLOB DirectoryName;
    LPWSTR pwszURL;
    // Raw address bytes in network order, 4 for IPv4 and 16 for IPv6, not text.
    CRYPT_DATA_BLOB IPAddress;
    LPSTR pszRegisteredID;
  };
} CERT_ALT_NAME_ENTRY, *PCERT_ALT_NAME_ENTRY;

typedef struct _CERT_ALT_NAME_INFO {
  DWORD cAltEntry;
  PCERT_ALT_NAME_ENTRY rgAltEntry;
} CERT_ALT_NAME_INFO, *PCERT_ALT_NAME_INFO;

// Has no body here, so callers pass null for it.
typedef struct _CRYPT_DECODE_PARA CRYPT_DECODE_PARA, *PCRYPT_DECODE_PARA;

// Signature checks.
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB 1u
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT 2u
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL 3u
// Issuer types are numbered apart from the subject types above. The value 2 is a certificate in
// both lists, but 1 is a blob in one and a public key in the other.
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY 1u
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT 2u

// String encodings.
#define CRYPT_STRING_BASE64HEADER 0x00000000u
#define CRYPT_STRING_BASE64 0x00000001u
#define CRYPT_STRING_NOCRLF 0x40000000u
#define CRYPT_STRING_NOCR 0x80000000u

#ifdef __cplusplus
extern "C" {
#endif

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length);
// Adds a reference and returns the same certificate; each duplicate needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
// Call with null data to learn the length, then again with a buffer. On input, length is the
// buffer's capacity.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* length);
BOOL CertCompareCertificate(DWORD encoding, PCERT_INFO a, PCERT_INFO b);
// The result points into the given array, or is null when the identifier is absent, so it is not
// freed and lasts no longer than the array.
PCERT_EXTENSION CertFindExtension(LPCSTR objId, DWORD count, CERT_EXTENSION* extensions);

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// The store keeps its own reference, so the caller still frees the context it passed in.
// storeContext may be null; if given, it receives another reference to free.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* storeContext);
// Start with null and pass the last result each time. The call frees previous, so a loop that runs
// to the end frees nothing itself, while one that stops early must free the context it holds.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);

BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine);
void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);
// TRUE means that a chain was built, not that it is trusted; read TrustStatus or apply a policy. A
// null time means now.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain, PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status);

PCCRL_CONTEXT CertCreateCRLContext(DWORD encoding, const BYTE* encoded, DWORD length);
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT context);
BOOL CertFreeCRLContext(PCCRL_CONTEXT context);
// TRUE means the search was made. The certificate is listed if entry comes back non-null; that
// entry belongs to the CRL context and is not freed.
BOOL CertFindCertificateInCRL(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, DWORD flags, void* reserved, PCRL_ENTRY* entry);
// subject and issuer are untyped, so the two type arguments must match what the pointers really
// address; the compiler cannot check this.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY prov, DWORD encoding, DWORD subjectType, void* subject,
                                       DWORD issuerType, void* issuer, DWORD flags, void* extra);

BOOL CryptDecodeObjectEx(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD length, DWORD flags,
                         PCRYPT_DECODE_PARA para, void* decoded, DWORD* decodedLength);

// With null text, textLength receives the size needed including the terminator; after a conversion
// it holds the length without it.
BOOL CryptBinaryToStringA(const BYTE* binary, DWORD length, DWORD flags, LPSTR text, DWORD* textLength);
// A textLength of 0 means the text ends at its null terminator.
BOOL CryptStringToBinaryA(LPCSTR text, DWORD textLength, DWORD flags, BYTE* binary, DWORD* binaryLength, DWORD* skip,
                          DWORD* usedFlags);

#ifdef __cplusplus
}
#endif
