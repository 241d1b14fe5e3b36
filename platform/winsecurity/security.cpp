// Windows security over POSIX: the process token names the Unix user as the
// SID S-1-22-1-<uid>; SDDL becomes a real self-relative descriptor, and a file
// created with one gets the mode bits its access list grants (owner and
// Everyone; nobody else can be expressed). Files are opened without following
// symbolic links.
#include <sddl.h>

#include "kernel_object.h"
#include "wide_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ulvo::win32::KernelObject;
using ulvo::win32::objectFromHandle;
using ulvo::win32::toUtf8;
using ulvo::win32::toWide;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSelfRelative = 0x8000, kDaclPresent = 0x0004, kDaclProtected = 0x1000;

// A SID as plain values. In binary the authority takes six big-endian bytes and each sub-authority
// four little-endian ones, so S-1-22-1-1000 encodes to 16 bytes: 01 02, then 00 00 00 00 00 16,
// then 01 00 00 00 and E8 03 00 00.
struct Sid {
  uint64_t authority = 0;
  std::vector<uint32_t> subs;
  Bytes encode() const {
    Bytes b{1, static_cast<uint8_t>(subs.size())};
    for (int i = 5; i >= 0; --i) b.push_back(static_cast<uint8_t>(authority >> (8 * i)));
    for (uint32_t s : subs)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s >> (8 * i)));
    return b;
  }
  // The revision isn't stored, since decodeSid and parseSid accept only revision 1; two SIDs are
  // equal when authority and all sub-authorities match in order.
  bool operator==(const Sid&) const = default;
};

// The effective uid is read on each call, so the result follows a change of user during the run.
Sid userSid() { return {22, {1, static_cast<uint32_t>(geteuid())}}; }
const Sid kEveryone{1, {0}}, kOwnerRights{3, {4}}, kCreatorOwner{3, {0}};

// The length follows from the count byte: 8 bytes plus 4 for each sub-authority, at most 15.
// Callers that hold a bare pointer with no length pass 68, which is 8 + 4 * 15, the largest SID
// possible.
std::optional<Sid> decodeSid(const uint8_t* p, size_t available) {
  if (p == nullptr || available < 8 || p[0] != 1 || p[1] > 15 || available < 8u + 4u * p[1]) return std::nullopt;
  Sid sid;
  for (int i = 0; i < 6; ++i) sid.authority = (sid.authority << 8) | p[2 + i];
  for (int i = 0; i < p[1]; ++i) {
    uint32_t s;
    std::memcpy(&s, p + 8 + 4 * i, 4);
    sid.subs.push_back(s);
  }
  return sid;
}

