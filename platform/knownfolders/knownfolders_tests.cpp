/*
 * Checks the local application data lookup against a table of environments, working in a fresh
 * temporary folder. Each case sets or unsets XDG_DATA_HOME and HOME for the whole process, calls
 * the lookup, then compares the path or expects a failure with a null path.
 */
#include <shlobj.h>
#include <gtest/gtest.h>

#include "wide_text.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The folder is made, owner-only, when it is missing, as on Windows it always
// exists; a missing home is not made.
TEST(KnownFolders, LocalAppDataFollowsXdgDataHome) {
  char tmpl[] = "/tmp/ulvo-kf-XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::filesystem::create_directories(home + "/.local/share");
  std::filesystem::create_directories(home + "/fresh");
  std::string data = home + "/xdg/data";
  struct Case {
    const char* data;
    std::string home;
    std::string expected;  // empty: the folder can't be had
  } cases[] = {{"/tmp", home, "/tmp"},
               {"relative/is-ignored", home, home + "/.local/share"},
               {nullptr, home + "/fresh", home + "/fresh/.local/share"},
               {data.c_str(), home, data},
               {nullptr, home + "/missing", ""},
               {nullptr, "", ""}};
  for (const Case& c : cases) {
    // Taken before the call, which may create the folder. Only a folder the call made must be
    // owner-only; /tmp, for one, has its own permissions.
    bool existed = std::filesystem::exists(c.expected);
    c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
    c.home.empty() ? unsetenv("HOME") : setenv("HOME", c.home.c_str(), 1);
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    if (c.expected.empty()) {
      EXPECT_TRUE(FAILED(hr)) << c.home;
      EXPECT_EQ(path, nullptr);
    } else {
      ASSERT_EQ(hr, S_OK) << c.expected;
      EXPECT_EQ(ulvo::win32::toUtf8(path), c.expected);
      if (!existed) {
        EXPECT_EQ(std::filesystem::status(c.expected).permissions(), std::filesystem::perms::owner_all);
      }
    }
    // In the failing cases path is null, which CoTaskMemFree passes to free, where it does
    // nothing.
    CoTaskMemFree(path);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
