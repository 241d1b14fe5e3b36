// WinHTTP over OpenSSL 3 and POSIX sockets (platform/winhttp), synchronous
// mode: sessions, connections and requests, HTTP/1.1 over TCP or TLS, the
// time-outs, security flags, status callbacks around sending, header queries,
// body reads (Content-Length, chunked or until close) and the server
// certificate as a CryptoAPI context whose store holds the certificates the
// server sent. Redirects are never followed here. Wide strings are UTF-32.
#pragma once

#include <wincrypt.h>

// Sessions, connections and requests share this one untyped handle, so the compiler can't tell
// them apart: pass WinHttpConnect a session, WinHttpOpenRequest a connection, and the send,
// receive, query and read calls a request.
typedef LPVOID HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0u
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1u
#define WINHTTP_NO_PROXY_NAME NULL
#define WINHTTP_NO_PROXY_BYPASS NULL
#define WINHTTP_FLAG_ASYNC 0x10000000u
// This goes in the flags of WinHttpOpenRequest. The port alone doesn't choose TLS: a request to
// port 443 without this flag is plain HTTP.
#define WINHTTP_FLAG_SECURE 0x00800000u
#define WINHTTP_NO_REFERER NULL
#define WINHTTP_DEFAULT_ACCEPT_TYPES NULL
#define WINHTTP_NO_ADDITIONAL_HEADERS NULL
#define WINHTTP_NO_REQUEST_DATA NULL
#define WINHTTP_HEADER_NAME_BY_INDEX NULL
#define WINHTTP_NO_HEADER_INDEX NULL
#define WINHTTP_NO_OUTPUT_BUFFER NULL

// Options.
#define WINHTTP_OPTION_CONTEXT_VALUE 45u
#define WINHTTP_OPTION_SECURITY_FLAGS 31u
#define WINHTTP_OPTION_DISABLE_FEATURE 63u
// In WinHTTP this query hands the caller its own reference to the certificate context, to be
// released with CertFreeCertificateContext.
#define WINHTTP_OPTION_SERVER_CERT_CONTEXT 78u
#define WINHTTP_OPTION_REDIRECT_POLICY 88u
// This is a value to set through WINHTTP_OPTION_DISABLE_FEATURE, not an option number.
#define WINHTTP_DISABLE_REDIRECTS 0x00000002u
#define WINHTTP_OPTION_REDIRECT_POLICY_NEVER 0u

// Status callbacks.
typedef void (*WINHTTP_STATUS_CALLBACK)(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                        DWORD infoLength);
// This marks failure of WinHttpSetStatusCallback. Null can't do so, because it is the normal
// answer when no callback was set before.
#define WINHTTP_INVALID_STATUS_CALLBACK ((WINHTTP_STATUS_CALLBACK)(-1L))
#define WINHTTP_CALLBACK_STATUS_SENDING_REQUEST 0x00000010u
#define WINHTTP_CALLBACK_STATUS_REQUEST_SENT 0x00000020u
// Both bits, 0x10 | 0x20 = 0x30, so one mask asks for the notices before and after sending.
#define WINHTTP_CALLBACK_FLAG_SEND_REQUEST \
  (WINHTTP_CALLBACK_STATUS_SENDING_REQUEST | WINHTTP_CALLBACK_STATUS_REQUEST_SENT)
#define WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING 0x00000800u

// Header queries.
#define WINHTTP_QUERY_CONTENT_TYPE 1u
#define WINHTTP_QUERY_CONTENT_LENGTH 5u
#define WINHTTP_QUERY_STATUS_CODE 19u
#define WINHTTP_QUERY_STATUS_TEXT 20u
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22u
#define WINHTTP_QUERY_LOCATION 33u
#define WINHTTP_QUERY_ETAG 54u
// With this level the header is chosen by the name argument of WinHttpQueryHeaders; the numbered
// levels above take WINHTTP_HEADER_NAME_BY_INDEX there.
#define WINHTTP_QUERY_CUSTOM 65535u
// OR this into a query level to get a DWORD instead of text, as in 19 | 0x20000000 = 0x20000013
// for a numeric status code.
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000u

// Errors.
#define ERROR_WINHTTP_TIMEOUT 12002u
#define ERROR_WINHTTP_INTERNAL_ERROR 12004u
#define ERROR_WINHTTP_INVALID_URL 12005u
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006u
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007u
#define ERROR_WINHTTP_INVALID_OPTION 12009u
#define ERROR_WINHTTP_OPERATION_CANCELLED 12017u
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018u
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019u
#define ERROR_WINHTTP_CANNOT_CONNECT 12029u
#define ERROR_WINHTTP_CONNECTION_ERROR 12030u
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150u
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_WINHTTP_SECURE_FAILURE 12175u
#define ERROR_WINHTTP_HEADER_SIZE_OVERFLOW 12183u

#ifdef __cplusplus
extern "C" {
#endif

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// The four limits are in milliseconds, one for each phase of a request.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout);
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                                 DWORD notificationFlags, DWORD_PTR reserved);
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                        DWORD totalLength, DWORD_PTR context);
// Call this after WinHttpSendRequest and before querying headers or reading the body, since it is
// what waits for the response headers.
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
// bufferLength counts bytes, not characters, and wchar_t is 4 bytes here: "text/html" with its NUL
// takes 10 * 4 = 40 bytes, not the 20 it takes on Windows. Size buffers with sizeof(wchar_t).
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
// Success with a read count of 0 means the end of the body.
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL WinHttpCloseHandle(HINTERNET handle);

#ifdef __cplusplus
}
#endif
