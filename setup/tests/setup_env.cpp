#include <windows.h>

#include "setup_env.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host.h"
#include "platform/win32_text.h"
#include "win_files.h"

namespace krv::setup {
namespace fsys = std::filesystem;

void SetupEnv::SetUp() {
  static int counter = 0;
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  root = joinPath({win::narrow(tmp), "krv-setup-test-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(++counter)});
  lad = joinPath({root, "Local AppData"});
  dir = joinPath({lad, "Programs", "Korvane", "KRV Client"});
  rec = joinPath({root, "rec"});
  fakebin = joinPath({root, "fake bin"});
  // Wine reuses process ids: a folder of that name left by an earlier run
  // that ended early goes first.
  std::error_code ec;
  fsys::remove_all(fsys::path(win::wide(root)), ec);
  for (const auto& d : {lad, rec, fakebin}) fsys::create_directories(fsys::path(win::wide(d)));
  fsys::copy_file(fsys::path(win::wide(built("krv-fake-powershell.exe"))),
                  fsys::path(win::wide(joinPath({fakebin, "powershell.exe"}))));
  setEnv("LOCALAPPDATA", lad.c_str());
  setEnv("PATH", (fakebin + ";" + host::get("PATH").value_or("")).c_str());
  setEnv("FAKE_PS_RECORD", rec.c_str());
  for (const char* v : {"FAKE_PS_EXIT", "FAKE_PS_OUTPUT", "FAKE_PS_ERROR", "FAKE_PS_GATE"}) {
    setEnv(v, nullptr);
  }
  // Shortcuts land in the test's folder, never on the account's own desktop.
  // (Under Wine, run with winemenubuilder disabled, as the test scripts do:
  // Wine hands every saved shortcut to it, and it writes icons and menu
  // entries into the Linux desktop.)
  desktop = joinPath({root, "Desktop"});
  programs = joinPath({root, "Start Menu", "Programs"});
  setShellFolder(L"Desktop", desktop);
  setShellFolder(L"Programs", programs);
}

namespace {
constexpr const wchar_t* kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
}

void SetupEnv::setShellFolder(const wchar_t* name, const std::string& path) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (!savedFolders_.contains(name)) {
    SavedValue saved;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
      saved.data.resize(size);
      saved.present = RegQueryValueExW(key, name, nullptr, &saved.type, saved.data.data(), &size) ==
                      ERROR_SUCCESS;
    }
    savedFolders_[name] = saved;
  }
  const std::wstring value = win::wide(path);
  const LSTATUS set =
      RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(set, ERROR_SUCCESS);
}

void SetupEnv::TearDown() {
  for (const auto& [name, value] : saved_) {
    SetEnvironmentVariableW(win::wide(name).c_str(), value.first ? value.second.c_str() : nullptr);
  }
  saved_.clear();
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    for (const auto& [name, saved] : savedFolders_) {
      if (saved.present) {
        RegSetValueExW(key, name.c_str(), 0, saved.type, saved.data.data(),
                       static_cast<DWORD>(saved.data.size()));
      } else {
        RegDeleteValueW(key, name.c_str());
      }
    }
    RegCloseKey(key);
  }
  savedFolders_.clear();
  std::error_code ec;
  fsys::remove_all(fsys::path(win::wide(root)), ec);
}

void SetupEnv::setEnv(const char* name, const char* value) {
  if (!saved_.contains(name)) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(win::wide(name).c_str(), buf, 32768);
    saved_[name] = {n > 0, std::wstring(buf, n)};
  }
  SetEnvironmentVariableW(win::wide(name).c_str(), value ? win::wide(value).c_str() : nullptr);
}

std::vector<SetupEnv::Run> SetupEnv::runs() const {
  std::vector<std::string> bases;
  for (const auto& e : fsys::directory_iterator(fsys::path(win::wide(rec)))) {
    if (e.path().extension() == L".done") {
      bases.push_back(win::narrow((e.path().parent_path() / e.path().stem()).wstring()));
    }
  }
  std::sort(bases.begin(), bases.end());
  std::vector<Run> out;
  for (const auto& base : bases) {
    Run r;
    std::istringstream args(readFile(base + ".args"));
    for (std::string line; std::getline(args, line);) r.args.push_back(line);
    r.script = readFile(base + ".ps1");
    std::istringstream info(readFile(base + ".info"));
    for (std::string line; std::getline(info, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) r.info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string SetupEnv::readFile(const std::string& path) {
  std::ifstream in(fsys::path(win::wide(path)), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetupEnv::writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(fsys::path(win::wide(path)), std::ios::binary);
  out << data;
}

bool SetupEnv::exists(const std::string& path) {
  return GetFileAttributesW(win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string SetupEnv::built(const std::string& name) {
  return joinPath({host::executablePath(), "..", name});
}

}  // namespace krv::setup
