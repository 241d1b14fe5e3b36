// WinHTTP over OpenSSL 3 and POSIX sockets. Handles index a table of shared
// objects, so a handle closed from a status callback stays valid memory until
// the call that raised the callback returns, which then fails as cancelled.
// Without ignore flags the server certificate is checked with the CryptoAPI
// chain engine and SSL policy, as WinHTTP does; header bytes become wide
// characters one for one (ISO-8859-1), as WinHTTP reports them.
#include <winhttp.h>

#include "wide_text.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ulvo::win32::toUtf8;

// Base of the three handle kinds. kind lets lookUp check a handle before it casts down. The
// callback and its flags are copied to a child when it is created, so a later change on the parent
// does not reach handles that already exist; contextValue is not copied.
struct Object {
  enum class Kind { Session, Connect, Request } kind;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  std::atomic<bool> closed{false};
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD callbackFlags = 0;
  DWORD_PTR contextValue = 0;
};

// The connect, send and receive timeouts are in milliseconds and are read when a request opens its
// connection, so changes after that have no effect on it.
struct Session : Object {
  Session() : Object(Kind::Session) {}
  std::string agent;
  int resolveTimeout = 0, connectTimeout = 60000, sendTimeout = 30000, receiveTimeout = 30000;
};

// Keeps its session alive through the shared pointer, as a request keeps its connect object, so
// closing a parent handle leaves the children usable.
struct Connect : Object {
  Connect() : Object(Kind::Connect) {}
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
};

// One request and its single connection. It moves forward through sent, received and bodyDone and
// none of them is reset, so a handle serves one exchange. Raw bytes pass from the socket to inbox,
// decodeBody turns them into body, and WinHttpReadData takes them from there.
struct Request : Object {
  Request() : Object(Kind::Request) {}
  ~Request() override { disconnect(); }
  // Can run more than once, since each member is reset after its release. The SSL object goes
  // first, while the descriptor its BIO uses is still open.
  void disconnect() {
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (serverCert) CertFreeCertificateContext(serverCert);
    serverCert = nullptr;
  }
  std::shared_ptr<Connect> connect;
  std::string verb, path;
  bool secure = false, sent = false, received = false, bodyDone = false;
  DWORD securityFlags = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  PCCERT_CONTEXT serverCert = nullptr;
  DWORD status = 0;
  std::string statusText, rawHead;
  std::vector<std::pair<std::string, std::string>> headers;  // lowercase names
  enum class Framing { None, Length, Chunked, Close } framing = Framing::None;
  uint64_t remaining = 0;  // of the body (Length) or of the current chunk (Chunked)
  // Where decodeBody stopped, kept here because a chunk can be split across reads at any byte:
  // before a size line, inside the data, or before the CRLF that follows the data.
  enum class Chunk { Size, Data, DataEnd } chunkState = Chunk::Size;
  std::string inbox;  // raw bytes read but not yet decoded
  std::string body;   // decoded body bytes not yet handed out
};

// Guards the table and nextHandle, not the fields of the objects. It is not recursive, so it must
// not be held while a callback runs, which may call back into this API.
std::mutex tableLock;
std::map<uintptr_t, std::shared_ptr<Object>> table;
uintptr_t nextHandle = 0x1001;

HINTERNET addHandle(std::shared_ptr<Object> object) {
  std::lock_guard lock(tableLock);
  // Numbers only go up, so a closed handle is not given out again and late use ends in
  // ERROR_INVALID_HANDLE instead of reaching a newer object.
  uintptr_t id = nextHandle;
  nextHandle += 2;
  table[id] = std::move(object);
  return reinterpret_cast<HINTERNET>(id);
}

// Returns a shared pointer, so the object lives through the caller's work even if another call
// closes the handle meanwhile. The kind test is what makes the static cast valid.
template <class T>
std::shared_ptr<T> lookUp(HINTERNET handle, Object::Kind kind) {
  std::lock_guard lock(tableLock);
  auto it = table.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(it->second);
}

