/*
 * Checks through GoogleTest what the Win32 calls and text helpers hand back to a caller: return
 * values, sizes and last-error codes, on success and on failure. The tests use no shared fixture;
 * they set up the handles, variables or files they need, so they do not depend on running in a
 * given order. Inside a test the order matters, because a handle's state carries from one wait to
 * the next and GetLastError has to be read before another call can replace it.
 */
#include "kernel_object.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace ulvo::win32;

TEST(Win32Events, AutoResetReleasesOneWaitThenResets) {
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // The event starts signalled, so the first wait succeeds at once and resets it; the second then
  // finds nothing to consume and times out.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  std::thread t([e] { SetEvent(e); });
  // Works whichever thread gets there first: a signal set before the wait begins stays pending
  // until this wait takes it.
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  EXPECT_TRUE(CloseHandle(e));
}

TEST(Win32Events, ManualResetStaysSignalledAndDuplicateKeepsItAlive) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(e));
  // The original handle is closed by now, so success here shows that the copy alone keeps the
  // event alive.
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 5), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(copy));
}

TEST(Win32Handles, WrongKindOfHandleFails) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(ReleaseMutex(m));  // not owned
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Two successful waits raise the ownership count to two, so two releases are needed below and
  // the third has nothing left to release.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(Win32Environment, SizesFollowWin32) {
  SetEnvironmentVariableA("ULVO_WIN32_TEST", "abc");
  char small[3];
  // "abc" needs 3 characters plus the NUL, one more than the buffer holds, so the result is the
  // required size 4. On success the count leaves the NUL out and is 3.
  EXPECT_EQ(GetEnvironmentVariableA("ULVO_WIN32_TEST", small, sizeof small), 4u);  // size with NUL
  char big[8];
  EXPECT_EQ(GetEnvironmentVariableA("ULVO_WIN32_TEST", big, sizeof big), 3u);
  EXPECT_STREQ(big, "abc");
  wchar_t wide[8];
  EXPECT_EQ(GetEnvironmentVariableW(L"ULVO_WIN32_TEST", wide, 8), 3u);
  EXPECT_STREQ(wide, L"abc");
  // A null value deletes the variable, which also keeps it from leaking into other tests.
  SetEnvironmentVariableA("ULVO_WIN32_TEST", nullptr);
  EXPECT_EQ(GetEnvironmentVariableA("ULVO_WIN32_TEST", big, sizeof big), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Win32Text, Utf8RoundTripAndInvalidBytes) {
  // One character for each UTF-8 length, from 1 to 4 bytes: 10 bytes become 4 wide characters,
  // with no surrogate pair for the last.
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::wstring wide = toWide(text);
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(wide[3], static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(toUtf8(wide), text);
  // Truncated sequence, overlong form and a lone continuation byte.
  EXPECT_EQ(toWide("\xE2\x82"), std::wstring(L"\uFFFD\uFFFD"));
  EXPECT_EQ(toWide("\xC0\xAF"), std::wstring(L"\uFFFD\uFFFD"));
  EXPECT_EQ(toWide("\x80x"), std::wstring(L"\uFFFDx"));
  wchar_t buffer[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Length -1 takes the terminator in, so the size query answers 3 + 1 = 4.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
}

TEST(Win32Modules, LoadsByDllNameAndFindsExports) {
  HMODULE m = LoadLibraryW(L"libm.so.6");
  // An ASSERT ends the test here, since the lookups below would be pointless with a null module.
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "cos"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "no_such_export"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  wchar_t path[512];
  EXPECT_GT(GetModuleFileNameW(m, path, 512), 0u);
  EXPECT_NE(std::wstring(path).find(L"libm"), std::wstring::npos);
  FreeLibrary(m);
  EXPECT_EQ(LoadLibraryW(L"/nonexistent/ulvo_missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Win32Text, AnsiCodePageAndStrictUtf8) {
  // "Müller" keeps its umlaut in Windows-1252; Japanese becomes question marks.
  const wchar_t* german = L"M\u00fcller";
  char ansi[16];
  int n = WideCharToMultiByte(CP_ACP, 0, german, -1, ansi, sizeof ansi, nullptr, nullptr);
  // Six letters and the NUL make 7 bytes, as the umlaut takes a single byte in this code page.
  ASSERT_EQ(n, 7);
  EXPECT_EQ(static_cast<unsigned char>(ansi[1]), 0xFCu);
  BOOL usedDefault = FALSE;
  n = WideCharToMultiByte(CP_ACP, 0, L"\u65e5\u672c", 2, ansi, sizeof ansi, nullptr, &usedDefault);
  // An explicit length of 2 yields no terminator, so the string has to be built from n.
  EXPECT_EQ(std::string(ansi, n), "??");
  EXPECT_TRUE(usedDefault);
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A correctly encoded U+FFFD in the input is valid text, and strict mode must not mistake it for
  // a replaced error.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xEF\xBF\xBD", 4, wide, 8), 2);
}

TEST(Win32Messages, SystemTextsEndInALineBreakAndUnknownCodesFail) {
  char text[256];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr), 19u);
  EXPECT_STREQ(text, "Access is denied.\r\n");
  // An HRESULT made from a Win32 error reads as that error.
  DWORD hr = static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  ASSERT_GT(FormatMessageA(flags, nullptr, hr, 0, text, sizeof text, nullptr), 0u);
  EXPECT_STREQ(text, "The system cannot find the path specified.\r\n");
  EXPECT_EQ(FormatMessageA(flags, nullptr, 0xDEAD, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The text has 19 characters without its NUL, so a 19-byte buffer is one byte short.
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, text, 19, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Win32Files, AttributesOfFilesFoldersAndMissingPaths) {
  const std::string dir = ::testing::TempDir() + "ulvo_win32_attributes";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/file.txt") << "x";
  struct Case {
    std::string path;
    DWORD attributes, error;
  } cases[] = {
      {dir, FILE_ATTRIBUTE_DIRECTORY, 0},
      {dir + "/file.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {dir + "/absent.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {dir + "/file.txt/below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Clears any code left by the previous case, so that a match below comes from this call.
    SetLastError(0);
    // Widens byte by byte, which is right only while the path is plain ASCII.
    std::wstring wide(c.path.begin(), c.path.end());
    EXPECT_EQ(GetFileAttributesW(wide.c_str()), c.attributes) << c.path;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
  std::filesystem::remove_all(dir);
}