// Tries the two-letter aliases first, then the numeric form with decimal parts. BA and
// S-1-5-32-544 give the same value: authority 5, sub-authorities 32 and 544.
std::optional<Sid> parseSid(const std::string& text) {
  static const struct {
    const char* alias;
    Sid sid;
  } aliases[] = {{"WD", {1, {0}}}, {"SY", {5, {18}}}, {"BA", {5, {32, 544}}}, {"AU", {5, {11}}},
                 {"OW", {3, {4}}}, {"CO", {3, {0}}},  {"BU", {5, {32, 545}}}};
  for (const auto& a : aliases)
    if (text == a.alias) return a.sid;
  if (text.rfind("S-1-", 0) != 0) return std::nullopt;
  Sid sid;
  size_t pos = 4;
  bool first = true;
  // The <= lets the loop run once more after a trailing dash, where the empty part is then
  // refused; so S-1- and S-1-5- both fail.
  while (pos <= text.size()) {
    size_t end = text.find('-', pos);
    std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // On overflow strtoull returns its largest value, so an oversized sub-authority still fails
    // the 32-bit check below.
    unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
    if (first)
      sid.authority = v;
    else if (v > 0xFFFFFFFFull || sid.subs.size() == 15)
      return std::nullopt;
    else
      sid.subs.push_back(static_cast<uint32_t>(v));
    first = false;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return sid;
}

std::string sidText(const Sid& sid) {
  std::string s = "S-1-" + std::to_string(sid.authority);
  for (uint32_t sub : sid.subs) s += "-" + std::to_string(sub);
  return s;
}

// The result comes from LocalAlloc and belongs to the caller, who frees it with LocalFree. It is
// null when the allocation fails, with the error already set there.
wchar_t* localWide(const std::string& text) {
  std::wstring wide = toWide(text);
  auto* out = static_cast<wchar_t*>(LocalAlloc(LPTR, (wide.size() + 1) * sizeof(wchar_t)));
  if (out) std::wmemcpy(out, wide.c_str(), wide.size() + 1);
  return out;
}

struct Ace {
  uint8_t type;  // 0 allowed, 1 denied
  uint8_t flags;
  uint32_t mask;
  Sid sid;
};

// daclPresent is kept apart from aces because a present but empty list grants nothing, while a
// missing list leaves the default mode in force.
struct Descriptor {
  std::optional<Sid> owner, group;
  bool daclPresent = false, daclProtected = false;
  std::vector<Ace> aces;
};

// Accepts a hexadecimal mask or two-letter codes written together: FRFW is the union of FR and FW.
// An odd length or one unknown code refuses the whole text, while empty text gives mask 0.
std::optional<uint32_t> parseRights(const std::string& text) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  static const struct {
    const char* code;
    uint32_t mask;
  } codes[] = {{"FA", FILE_ALL_ACCESS}, {"FR", FILE_GENERIC_READ}, {"FW", FILE_GENERIC_WRITE}, {"FX", 0x001200A0},
               {"GA", GENERIC_ALL},     {"GR", GENERIC_READ},      {"GW", GENERIC_WRITE},      {"GX", 0x20000000}};
  if (text.size() % 2) return std::nullopt;
  uint32_t mask = 0;
  for (size_t i = 0; i + 2 <= text.size(); i += 2) {
    std::string code = text.substr(i, 2);
    bool known = false;
    for (const auto& c : codes)
      if (code == c.code) mask |= c.mask, known = true;
    if (!known) return std::nullopt;
  }
  return mask;
}