std::shared_ptr<Object> lookUpAny(HINTERNET handle) {
  std::lock_guard lock(tableLock);
  auto it = table.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A BIO over the socket that never raises SIGPIPE.
int bioWrite(BIO* bio, const char* data, int length) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error. Retry flags are cleared, so a
  // timed-out call reaches OpenSSL as a plain failure and errno still tells which it was.
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, length, MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  return n < 0 ? -1 : static_cast<int>(n);
}
int bioRead(BIO* bio, char* data, int length) {
  ssize_t n = ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, length, 0);
  BIO_clear_retry_flags(bio);
  return n < 0 ? -1 : static_cast<int>(n);
}
long bioCtrl(BIO* bio, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_C_SET_FD:
      // The descriptor itself is stored in the BIO's data pointer and nothing is allocated, so no
      // destroy callback is needed. The init mark is required before OpenSSL will read or write
      // through the BIO.
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(ptr))));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD:
      return static_cast<long>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // OpenSSL flushes during the handshake and treats a result of 0 or less as failure, so this
    // must report success although nothing is buffered.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      (void)num;
      return 0;
  }
}
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ulvo winhttp socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    return m;
  }();
  return method;
}

SSL_CTX* clientContext() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);  // checked with CryptoAPI below
    return c;
  }();
  return ctx;
}

bool isAddressLiteral(const std::string& host) {
  unsigned char b[16];
  return inet_pton(AF_INET, host.c_str(), b) == 1 || inet_pton(AF_INET6, host.c_str(), b) == 1;
}

// 1500 ms becomes 1 s and 500000 us. Zero or less gives a zero timeval, which the socket takes as
// no timeout.
void setTimeout(int fd, int option, int ms) {
  timeval tv{ms > 0 ? ms / 1000 : 0, ms > 0 ? (ms % 1000) * 1000 : 0};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Must be called before anything else can change errno. A socket timeout shows up as EAGAIN on
// these blocking sockets.
DWORD socketError() {
  return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_CONNECTION_ERROR;
}

// Connects, does the TLS handshake and checks the certificate, and returns 0 or a WinHTTP error.
// On failure it can leave the socket, SSL object or certificate in r, so the caller must call
// disconnect.
DWORD openConnection(Request& r) {
  const Session& s = *r.connect->session;
  addrinfo hints{}, *list = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = std::to_string(r.connect->port);
  if (getaddrinfo(r.connect->host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr)
    return ERROR_WINHTTP_NAME_NOT_RESOLVED;
  DWORD error = ERROR_WINHTTP_CANNOT_CONNECT;
  // Addresses are tried in order until one connects, and connectTimeout applies to each of them,
  // not to the whole. If one timed out, the timeout stays the reported error even when a later
  // address is refused.
  for (addrinfo* a = list; a && r.fd < 0; a = a->ai_next) {
    // Non-blocking just for the connect, so poll can limit the wait; the flag is removed
    // afterwards because the send and receive timeouts work on blocking calls.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, s.connectTimeout > 0 ? s.connectTimeout : -1);
      int soError = 0;
      socklen_t len = sizeof soError;
      if (ready == 0) error = ERROR_WINHTTP_TIMEOUT;
      // A writable socket only means the attempt is over; SO_ERROR tells whether it succeeded.
      rc = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0 ? 0 : -1;
    }
    if (rc != 0) {
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setTimeout(fd, SO_SNDTIMEO, s.sendTimeout);
    setTimeout(fd, SO_RCVTIMEO, s.receiveTimeout);
    r.fd = fd;
  }
  freeaddrinfo(list);
  if (r.fd < 0) return error;
  if (!r.secure) return ERROR_SUCCESS;

  r.ssl = SSL_new(clientContext());
  BIO* bio = BIO_new(socketMethod());
  // The descriptor stays with r, which closes it in disconnect; SSL_set_bio then hands the BIO to
  // the SSL object, which frees it.
  BIO_set_fd(bio, r.fd, BIO_NOCLOSE);
  SSL_set_bio(r.ssl, bio, bio);
  if (!isAddressLiteral(r.connect->host)) SSL_set_tlsext_host_name(r.ssl, r.connect->host.c_str());
  if (SSL_connect(r.ssl) != 1) {
    ERR_clear_error();
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  // The server certificate, with the certificates the server sent in its store.
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(r.ssl);
  if (sent == nullptr || sk_X509_num(sent) == 0) return ERROR_WINHTTP_SECURE_FAILURE;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  // The list belongs to the SSL object and starts with the server's own certificate, which is why
  // index 0 becomes serverCert.
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    X509* x = sk_X509_value(sent, i);
    int n = i2d_X509(x, nullptr);
    std::vector<BYTE> der(n > 0 ? n : 0);
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    PCCERT_CONTEXT added = nullptr;
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, i == 0 ? &added : nullptr);
    if (i == 0) r.serverCert = added;
  }
  // The context in serverCert keeps the store reachable, so the chain building below can still
  // find the intermediates in it.
  CertCloseStore(store, 0);
  if (r.serverCert == nullptr) return ERROR_WINHTTP_SECURE_FAILURE;
  constexpr DWORD kIgnoreAll = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                               SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  // Only the complete set of four ignore flags skips the check; with fewer, the chain is built and
  // the flags go to the policy as fdwChecks to relax single points.
  if ((r.securityFlags & kIgnoreAll) != kIgnoreAll) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, r.serverCert, nullptr, r.serverCert->hCertStore, &para, 0, nullptr, &chain))
      return ERROR_WINHTTP_SECURE_FAILURE;
    // ssl points into this string, so it has to live until the policy call is done.
    std::wstring name = ulvo::win32::toWide(r.connect->host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = r.securityFlags;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{sizeof policy, 0, &ssl};
    CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
    BOOL ran = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    CertFreeCertificateChain(chain);
    if (!ran || status.dwError != 0) return ERROR_WINHTTP_SECURE_FAILURE;
  }
  return ERROR_SUCCESS;
}

