// The shortcuts, made by the setup itself after the uninstall entry, in
// folders whose names hold letters that no single ANSI code page has.
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "install.h"
#include "platform/win32_text.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// Czech, Hebrew and Japanese letters in one name.
const std::string kLetters =
    "Ji\xc5\x99\xc3\xad \xc5\xa0\xc5\xaf\xc4\x9b \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";

struct Shortcut {
  std::string target, arguments, workingFolder, icon, description;
  int iconIndex = -1;
};

// Reads a shortcut back through the shell's link object.
Result<Shortcut> readShortcut(const std::string& link) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};
  IShellLinkW* shell = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell));
  if (FAILED(hr)) return fail(winError("create", "link object", static_cast<unsigned long>(hr)));
  IPersistFile* file = nullptr;
  hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) hr = file->Load(win::wide(link).c_str(), STGM_READ);
  Shortcut s;
  wchar_t buf[MAX_PATH * 2];
  auto get = [&](std::string& out, auto call) {
    buf[0] = 0;
    if (SUCCEEDED(hr)) hr = call();
    out = win::narrow(buf);
  };
  // The target through the link's item list: it keeps every name in UTF-16.
  // (GetPath would do on Windows, but Wine's takes the path from the link's
  // ANSI location block and turns the letters outside the code page into
  // question marks.)
  get(s.target, [&] {
    PIDLIST_ABSOLUTE items = nullptr;
    HRESULT got = shell->GetIDList(&items);
    if (SUCCEEDED(got) && !SHGetPathFromIDListW(items, buf)) got = E_FAIL;
    CoTaskMemFree(items);
    return got;
  });
  get(s.arguments, [&] { return shell->GetArguments(buf, MAX_PATH * 2); });
  get(s.workingFolder, [&] { return shell->GetWorkingDirectory(buf, MAX_PATH * 2); });
  get(s.icon, [&] { return shell->GetIconLocation(buf, MAX_PATH * 2, &s.iconIndex); });
  get(s.description, [&] { return shell->GetDescription(buf, MAX_PATH * 2); });
  if (file) file->Release();
  shell->Release();
  if (FAILED(hr)) return fail(winError("read", link, static_cast<unsigned long>(hr)));
  return s;
}

class SetupShortcuts : public SetupEnv {
 protected:
  void SetUp() override {
    SetupEnv::SetUp();
    lad = joinPath({root, "AppData " + kLetters, "Local"});
    dir = joinPath({lad, "Programs", "Korvane", "KRV Client"});
    ASSERT_TRUE(makeDirs(lad));
    setEnv("LOCALAPPDATA", lad.c_str());
    desktop = joinPath({root, "Plocha " + kLetters});
    programs = joinPath({root,
                         "Nab\xc3\xad"
                         "dka Start " +
                             kLetters,
                         "Programs"});
    setShellFolder(L"Desktop", desktop);
    setShellFolder(L"Programs", programs);
  }
  std::string client() const { return joinPath({dir, "KRV-Client.exe"}); }

  void expectShortcut(const std::string& link) {
    auto s = readShortcut(link);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->target, client());
    EXPECT_EQ(s->arguments, "");
    EXPECT_EQ(s->workingFolder, dir);
    EXPECT_EQ(s->icon, client());
    EXPECT_EQ(s->iconIndex, 0);
    EXPECT_EQ(s->description, "KRV Client - Korvane");
  }
};

TEST_F(SetupShortcuts, MadeInUnicodeFoldersAfterTheEntry) {
  ASSERT_TRUE(makeDirs(programs));
  writeFile(joinPath({programs, "KRV Client.lnk"}), "shortcut of the earlier layout");
  ASSERT_TRUE(makeDirs(joinPath({programs, "Korvane"})));
  writeFile(joinPath({programs, "Korvane", "Manual.url"}), "the user's own item");

  for (int round = 1; round <= 2; ++round) {  // the second run overwrites
    auto st = install();
    ASSERT_TRUE(st) << st.error().text();
    expectShortcut(joinPath({desktop, "KRV Client.lnk"}));
    expectShortcut(joinPath({programs, "Korvane", "KRV Client.lnk"}));
    EXPECT_FALSE(exists(joinPath({programs, "KRV Client.lnk"})));
    EXPECT_EQ(readFile(joinPath({programs, "Korvane", "Manual.url"})), "the user's own item");
    EXPECT_EQ(readFile(client()), readFile(built("KRV-Client.exe")));
    // The entry's script ran with this LOCALAPPDATA, from which it computes
    // every path it writes.
    auto got = runs();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(round));
    EXPECT_EQ(got.back().info["localappdata"], lad);
    EXPECT_NE(got.back().script.find("-Name 'UninstallString'"), std::string::npos);
  }
}

// The entry is written first: when the shortcuts cannot be made, the program
// can still be removed from the installed-apps list.
TEST_F(SetupShortcuts, FailureLeavesTheEntryWritten) {
  ASSERT_TRUE(makeDirs(programs));
  const std::string blocked = joinPath({programs, "Korvane"});
  writeFile(blocked, "a file where the Start-menu group belongs");
  auto st = install();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("registering Windows application: create folder " +
                                            blocked + ": "))
      << st.error().text();
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].script.find("-Name 'UninstallString'"), std::string::npos);
  EXPECT_EQ(readFile(client()), readFile(built("KRV-Client.exe")));
  EXPECT_TRUE(exists(joinPath({dir, "Uninstall-KRV-Client.exe"})));
}

}  // namespace
}  // namespace krv::setup
