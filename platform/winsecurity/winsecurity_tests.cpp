/*
 * Exercises Win32 security calls on a Unix host: the process token's SID, SDDL parsing, files
 * created under a descriptor, named mutexes and the computer name. The fixture gives each test its
 * own temporary directory, which also serves as the runtime directory, so file modes and the mutex
 * directory can be checked with plain stat calls. The SID text read from the token is both
 * compared with the effective uid and put into the owner-only descriptor.
 */
#include <sddl.h>
#include <gtest/gtest.h>

#include "wide_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using ulvo::win32::toUtf8;
using ulvo::win32::toWide;

class WinSecurity : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X characters in place, so the template has to be a writable array and not
  // a string literal. The variable must be set before a test creates a named object, because the
  // mutex test looks for its directory under dir_.
  void SetUp() override {
    char tmpl[] = "/tmp/ulvo-winsec-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Asks for the token user twice: the call without a buffer must fail and report the size, and the
// second fills a buffer of that size. The Sid pointer is used while that buffer is still alive,
// and the converted text is copied before LocalFree releases it.
std::wstring userSidText() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::string buffer(size, '\0');
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  CloseHandle(token);
  return sid;
}

// The uid is the last part of the SID, so effective uid 1000 gives S-1-22-1-1000.
TEST_F(WinSecurity, UserSidNamesTheUnixUser) {
  EXPECT_EQ(toUtf8(userSidText()), "S-1-22-1-" + std::to_string(geteuid()));
}

TEST_F(WinSecurity, OwnerOnlyDescriptorMakesA0600FileAndNeverFollowsLinks) {
  std::wstring sid = userSidText();
  // Names the user as owner and adds a protected DACL with one entry, which allows that same SID
  // full file access. With nobody else listed, the expected mode is 0600.
  std::wstring sddl = L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // The backslash must act as a separator, since stat later looks for the same file with a forward
  // slash.
  std::wstring path = toWide(dir_) + L"\\owned.json";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "hi", 2, &written, nullptr));
  EXPECT_EQ(written, 2u);
  CloseHandle(file);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/owned.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Create-new refuses an existing file, and a planted link is not followed.
  EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // The target doesn't exist, so a create that followed the link would make it; its absence
  // afterwards shows that the link was left alone.
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  std::wstring link = toWide(dir_ + "/link");
  EXPECT_EQ(CreateFileW(link.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
  EXPECT_TRUE(DeleteFileW(link.c_str()));
  // Another owner can't be given.
  PSECURITY_DESCRIPTOR other = nullptr;
  // The descriptor itself is valid and parses; the refusal is expected only when a file is created
  // with SY as its owner.
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:P(A;;FA;;;SY)", SDDL_REVISION_1, &other, nullptr));
  SECURITY_ATTRIBUTES sa2{sizeof sa2, other, FALSE};
  std::wstring path2 = toWide(dir_ + "/other.json");
  EXPECT_EQ(CreateFileW(path2.c_str(), GENERIC_WRITE, 0, &sa2, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_OWNER);
  LocalFree(other);
  LocalFree(sd);
}

// The strings fail for different reasons: an owner without a SID, a SID with a non-numeric part,
// an entry with five fields instead of six, an unknown entry type, an unknown component and an
// unknown right.
TEST_F(WinSecurity, MalformedSddlIsRefused) {
  for (const wchar_t* text : {L"O:", L"O:S-1-x", L"D:P(A;;FA;;)", L"D:P(Q;;FA;;;WD)", L"X:WD", L"D:P(A;;ZZ;;;WD)"}) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr))
        << toUtf8(text);
  }
}

TEST_F(WinSecurity, NamedMutexExistsWhileAHandleIsOpen) {
  const wchar_t* name = L"Global\\Ulvo-Test-Mutex";
  HANDLE first = CreateMutexExW(nullptr, name, CREATE_MUTEX_INITIAL_OWNER, MUTEX_ALL_ACCESS);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Opening an existing name still succeeds, so only the last error tells it from a new mutex, and
  // it has to be read before another call changes it.
  HANDLE second = CreateMutexExW(nullptr, name, CREATE_MUTEX_INITIAL_OWNER, MUTEX_ALL_ACCESS);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // One thread holds both handles, so the time-out ties ownership to the handle and not to the
  // thread.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);  // the first handle owns it
  CloseHandle(second);
  CloseHandle(first);
  // With both earlier handles closed the name is free again, hence ERROR_SUCCESS and not
  // ERROR_ALREADY_EXISTS.
  HANDLE again = CreateMutexExW(nullptr, name, 0, MUTEX_ALL_ACCESS);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/ulvo-named-objects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WinSecurity, ComputerNameIsAtMost15Characters) {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  // Goes in as the buffer's capacity with the terminator and comes back as the length without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_LE(size, 15u);
  EXPECT_EQ(std::wcslen(name), size);
}

}  // namespace
