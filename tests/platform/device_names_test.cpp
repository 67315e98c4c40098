// Files of the game folder, the store and the backups are opened by their
// full names (the \\?\ form on Windows), so a listed file named like a
// device is a file like any other.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include "platform/win32_text.h"
#endif

namespace krv {
namespace {

TEST(DeviceNames, NamesOfDevicesAreFilesInAFolder) {
  test::TempDir dir;
  const std::string folder = fs::join({dir.path(), "UserData", "krv"});
  ASSERT_TRUE(fs::makeDirs(folder, 0755));
  // Without the \\?\ form, Windows opens these as the console, the null
  // device, a serial or a printer port.
  const std::vector<std::string> names = {"CON.txt",  "nul",     "COM1.log", "LPT9",
                                          "AUX .txt", "PRN.dds", "CONIN$",   "conout$.log"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = fs::join({folder, name});
    ASSERT_TRUE(fs::writeFile(path, "content of " + name, 0644));
    auto read = fs::readFile(path);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "content of " + name);
    auto info = fs::stat(path);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->isRegular);
    EXPECT_EQ(info->size, ("content of " + name).size());
    auto digest = fileSHA256(path);
    EXPECT_TRUE(digest) << digest.error().text();
    ASSERT_TRUE(fs::rename(path, path + ".bak"));
    ASSERT_TRUE(fs::rename(path + ".bak", path));
  }
  auto listed = fs::listDir(folder);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(*listed, sorted);
  for (const std::string& name : names) EXPECT_TRUE(fs::removeFile(fs::join({folder, name})));
  EXPECT_TRUE(fs::removeDir(folder));
}

#ifdef _WIN32
TEST(WidePath, EveryPathInTheLongForm) {
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"C:\\Games\\AMS2\\UserData\\CON.txt", L"\\\\?\\C:\\Games\\AMS2\\UserData\\CON.txt"},
      {"c:/Games/AMS2/./UserData//x/../a.dds", L"\\\\?\\c:\\Games\\AMS2\\UserData\\a.dds"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"C:\\..\\x", L"\\\\?\\C:\\x"},
      {"\\\\server\\share\\AMS2\\..\\UserData", L"\\\\?\\UNC\\server\\share\\UserData"},
      {"\\\\server\\share\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(win::widePath(path), want) << path;

  // A relative path is taken from the working folder.
  auto cwd = fs::absolute(".");
  ASSERT_TRUE(cwd);
  EXPECT_EQ(win::widePath("x/NUL"), win::widePath(*cwd + "\\x\\NUL"));
  EXPECT_TRUE(win::widePath("x/NUL").starts_with(L"\\\\?\\"));
}
#endif

}  // namespace
}  // namespace krv
