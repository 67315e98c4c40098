// Windows reparse points in the file information: every name surrogate
// (symbolic link, junction, mount point) is a link that the folder walks
// refuse; other reparse points are the files they stand in for.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/fs.h"
#include "support/temp_dir.h"
#include "tool/descriptor.h"

namespace krv {
namespace {

TEST(FileInfoFromWin32, NameSurrogatesAreLinks) {
  constexpr std::uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr std::uint32_t kFile = FILE_ATTRIBUTE_ARCHIVE;
  constexpr std::uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    bool dir, regular, link;
  } cases[] = {
      {"folder", kDir, 0, true, false, false},
      {"file", kFile, 0, false, true, false},
      {"junction", kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, true, false, true},
      {"folder symbolic link", kDir | kReparse, IO_REPARSE_TAG_SYMLINK, true, false, true},
      {"file symbolic link", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, false, false, true},
      // A WSL symbolic link (IO_REPARSE_TAG_LX_SYMLINK) is a name surrogate too.
      {"WSL link", kFile | kReparse, 0xA000001Du, false, false, true},
      {"cloud placeholder", kFile | kReparse, IO_REPARSE_TAG_CLOUD_6, false, true, false},
      {"deduplicated file", kFile | kReparse, IO_REPARSE_TAG_DEDUP, false, true, false},
      {"app execution alias", kFile | kReparse, IO_REPARSE_TAG_APPEXECLINK, false, true, false},
      {"tag without the reparse attribute", kDir, IO_REPARSE_TAG_MOUNT_POINT, true, false, false},
  };
  for (const auto& c : cases) {
    fs::FileInfo info = fs::fileInfoFromWin32(c.attributes, 7, c.tag);
    EXPECT_TRUE(info.exists) << c.what;
    EXPECT_EQ(info.isDir, c.dir) << c.what;
    EXPECT_EQ(info.isRegular, c.regular) << c.what;
    EXPECT_EQ(info.isSymlink, c.link) << c.what;
  }
}

// Makes `link` (a new folder) a junction to `target` through
// FSCTL_SET_REPARSE_POINT, as "mklink /J" does. False when this system
// cannot: Wine 8 answers ERROR_NOT_SUPPORTED (and its "mklink /J" reports
// success without making anything).
bool makeJunction(const std::string& target, const std::string& link) {
  const std::wstring wlink = fs::toPath(link).wstring();
  if (!CreateDirectoryW(wlink.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(wlink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring print = fs::toPath(target).wstring();
  const std::wstring sub = L"\\??\\" + print;
  // The mount-point layout: tag, data length, reserved, then the offsets and
  // lengths of the substitute and print names, then both names, each ended by NUL.
  std::vector<unsigned char> buf(8 + 8 + (sub.size() + 1 + print.size() + 1) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, std::size_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(&buf[at], &w, 2);
  };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buf[0], &tag, 4);
  put16(4, buf.size() - 8);
  put16(8, 0);
  put16(10, sub.size() * sizeof(wchar_t));
  put16(12, (sub.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(&buf[16], sub.c_str(), (sub.size() + 1) * sizeof(wchar_t));
  std::memcpy(&buf[16 + (sub.size() + 1) * sizeof(wchar_t)], print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD got = 0;
  const BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                    static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  if (!made) RemoveDirectoryW(wlink.c_str());
  return made != 0;
}

Result<std::string> describe(const std::string& folder, const char* mode) {
  return makeFolderDescriptor(folder, "pkg-1", "Folder Pack", "skinpack", "2.0", mode,
                              "https://example.com/files/");
}

TEST(FolderWalk, RefusesJunctions) {
  test::TempDir dir;
  dir.write("pack/UserData/a.txt", "a");
  dir.write("elsewhere/UserData/secret.txt", "s");
  const std::string pack = dir / "pack";
  const std::string below = fs::join({pack, "UserData", "more"});
  if (!makeJunction(dir / "elsewhere", below)) {
    GTEST_SKIP() << "this system cannot make junctions";
  }
  auto info = fs::lstat(below);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->isSymlink);
  for (const char* mode : {"copy", "manual"}) {
    auto json = describe(pack, mode);
    ASSERT_FALSE(json) << mode;
    EXPECT_EQ(json.error().text(), "Symbolicky odkaz neni povolen: " + below) << mode;
  }

  // A junction to a folder above it fails at once instead of walking round
  // until the file limit.
  dir.write("loop/UserData/a.txt", "a");
  const std::string back = fs::join({dir / "loop", "UserData", "back"});
  ASSERT_TRUE(makeJunction(dir / "loop", back));
  auto looped = describe(dir / "loop", "copy");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().text(), "Symbolicky odkaz neni povolen: " + back);
  // Removing the folder takes the junction away, not what it points at.
  ASSERT_TRUE(fs::removeAll(dir / "pack"));
  EXPECT_TRUE(test::exists(dir / "elsewhere/UserData/secret.txt"));
}

}  // namespace
}  // namespace krv
#endif  // _WIN32