// Raw transport: TLS or plain. 0 means the peer closed; -1 an error.
long transportRead(Request& r, char* buffer, int length) {
  if (r.ssl) {
    int n = SSL_read(r.ssl, buffer, length);
    if (n > 0) return n;
    int e = SSL_get_error(r.ssl, n);
    ERR_clear_error();
    // readMore sets errno to 0 beforehand, so SSL_ERROR_SYSCALL with errno still 0 means that no
    // system call failed, and the read counts as a close by the peer.
    return e == SSL_ERROR_ZERO_RETURN ? 0 : (e == SSL_ERROR_SYSCALL && errno == 0) ? 0 : -1;
  }
  ssize_t n = ::recv(r.fd, buffer, length, 0);
  return n;
}

bool transportWrite(Request& r, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    long n;
    if (r.ssl) {
      // SSL_write takes an int, so a large body goes out in pieces of at most 1 MiB.
      n = SSL_write(r.ssl, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
      if (n <= 0) ERR_clear_error();
    } else {
      n = ::send(r.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads more raw bytes into the inbox; false on error (with the error set).
bool readMore(Request& r, bool& closed) {
  char buffer[16384];
  // Clears a stale value, which transportRead and socketError would otherwise take for the outcome
  // of this read.
  errno = 0;
  long n = transportRead(r, buffer, sizeof buffer);
  if (n < 0) {
    SetLastError(socketError());
    return false;
  }
  // On a close n is 0, nothing is appended and the call still succeeds; the caller judges from
  // closed whether the data was complete.
  closed = n == 0;
  r.inbox.append(buffer, static_cast<size_t>(n));
  return true;
}

// Runs on the caller's thread with no lock held. info points to the caller's data and may be used
// only until the callback returns.
void notify(Object& o, HINTERNET handle, DWORD status, LPVOID info, DWORD infoLength) {
  if (o.callback && o.callback != WINHTTP_INVALID_STATUS_CALLBACK && (o.callbackFlags & status))
    o.callback(handle, o.contextValue, status, info, infoLength);
}

const std::string* header(const Request& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return &v;
  return nullptr;
}

// Decodes what the inbox holds into the body; sets bodyDone at the end.
bool decodeBody(Request& r, bool closed) {
  // A true result without bodyDone asks for more input. closed turns a body that is still
  // incomplete into an error, except with Close framing, where it is the normal end.
  switch (r.framing) {
    case Request::Framing::None:
      r.bodyDone = true;
      return true;
    case Request::Framing::Close:
      r.body += r.inbox;
      r.inbox.clear();
      if (closed) r.bodyDone = true;
      return true;
    case Request::Framing::Length: {
      size_t take = static_cast<size_t>(std::min<uint64_t>(r.remaining, r.inbox.size()));
      r.body.append(r.inbox, 0, take);
      r.inbox.erase(0, take);
      r.remaining -= take;
      if (r.remaining == 0)
        r.bodyDone = true;
      else if (closed)
        return fail(ERROR_WINHTTP_CONNECTION_ERROR);
      return true;
    }
    case Request::Framing::Chunked:
      // Each pass falls through the states; a break leaves the loop when the inbox is short, and
      // the next call resumes from chunkState. With "5\r\nhel" the body gets "hel", remaining is 2
      // and the state stays Data.
      for (;;) {
        if (r.chunkState == Request::Chunk::Data) {
          size_t take = static_cast<size_t>(std::min<uint64_t>(r.remaining, r.inbox.size()));
          r.body.append(r.inbox, 0, take);
          r.inbox.erase(0, take);
          r.remaining -= take;
          if (r.remaining > 0) break;
          r.chunkState = Request::Chunk::DataEnd;
        }
        if (r.chunkState == Request::Chunk::DataEnd) {
          if (r.inbox.size() < 2) break;
          if (r.inbox.compare(0, 2, "\r\n") != 0) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
          r.inbox.erase(0, 2);
          r.chunkState = Request::Chunk::Size;
        }
        size_t eol = r.inbox.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = r.inbox.substr(0, eol);
        r.inbox.erase(0, eol + 2);
        char* stop = nullptr;
        // strtoull stops at the first character that is not hexadecimal, so "1a;name=x" gives 26
        // and the extension is dropped.
        unsigned long long size = std::strtoull(line.c_str(), &stop, 16);
        if (stop == line.c_str()) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        if (size == 0) {
          r.bodyDone = true;  // trailers are not read
          break;
        }
        r.remaining = size;
        r.chunkState = Request::Chunk::Data;
      }
      if (!r.bodyDone && closed) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
      return true;
  }
  return true;
}

}  // namespace

extern "C" {

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD flags) {
  if (flags & WINHTTP_FLAG_ASYNC) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only synchronous sessions here
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->agent = agent ? toUtf8(agent) : "";
  return addHandle(session);
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout) {
  if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return fail(ERROR_INVALID_PARAMETER);
  auto object = lookUpAny(handle);
  if (!object) return FALSE;
  // A connect or request handle leads up to its session, so the values are set for everything
  // under that session, not for the one handle.
  std::shared_ptr<Session> session;
  if (object->kind == Object::Kind::Session)
    session = std::static_pointer_cast<Session>(object);
  else if (object->kind == Object::Kind::Connect)
    session = std::static_pointer_cast<Connect>(object)->session;
  else
    session = std::static_pointer_cast<Request>(object)->connect->session;
  session->resolveTimeout = resolveTimeout;
  session->connectTimeout = connectTimeout;
  session->sendTimeout = sendTimeout;
  session->receiveTimeout = receiveTimeout;
  return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port, DWORD) {
  auto session = lookUp<Session>(sessionHandle, Object::Kind::Session);
  if (!session) return nullptr;
  if (serverName == nullptr || serverName[0] == L'\0') {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto connect = std::make_shared<Connect>();
  connect->session = session;
  connect->host = toUtf8(serverName);
  connect->port = port;
  connect->callback = session->callback;
  connect->callbackFlags = session->callbackFlags;
  return addHandle(connect);
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR, LPCWSTR*,
                             DWORD flags) {
  auto connect = lookUp<Connect>(connectHandle, Object::Kind::Connect);
  if (!connect) return nullptr;
  auto request = std::make_shared<Request>();
  request->connect = connect;
  request->verb = verb && verb[0] ? toUtf8(verb) : "GET";
  request->path = objectName && objectName[0] ? toUtf8(objectName) : "/";
  // Spaces, control characters and DEL would break the request line apart, so they are refused;
  // the unsigned cast lets UTF-8 bytes from 0x80 up pass.
  for (char c : request->verb + request->path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return nullptr;
    }
  request->secure = flags & WINHTTP_FLAG_SECURE;
  request->callback = connect->callback;
  request->callbackFlags = connect->callbackFlags;
  return addHandle(request);
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  auto object = lookUpAny(handle);
  if (!object) return FALSE;
  DWORD value = 0;
  if (option != WINHTTP_OPTION_CONTEXT_VALUE) {
    if (buffer == nullptr || length < sizeof(DWORD)) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(&value, buffer, sizeof value);
  }
  auto* request = object->kind == Object::Kind::Request ? static_cast<Request*>(object.get()) : nullptr;
  switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE:
      if (buffer == nullptr || length < sizeof(DWORD_PTR)) return fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(&object->contextValue, buffer, sizeof(DWORD_PTR));
      return TRUE;
    case WINHTTP_OPTION_SECURITY_FLAGS:
      if (request == nullptr) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      request->securityFlags = value;
      return TRUE;
    case WINHTTP_OPTION_DISABLE_FEATURE:
    case WINHTTP_OPTION_REDIRECT_POLICY:
      if (request == nullptr && option == WINHTTP_OPTION_DISABLE_FEATURE)
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return TRUE;  // redirects are never followed here
    default:
      return fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
  auto object = lookUpAny(handle);
  if (!object) return FALSE;
  if (length == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (option == WINHTTP_OPTION_SERVER_CERT_CONTEXT) {
    if (object->kind != Object::Kind::Request) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    auto* request = static_cast<Request*>(object.get());
    if (request->serverCert == nullptr) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (buffer == nullptr || *length < sizeof(PCCERT_CONTEXT)) {
      *length = sizeof(PCCERT_CONTEXT);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The caller gets its own reference and must free it. The certificate is there once
    // WinHttpSendRequest has connected over TLS.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(request->serverCert);
    std::memcpy(buffer, &copy, sizeof copy);
    *length = sizeof copy;
    return TRUE;
  }
  if (option == WINHTTP_OPTION_CONTEXT_VALUE) {
    if (buffer == nullptr || *length < sizeof(DWORD_PTR)) {
      *length = sizeof(DWORD_PTR);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, &object->contextValue, sizeof(DWORD_PTR));
    *length = sizeof(DWORD_PTR);
    return TRUE;
  }
  return fail(ERROR_WINHTTP_INVALID_OPTION);
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                 DWORD_PTR) {
  auto object = lookUpAny(handle);
  // Null is a valid earlier callback, so failure needs this distinct value.
  if (!object) return WINHTTP_INVALID_STATUS_CALLBACK;
  WINHTTP_STATUS_CALLBACK previous = object->callback;
  object->callback = callback;
  object->callbackFlags = flags;
  return previous;
}

BOOL WinHttpSendRequest(HINTERNET handle, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                        DWORD totalLength, DWORD_PTR context) {
  auto request = lookUp<Request>(handle, Object::Kind::Request);
  if (!request) return FALSE;
  if (request->sent) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (optionalLength > totalLength || (optionalLength && optional == nullptr)) return fail(ERROR_INVALID_PARAMETER);
  if (optionalLength != totalLength) return fail(ERROR_INVALID_PARAMETER);  // no WinHttpWriteData here
  // The mark is set before connecting and stays after a failure, so a second try needs a new
  // request handle.
  request->sent = true;
  if (context) request->contextValue = context;
  // The certificate is checked in this call, so headers and body are not sent to a server that
  // fails the check.
  if (DWORD error = openConnection(*request)) {
    request->disconnect();
    return fail(error);
  }
  notify(*request, handle, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, nullptr, 0);
  // The callback may have closed the handle, for instance after looking at the server certificate;
  // then nothing must be sent.
  if (request->closed) {
    request->disconnect();
    return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
  }
  // Reserved up front: the headers may carry credentials, and growth would leave copies.
  std::string extra;
  extra.reserve(16384);
  if (headers) {
    std::wstring_view w = headersLength == static_cast<DWORD>(-1) ? std::wstring_view(headers)
                                                                  : std::wstring_view(headers, headersLength);
    std::string text = toUtf8(w);
    extra += text;
    std::fill(text.begin(), text.end(), '\0');
    // Without the closing CRLF the next header would run on into the caller's last line.
    if (!extra.empty() && extra.size() >= 2 && extra.compare(extra.size() - 2, 2, "\r\n") != 0) extra += "\r\n";
  }
  const Connect& c = *request->connect;
  bool defaultPort = c.port == (request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  // An IPv6 literal needs brackets, as its colons would otherwise be mixed up with the port: "::1"
  // and 8443 give "Host: [::1]:8443".
  std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
  std::string head;
  head.reserve(1024 + c.host.size() + request->path.size() + extra.size() + optionalLength);
  head += request->verb + " " + request->path + " HTTP/1.1\r\n";
  if (!c.session->agent.empty()) head += "User-Agent: " + c.session->agent + "\r\n";
  head += "Host: " + host + (defaultPort ? "" : ":" + std::to_string(c.port)) + "\r\n";
  head += extra;
  // POST and PUT announce a length even when it is 0; a Content-Length passed by the caller is
  // left alone.
  if (totalLength > 0 || request->verb == "POST" || request->verb == "PUT")
    if (lower(extra).find("content-length:") == std::string::npos)
      head += "Content-Length: " + std::to_string(totalLength) + "\r\n";
  head += "\r\n";
  if (optionalLength) head.append(static_cast<const char*>(optional), optionalLength);
  bool ok = transportWrite(*request, head);
  std::fill(head.begin(), head.end(), '\0');  // it may hold credentials
  std::fill(extra.begin(), extra.end(), '\0');
  if (!ok) {
    DWORD error = socketError();
    request->disconnect();
    return fail(error);
  }
  DWORD sentBytes = static_cast<DWORD>(totalLength);
  notify(*request, handle, WINHTTP_CALLBACK_STATUS_REQUEST_SENT, &sentBytes, sizeof sentBytes);
  if (request->closed) return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
  return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET handle, LPVOID) {
  auto request = lookUp<Request>(handle, Object::Kind::Request);
  if (!request) return FALSE;
  Request& r = *request;
  if (!r.sent || r.fd < 0 || r.received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  for (;;) {  // interim 1xx answers are skipped
    size_t end;
    // The inbox can already hold the next head, or body bytes, from an earlier read, so it is
    // searched before reading.
    while ((end = r.inbox.find("\r\n\r\n")) == std::string::npos) {
      if (r.inbox.size() > 65536) return fail(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
      bool closed = false;
      if (!readMore(r, closed)) return FALSE;
      // Nothing received at all counts as a lost connection, a head cut short as an invalid
      // response.
      if (closed) return fail(r.inbox.empty() ? ERROR_WINHTTP_CONNECTION_ERROR : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
    r.rawHead = r.inbox.substr(0, end + 4);
    r.inbox.erase(0, end + 4);
    size_t lineEnd = r.rawHead.find("\r\n");
    std::string statusLine = r.rawHead.substr(0, lineEnd);
    // "HTTP/1.1 200 OK" has its space at 8, the code at 9 to 11 and the text from 13; the length
    // test makes the code positions valid.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12 || statusLine[8] != ' ')
      return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    std::string code = statusLine.substr(9, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    r.status = static_cast<DWORD>(std::stoul(code));
    r.statusText = statusLine.size() > 13 ? statusLine.substr(13) : "";
    r.headers.clear();
    // rawHead ends with the empty line, whose CRLF starts at size - 2, so the loop stops there.
    for (size_t at = lineEnd + 2; at < r.rawHead.size() - 2;) {
      size_t eol = r.rawHead.find("\r\n", at);
      std::string line = r.rawHead.substr(at, eol - at);
      at = eol + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    if (r.status >= 200 || r.status == 101) break;
  }
  r.received = true;
  const std::string* te = header(r, "transfer-encoding");
  const std::string* cl = header(r, "content-length");
  // The order matters: these answers carry no body whatever their headers say, and chunked coding
  // overrides Content-Length. Without either header, the body runs until the peer closes.
  if (r.verb == "HEAD" || r.status == 204 || r.status == 304)
    r.framing = Request::Framing::None;
  else if (te && lower(*te).find("chunked") != std::string::npos)
    r.framing = Request::Framing::Chunked;
  else if (cl) {
    if (cl->empty() || cl->find_first_not_of("0123456789") != std::string::npos)
      return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    r.framing = Request::Framing::Length;
    r.remaining = std::stoull(*cl);
  } else
    r.framing = Request::Framing::Close;
  if (r.framing == Request::Framing::Length && r.remaining == 0) r.framing = Request::Framing::None;
  return decodeBody(r, false);
}

BOOL WinHttpQueryHeaders(HINTERNET handle, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index) {
  auto request = lookUp<Request>(handle, Object::Kind::Request);
  if (!request) return FALSE;
  if (bufferLength == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (!request->received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD level = infoLevel & 0xFFFF;
  std::string value;
  bool found = true;
  switch (level) {
    case WINHTTP_QUERY_STATUS_CODE:
      value = std::to_string(request->status);
      break;
    case WINHTTP_QUERY_STATUS_TEXT:
      value = request->statusText;
      break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      value = request->rawHead;
      break;
    default: {
      std::string wanted = level == WINHTTP_QUERY_CONTENT_TYPE     ? "content-type"
                           : level == WINHTTP_QUERY_CONTENT_LENGTH ? "content-length"
                           : level == WINHTTP_QUERY_LOCATION       ? "location"
                           : level == WINHTTP_QUERY_ETAG           ? "etag"
                           : level == WINHTTP_QUERY_CUSTOM && name ? lower(toUtf8(name))
                                                                   : "";
      if (wanted.empty()) return fail(ERROR_WINHTTP_INVALID_OPTION);
      DWORD skip = index ? *index : 0;
      found = false;
      // The short circuit lowers skip on matching names only. With two Set-Cookie headers and
      // *index of 1, the first lowers skip to 0 and the second is returned.
      for (const auto& [n, v] : request->headers)
        if (n == wanted && skip-- == 0) {
          value = v;
          found = true;
          break;
        }
    }
  }
  if (!found) return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  if (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
      return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD number = static_cast<DWORD>(std::stoul(value));
    std::memcpy(buffer, &number, sizeof number);
    *bufferLength = sizeof number;
    // Moves the caller on to the next header of the same name.
    if (index) ++*index;
    return TRUE;
  }
  // Sizes are in bytes. With a 4-byte wchar_t "200" needs 16 including the terminator, and 12 is
  // reported after the copy.
  DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* out = static_cast<wchar_t*>(buffer);
  for (size_t i = 0; i < value.size(); ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(value[i]));
  out[value.size()] = L'\0';
  *bufferLength = needed - sizeof(wchar_t);
  if (index) ++*index;
  return TRUE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET handle, LPDWORD available) {
  auto request = lookUp<Request>(handle, Object::Kind::Request);
  if (!request) return FALSE;
  Request& r = *request;
  if (!r.received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // One read can bring only a chunk size line and thus no body bytes, so this repeats until there
  // is data or the body ends. 0 available therefore means the end.
  while (r.body.empty() && !r.bodyDone) {
    bool closed = false;
    if (!readMore(r, closed)) return FALSE;
    if (!decodeBody(r, closed)) return FALSE;
  }
  if (available) *available = static_cast<DWORD>(std::min<size_t>(r.body.size(), 0x7FFFFFFF));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET handle, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto request = lookUp<Request>(handle, Object::Kind::Request);
  if (!request) return FALSE;
  Request& r = *request;
  if (read) *read = 0;
  if (!r.received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // Reads from the network just when nothing is buffered, so fewer than toRead bytes may be
  // returned; 0 bytes for a non-zero toRead marks the end.
  if (r.body.empty() && !r.bodyDone && !WinHttpQueryDataAvailable(handle, nullptr)) return FALSE;
  size_t n = std::min<size_t>(toRead, r.body.size());
  if (n && buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::memcpy(buffer, r.body.data(), n);
  r.body.erase(0, n);
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(tableLock);
    auto it = table.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.end()) return fail(ERROR_INVALID_HANDLE);
    // The entry is taken out under the lock, so of two competing closes one gets the object and
    // the other fails. The callback below runs after the lock is released and can use the API.
    object = std::move(it->second);
    table.erase(it);
  }
  object->closed = true;
  notify(*object, handle, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, &handle, sizeof handle);
  return TRUE;  // the object dies with the last call that still uses it
}

}  // extern "C"