// Splits the text into sections of one letter and a colon, each running to the next tag. In
// O:S-1-22-1-1000D:P(A;;FA;;;OW) the owner section ends at index 15, where D: starts. Empty text
// gives a descriptor with nothing set.
std::optional<Descriptor> parseSddl(const std::string& text) {
  Descriptor d;
  size_t pos = 0;
  // Returns the position of the nearest tag at or after from, or the end of the text, so the last
  // section takes all that remains.
  auto nextSection = [&](size_t from) {
    size_t best = text.size();
    for (const char* tag : {"O:", "G:", "D:", "S:"}) {
      size_t at = text.find(tag, from);
      if (at != std::string::npos && at < best) best = at;
    }
    return best;
  };
  while (pos < text.size()) {
    if (pos + 2 > text.size() || text[pos + 1] != ':') return std::nullopt;
    char section = text[pos];
    size_t end = nextSection(pos + 2);
    std::string body = text.substr(pos + 2, end - pos - 2);
    if (section == 'O' || section == 'G') {
      auto sid = parseSid(body);
      if (!sid) return std::nullopt;
      (section == 'O' ? d.owner : d.group) = *sid;
    } else if (section == 'D') {
      d.daclPresent = true;
      size_t open = body.find('(');
      // Without a parenthesis open is npos and the whole body counts as flags, so D:P yields a
      // protected, present and empty list. AI and AR are accepted but not recorded.
      std::string flags = body.substr(0, open);
      for (size_t i = 0; i < flags.size();) {
        if (flags[i] == 'P')
          d.daclProtected = true, ++i;
        else if (flags.compare(i, 2, "AI") == 0 || flags.compare(i, 2, "AR") == 0)
          i += 2;
        else
          return std::nullopt;
      }
      while (open != std::string::npos) {
        size_t close = body.find(')', open);
        if (close == std::string::npos) return std::nullopt;
        std::string ace = body.substr(open + 1, close - open - 1);
        std::vector<std::string> fields;
        size_t p = 0;
        for (size_t semi; (semi = ace.find(';', p)) != std::string::npos; p = semi + 1)
          fields.push_back(ace.substr(p, semi - p));
        // The last field has no semicolon after it, so it is added outside the loop. A;;FA;;;OW
        // thus gives six fields, of which the type (0), the rights (2) and the SID (5) are used.
        fields.push_back(ace.substr(p));
        if (fields.size() != 6 || (fields[0] != "A" && fields[0] != "D")) return std::nullopt;
        auto mask = parseRights(fields[2]);
        auto sid = parseSid(fields[5]);
        if (!mask || !sid) return std::nullopt;
        d.aces.push_back({static_cast<uint8_t>(fields[0] == "A" ? 0 : 1), 0, *mask, *sid});
        open = body.find('(', close);
        // Only spaces may stand between one entry and the next.
        if (open != std::string::npos && body.find_first_not_of(' ', close + 1) != open) return std::nullopt;
      }
    } else if (section != 'S') {
      // An S section is accepted but its content isn't kept; any other unknown letter refuses the
      // text.
      return std::nullopt;
    }
    pos = end;
  }
  return d;
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is cast before the shift because 128 or more shifted by 24 would overflow a signed
// int.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// SECURITY_DESCRIPTOR_RELATIVE: header, owner SID, group SID, ACL with ACEs.
Bytes encodeDescriptor(const Descriptor& d) {
  // The header is 20 bytes: control at 2, owner offset at 4, group at 8, system list at 12 and
  // access list at 16. Offsets count from the start of the buffer and 0 means absent, so the
  // system list offset stays 0. For the text O:S-1-22-1-1000D:P(A;;FA;;;OW) the owner lies at 20
  // and the access list at 36, 64 bytes in all.
  Bytes b(20, 0);
  b[0] = 1;
  uint16_t control = kSelfRelative | (d.daclPresent ? kDaclPresent : 0) | (d.daclProtected ? kDaclProtected : 0);
  put16(b, 2, control);
  if (d.owner) {
    put32(b, 4, static_cast<uint32_t>(b.size()));
    Bytes s = d.owner->encode();
    b.insert(b.end(), s.begin(), s.end());
  }
  if (d.group) {
    put32(b, 8, static_cast<uint32_t>(b.size()));
    Bytes s = d.group->encode();
    b.insert(b.end(), s.begin(), s.end());
  }
  if (d.daclPresent) {
    // Kept as an index, since the vector may move its storage while entries are appended.
    size_t acl = b.size();
    put32(b, 16, static_cast<uint32_t>(acl));
    b.resize(acl + 8, 0);
    b[acl] = 2;
    for (const Ace& ace : d.aces) {
      Bytes s = ace.sid.encode();
      size_t at = b.size();
      b.resize(at + 8, 0);
      b[at] = ace.type;
      b[at + 1] = ace.flags;
      // The entry size covers the 8-byte head and the SID: 20 for OW, whose SID takes 12 bytes.
      put16(b, at + 2, static_cast<uint16_t>(8 + s.size()));
      put32(b, at + 4, ace.mask);
      b.insert(b.end(), s.begin(), s.end());
    }
    // The list size is known only once all entries are written, so it is filled in here; one OW
    // entry gives 8 + 20 = 28.
    put16(b, acl + 2, static_cast<uint16_t>(b.size() - acl));
    put16(b, acl + 4, static_cast<uint16_t>(d.aces.size()));
  }
  return b;
}

// Reads back a descriptor this module made. The buffer carries no length, so
// the parts are read within the sizes they declare.
std::optional<Descriptor> decodeDescriptor(const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  if (b == nullptr || b[0] != 1 || !(get16(b + 2) & kSelfRelative)) return std::nullopt;
  Descriptor d;
  uint16_t control = get16(b + 2);
  if (uint32_t o = get32(b + 4)) d.owner = decodeSid(b + o, 68);
  if (uint32_t g = get32(b + 8)) d.group = decodeSid(b + g, 68);
  d.daclPresent = control & kDaclPresent;
  d.daclProtected = control & kDaclProtected;
  if (uint32_t a = get32(b + 16); d.daclPresent && a) {
    const uint8_t* acl = b + a;
    uint16_t aclSize = get16(acl + 2), count = get16(acl + 4);
    size_t at = 8;
    for (uint16_t i = 0; i < count; ++i) {
      // The 8-byte entry head must lie inside the list before its size field is read.
      if (at + 8 > aclSize) return std::nullopt;
      uint16_t aceSize = get16(acl + at + 2);
      // The SID may use only what its entry declares beyond the head. An entry size below 8
      // becomes 0 instead of wrapping to a huge length, and decodeSid then refuses it.
      auto sid = decodeSid(acl + at + 8, aceSize > 8 ? aceSize - 8u : 0u);
      if (!sid || aceSize < 8 || at + aceSize > aclSize) return std::nullopt;
      d.aces.push_back({acl[at], acl[at + 1], get32(acl + at + 4), *sid});
      at += aceSize;
    }
  }
  return d;
}

// The mode bits an access list grants; execute only on directories.
mode_t modeFromDescriptor(const Descriptor& d, bool directory) {
  // Translates one mask into an rwx digit, taking both specific and generic rights. The execute
  // bit on a directory means permission to enter it.
  auto bits = [&](uint32_t mask) {
    mode_t m = 0;
    if (mask & (0x1 | GENERIC_READ | GENERIC_ALL)) m |= 4;
    if (mask & (0x2 | GENERIC_WRITE | GENERIC_ALL)) m |= 2;
    if (directory && (mask & (0x20 | 0x20000000 | GENERIC_ALL))) m |= 1;
    return m;
  };
  Sid self = userSid();
  // List order matters: a deny entry removes bits only from allow entries that come after it. For
  // a file, (D;;FW;;;WD)(A;;FA;;;OW)(A;;FR;;;WD) first denies write to both digits; the owner then
  // gets 6 without 2, others get 4, and the result is 0404.
  mode_t owner = 0, others = 0, ownerDenied = 0, othersDenied = 0;
  for (const Ace& ace : d.aces) {
    // Entries for any other SID, such as BA or SY, match neither test and change nothing. An
    // Everyone entry applies to the owner as well.
    bool isOwner = ace.sid == self || ace.sid == kOwnerRights || ace.sid == kCreatorOwner;
    bool isEveryone = ace.sid == kEveryone;
    mode_t m = bits(ace.mask);
    if (ace.type == 0) {
      if (isOwner || isEveryone) owner |= m & ~ownerDenied;
      if (isEveryone) others |= m & ~othersDenied;
    } else {
      if (isOwner || isEveryone) ownerDenied |= m;
      if (isEveryone) othersDenied |= m;
    }
  }
  return (owner << 6) | others;
}

// Win32 accepts both separators.
std::string posixPath(LPCWSTR name) {
  std::string path = toUtf8(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// ELOOP is what open reports when O_NOFOLLOW meets a symbolic link as the last path component, so
// such a link appears to callers as access denied.
DWORD errorFromErrno(int e) {
  switch (e) {
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Holds no data: its type alone tells a token handle from other handles, and the user is looked up
// when GetTokenInformation is called.
class Token final : public KernelObject {};

// Owns the descriptor, which is closed when the object is destroyed.
class File final : public KernelObject {
 public:
  explicit File(int fd) : fd(fd) {}
  ~File() override { ::close(fd); }
  const int fd;
};

// Checks or applies the descriptor of a new object; false with the error set.
bool descriptorMode(LPSECURITY_ATTRIBUTES security, bool directory, std::optional<mode_t>& mode) {
  // An empty mode with a true result means there is no access list to apply, so the caller uses
  // its default bits. That differs from a mode of 0, which grants nothing.
  mode.reset();
  if (security == nullptr || security->lpSecurityDescriptor == nullptr) return true;
  auto d = decodeDescriptor(security->lpSecurityDescriptor);
  if (!d) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // No call here changes the owner of a file, so a descriptor that names someone other than the
  // current user can't be honoured and is refused.
  if (d->owner && !(*d->owner == userSid())) {
    SetLastError(ERROR_INVALID_OWNER);
    return false;
  }
  if (d->daclPresent) mode = modeFromDescriptor(*d, directory);
  return true;
}

// Named objects live in a folder only this user can enter.
std::string namedObjectFolder() {
  // Relative paths are ignored, as they would tie the folder to the current directory.
  // XDG_RUNTIME_DIR wins over HOME, and an empty result tells the caller that no usable folder
  // exists.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* home = std::getenv("HOME");
  std::string base = runtime && runtime[0] == '/' ? runtime
                     : home && home[0] == '/'     ? std::string(home) + "/.cache"
                                                  : "";
  if (base.empty()) return "";
  ::mkdir(base.c_str(), 0700);
  std::string folder = base + "/ulvo-named-objects";
  ::mkdir(folder.c_str(), 0700);
  // The mkdir results are ignored because the folder may already exist; this check decides
  // instead. lstat looks at the entry itself, so a symbolic link fails, as does another owner or
  // any group or other bit: 0755 & 077 is 055 and is refused, 0700 passes.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
    return "";
  return folder;
}

// Builds one flat file name. The scope prefix is dropped, so Global\x and Local\x name the same
// object. Other bytes become %XX, including the slash and the percent sign itself, which keeps
// different names from meeting: Global\app/1 becomes app%2F1.
std::string objectFileName(std::string name) {
  for (const char* prefix : {"Global\\", "Local\\", "Session\\"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// A handle on a named mutex: a shared lock on ".handles" keeps the object in
// existence, an exclusive lock on ".owner" is its ownership.
class NamedMutex final : public KernelObject {
 public:
  // Takes over both descriptors; handles must already carry its shared lock.
  NamedMutex(int handles, int owner) : handles_(handles), owner_(owner) {}
  // Closing the descriptors also gives up their flock locks, so a handle that goes away releases
  // both its ownership and its share in the object's existence.
  ~NamedMutex() override {
    ::close(owner_);
    ::close(handles_);
  }
  // Never blocks: if another handle holds the lock, the mutex is simply left unowned by this one.
  void takeInitialOwnership() {
    if (::flock(owner_, LOCK_EX | LOCK_NB) == 0) ownerThread_ = std::this_thread::get_id(), depth_ = 1;
  }
  // A thread that already owns the mutex only raises the depth. Otherwise the lock is polled every
  // millisecond, because flock has no timeout. flock belongs to the open file, so two handles on
  // one name exclude each other even within one process.
  DWORD wait(DWORD ms) override {
    if (depth_ > 0 && ownerThread_ == std::this_thread::get_id()) {
      ++depth_;
      return WAIT_OBJECT_0;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (::flock(owner_, LOCK_EX | LOCK_NB) != 0) {
      // The lock is tried before the clock is checked, so a wait of 0 ms makes exactly one
      // attempt. For INFINITE the computed deadline is ignored.
      if (ms != INFINITE && std::chrono::steady_clock::now() >= until) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ownerThread_ = std::this_thread::get_id();
    depth_ = 1;
    return WAIT_OBJECT_0;
  }

 private:
  int handles_, owner_;
  std::thread::id ownerThread_;
  int depth_ = 0;
};

// O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which would
// keep its lock alive after the handle is closed here.
int openPrivate(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

extern "C" {

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (token == nullptr || process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = ulvo::win32::toHandle(new Token);
  return TRUE;
}

// Callers may ask twice: first with no buffer to learn the size, then with one that large. The SID
// is placed right behind the TOKEN_USER and pointed to from it, so the pointer holds only as long
// as this buffer does.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size, PDWORD returnLength) {
  if (objectFromHandle<Token>(token) == nullptr) return FALSE;
  if (kind != TokenUser || returnLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Bytes sid = userSid().encode();
  DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *returnLength = needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(buffer);
  auto* sidBytes = static_cast<uint8_t*>(buffer) + sizeof(TOKEN_USER);
  std::memcpy(sidBytes, sid.data(), sid.size());
  user->User.Sid = sidBytes;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL IsValidSid(PSID sid) { return decodeSid(static_cast<const uint8_t*>(sid), 68).has_value(); }

DWORD GetLengthSid(PSID sid) {
  auto s = decodeSid(static_cast<const uint8_t*>(sid), 68);
  return s ? static_cast<DWORD>(8 + 4 * s->subs.size()) : 0;
}

// Both must decode, so two malformed SIDs are not equal even if their bytes match.
BOOL EqualSid(PSID a, PSID b) {
  auto x = decodeSid(static_cast<const uint8_t*>(a), 68), y = decodeSid(static_cast<const uint8_t*>(b), 68);
  return x && y && *x == *y;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  auto s = decodeSid(static_cast<const uint8_t*>(sid), 68);
  if (!s || text == nullptr) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *text = localWide(sidText(*s));
  return *text != nullptr;
}

// The caller owns the new SID and frees it with LocalFree.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  auto s = text ? parseSid(toUtf8(text)) : std::nullopt;
  if (!s || sid == nullptr) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  Bytes b = s->encode();
  *sid = LocalAlloc(LPTR, b.size());
  if (*sid) std::memcpy(*sid, b.data(), b.size());
  return *sid != nullptr;
}

// On success the caller owns one block that holds the whole descriptor and frees it with
// LocalFree. Once the pointers pass the first check, the output is nulled, so later failures leave
// no stale pointer behind. The size output is optional.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (descriptor == nullptr || text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *descriptor = nullptr;
  if (revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto d = parseSddl(toUtf8(text));
  if (!d) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Bytes b = encodeDescriptor(*d);
  *descriptor = LocalAlloc(LPTR, b.size());
  if (*descriptor == nullptr) return FALSE;
  std::memcpy(*descriptor, b.data(), b.size());
  if (size) *size = static_cast<ULONG>(b.size());
  return TRUE;
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD,
                   HANDLE) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // O_NOFOLLOW covers only the last path component; links in parent folders are still followed.
  int flags = O_NOFOLLOW | O_CLOEXEC;
  bool reads = access & (GENERIC_READ | GENERIC_ALL | 0x1), writes = access & (GENERIC_WRITE | GENERIC_ALL | 0x2);
  // An access mask with neither read nor write rights still opens the file read-only, since POSIX
  // open needs one of the three modes.
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  std::optional<mode_t> mode;
  if (!descriptorMode(security, false, mode)) return INVALID_HANDLE_VALUE;
  std::string path = posixPath(name);
  // Created first with no access, then given exactly what the list grants (no umask).
  int fd = ::open(path.c_str(), flags, mode ? 0 : 0666);
  if (fd < 0) {
    SetLastError(errorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Working on the open descriptor changes the very file that was opened, even if its name has
  // since moved. OPEN_EXISTING and TRUNCATE_EXISTING lack O_CREAT and leave the mode alone.
  if (mode && (flags & O_CREAT)) ::fchmod(fd, *mode);
  SetLastError(ERROR_SUCCESS);
  return ulvo::win32::toHandle(new File(fd));
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED) {
  File* file = objectFromHandle<File>(handle);
  if (file == nullptr) return FALSE;
  DWORD done = 0;
  // write may take only part of the data, so the loop goes on from done and retries after a
  // signal. On failure written still reports what got through, and a request for zero bytes
  // succeeds without a write.
  while (done < bytes) {
    ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(errorFromErrno(errno));
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED) {
  File* file = objectFromHandle<File>(handle);
  if (file == nullptr) return FALSE;
  // One read only: fewer bytes than asked is normal, and the end of the file is a success with a
  // count of 0.
  ssize_t n = ::read(file->fd, buffer, bytes);
  if (n < 0) {
    SetLastError(errorFromErrno(errno));
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (name == nullptr || ::unlink(posixPath(name).c_str()) != 0) {
    // errno means something only if unlink ran, which a null name prevents.
    SetLastError(name ? errorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  std::optional<mode_t> mode;
  if (name == nullptr || !descriptorMode(security, true, mode)) return FALSE;
  std::string path = posixPath(name);
  // With a descriptor the folder starts out private and chmod then sets the exact bits, which the
  // umask would otherwise reduce. An existing name gives ERROR_ALREADY_EXISTS here, not the
  // ERROR_FILE_EXISTS used for files.
  if (::mkdir(path.c_str(), mode ? 0700 : 0777) != 0) {
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno));
    return FALSE;
  }
  if (mode) ::chmod(path.c_str(), *mode);
  return TRUE;
}

// A named mutex is three lock files in the private folder: .guard for creation, .handles for
// existence and .owner for ownership. The files stay behind when handles close; it is the locks
// that tell whether the object exists.
HANDLE CreateMutexExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
  if (name == nullptr || name[0] == L'\0') {
    HANDLE unnamed = CreateMutexW(nullptr, (flags & CREATE_MUTEX_INITIAL_OWNER) != 0, nullptr);
    SetLastError(ERROR_SUCCESS);
    return unnamed;
  }
  std::string folder = namedObjectFolder();
  if (folder.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string base = folder + "/" + objectFileName(toUtf8(name)) + ".mutex";
  int guard = openPrivate(base + ".guard");
  if (guard < 0) {
    SetLastError(errorFromErrno(errno));
    return nullptr;
  }
  // The guard serialises creations, so "try exclusive, then share" is atomic.
  ::flock(guard, LOCK_EX);
  int handles = openPrivate(base + ".handles"), owner = openPrivate(base + ".owner");
  HANDLE result = nullptr;
  DWORD error = ERROR_SUCCESS;
  if (handles < 0 || owner < 0) {
    error = errorFromErrno(errno);
    if (handles >= 0) ::close(handles);
    if (owner >= 0) ::close(owner);
  } else {
    // The exclusive lock succeeds only if no other handle holds its shared one, which makes this
    // call the creator. Trading it for a shared lock isn't atomic in flock, so the guard must be
    // held across both steps.
    bool created = ::flock(handles, LOCK_EX | LOCK_NB) == 0;
    ::flock(handles, LOCK_SH);
    auto* mutex = new NamedMutex(handles, owner);
    // Initial ownership is granted only to the creator; a caller that joins an existing mutex must
    // wait for it.
    if (created && (flags & CREATE_MUTEX_INITIAL_OWNER)) mutex->takeInitialOwnership();
    if (!created) error = ERROR_ALREADY_EXISTS;
    result = ulvo::win32::toHandle(mutex);
  }
  ::flock(guard, LOCK_UN);
  ::close(guard);
  // Set last so that no call above can overwrite it. ERROR_ALREADY_EXISTS comes with a usable
  // handle and isn't a failure.
  SetLastError(error);
  return result;
}

}  // extern "C"
