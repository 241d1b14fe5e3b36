/*
 * Checks the registry calls through their public interface, with each test working on a settings
 * file of its own. The fixture points XDG_CONFIG_HOME at a fresh temporary folder before any
 * registry call, which works because the path is looked up anew each time. One test writes values
 * and reads them back; the other puts a file in place by hand and reads that. No hive is kept in
 * memory between calls, so every read also exercises the parser.
 */
#include <winreg.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that happen at the same time out of each other's
    // folders.
    folder_ =
        std::filesystem::temp_directory_path() / ("ulvo-registry-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder behind under the same name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

constexpr wchar_t kKey[] = L"Software\\Ulvo\\Ulvo Graphic";

TEST_F(RegistryTest, DwordRoundTripAndTypeCheck) {
  DWORD v = 0x200;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"CacheMB", REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
  const wchar_t text[] = L"512";
  // sizeof counts the terminator as well; the setter stops at it, so it does not become part of
  // the stored text.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"PoolCap", REG_SZ, text, sizeof text), ERROR_SUCCESS);

  DWORD out = 0, size = sizeof out;
  // The lower-case name must find the value that was stored as CacheMB.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"cachemb", RRF_RT_REG_DWORD, nullptr, &out, &size), ERROR_SUCCESS);
  EXPECT_EQ(out, 0x200u);
  // The size is both input and output, so it is set again before the next call.
  size = sizeof out;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"PoolCap", RRF_RT_REG_DWORD, nullptr, &out, &size),
            static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE));
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"Missing", RRF_RT_REG_DWORD, nullptr, &out, &size),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Other", L"CacheMB", RRF_RT_REG_DWORD, nullptr, &out, &size),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"CacheMB"), ERROR_SUCCESS);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"CacheMB", RRF_RT_REG_DWORD, nullptr, &out, &size),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// A bad line must cost only itself: the value before it stays readable, and Broken counts as
// missing, not as zero.
TEST_F(RegistryTest, ReadsHandWrittenRegFileAndSkipsDamagedLines) {
  // Only a write creates this folder, and this test never writes through the registry calls.
  std::filesystem::create_directories(folder_ / "ulvo");
  std::ofstream(folder_ / "ulvo" / "registry.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                                      "[HKEY_CURRENT_USER\\Software\\Ulvo\\Ulvo Graphic]\r\n"
                                                      "\"DebugLog\"=dword:00000001\r\n"
                                                      "\"Broken\"=dword:zz\r\n"
                                                      "garbage line\r\n";
  DWORD out = 0, size = sizeof out;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"DebugLog", RRF_RT_REG_DWORD, nullptr, &out, &size), ERROR_SUCCESS);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"Broken", RRF_RT_REG_DWORD, nullptr, &out, &size),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
