// The version is defined once, by the build: the user agent, the texts of
// the window and, on Windows, both programs' version resources carry the
// same one.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "base/version.h"
#include "core/format/version_notice.h"
#include "support/ui_harness.h"

namespace krv {
namespace {

TEST(Version, UserAgentAndWindowTextsCarryTheBuildVersion) {
  const std::string version = kClientVersion;
  ASSERT_EQ(parseClientVersion(version).value_or(std::vector<std::int64_t>{}).size(), 3u)
      << version;
  EXPECT_EQ(std::string(kUserAgent), "KRV-Client/" + version);

  test::UiHarness h;
  auto canvas = h.paint();
  EXPECT_TRUE(canvas.hasText("CLIENT " + version));
  EXPECT_TRUE(canvas.hasText("OSTREL NOT CHECKED   v" + version));  // the status line
}

#ifdef _WIN32
// The version resource of a program beside the test program: the string
// values and the fixed file version numbers.
struct VersionResource {
  std::wstring fileVersion, productVersion;
  std::vector<unsigned> numbers;
};

VersionResource readVersion(const std::wstring& program) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + program;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  VersionResource out;
  if (size == 0) return out;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return out;
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT len = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) ||
        len == 0) {
      return std::wstring();
    }
    return std::wstring(value, len - 1);  // len counts the terminating zero
  };
  out.fileVersion = text(L"FileVersion");
  out.productVersion = text(L"ProductVersion");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    out.numbers = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                   HIWORD(fixed->dwFileVersionLS)};
  }
  return out;
}

TEST(Version, BothProgramsResourcesCarryTheBuildVersion) {
  const std::string narrow = kClientVersion;
  const std::wstring version(narrow.begin(), narrow.end());
  const auto parts = parseClientVersion(narrow).value_or(std::vector<std::int64_t>{});
  ASSERT_EQ(parts.size(), 3u);
  for (const wchar_t* program : {L"KRV-Client.exe", L"krv-setup.exe"}) {
    const VersionResource r = readVersion(program);
    EXPECT_EQ(r.fileVersion, version) << program;
    EXPECT_EQ(r.productVersion, version) << program;
    EXPECT_EQ(r.numbers, (std::vector<unsigned>{static_cast<unsigned>(parts[0]),
                                                static_cast<unsigned>(parts[1]),
                                                static_cast<unsigned>(parts[2])}))
        << program;
  }
}
#endif

}  // namespace
}  // namespace krv
