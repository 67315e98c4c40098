// A stand-in for powershell.exe in the setup's tests. Under FAKE_PS_RECORD it
// writes, for each run, NNN.args (the arguments, one per line), NNN.ps1 (the
// script decoded from -EncodedCommand, as UTF-8), NNN.info (how it was
// started) and finally NNN.done. FAKE_PS_GATE names a file to wait for
// before recording, FAKE_PS_OUTPUT and FAKE_PS_ERROR are written to standard
// output and standard error, and FAKE_PS_EXIT is the exit status.
//
// Every script must catch its own failures and write them as one plain UTF-8
// line (real PowerShell would write them as CLIXML in the OEM code page): a
// script without that shape is refused with exit status 97 and a message on
// standard error, and NNN.info says "guarded=no".
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::wstring decodeUtf16Base64(const std::wstring& b64) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  unsigned bits = 0, acc = 0;
  for (wchar_t c : b64) {
    if (c == L'=') break;
    auto v = alphabet.find(static_cast<char>(c));
    if (v == std::string::npos) return L"<invalid base64>";
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  std::wstring out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return out;
}

std::vector<std::wstring> lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// Braces outside quoted strings never close more than they opened and are
// balanced at the end: the body cannot leave the try block early.
bool balanced(const std::vector<std::wstring>& body) {
  int depth = 0;
  for (const auto& line : body) {
    wchar_t quote = 0;
    for (wchar_t c : line) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == L'\'' || c == L'"') {
        quote = c;
      } else if (c == L'{') {
        ++depth;
      } else if (c == L'}' && --depth < 0) {
        return false;
      }
    }
  }
  return depth == 0;
}

// The whole script is one try block that first turns progress output off and
// sets UTF-8 output, and whose catch writes the message on one line of
// standard error and exits with status 1.
bool guarded(const std::wstring& script) {
  static const std::vector<std::wstring> head = {
      L"try {",
      L"  $ProgressPreference = 'SilentlyContinue'",
      L"  [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false",
  };
  static const std::vector<std::wstring> tail = {
      L"} catch {",
      L"  [Console]::Error.WriteLine(($_.Exception.Message -replace '\\s*[\\r\\n]+\\s*', ' '))",
      L"  exit 1",
      L"}",
  };
  std::vector<std::wstring> all = lines(script);
  if (all.size() < head.size() + tail.size()) return false;
  if (!std::equal(head.begin(), head.end(), all.begin())) return false;
  if (!std::equal(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size()))) {
    return false;
  }
  return balanced(std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(head.size()),
                                            all.end() - static_cast<std::ptrdiff_t>(tail.size())));
}

void writeFile(const std::wstring& path, const std::string& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(h);
}

// Claims the next free run number by creating its .args file exclusively.
std::wstring claimRun(const std::wstring& dir) {
  for (int i = 1; i < 1000; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"%03d", i);
    std::wstring base = dir + L"\\" + name;
    HANDLE h =
        CreateFileW((base + L".args").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return base;
    }
  }
  return {};
}

}  // namespace

int main() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);

  std::string gate = "none";
  if (std::wstring g = env(L"FAKE_PS_GATE"); !g.empty()) {
    gate = "timeout";
    for (int i = 0; i < 400; ++i) {
      if (GetFileAttributesW(g.c_str()) != INVALID_FILE_ATTRIBUTES) {
        gate = "opened";
        break;
      }
      Sleep(50);
    }
  }

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string args;
  std::wstring script;
  for (int i = 1; i < argc; ++i) {
    args += utf8(argv[i]) + "\n";
    if (i + 1 < argc && std::wstring(argv[i]) == L"-EncodedCommand") {
      script = decodeUtf16Base64(argv[i + 1]);
    }
  }

  if (std::wstring dir = env(L"FAKE_PS_RECORD"); !dir.empty()) {
    std::wstring base = claimRun(dir);
    if (!base.empty()) {
      writeFile(base + L".args", args);
      writeFile(base + L".ps1", utf8(script));
      std::string info =
          "showwindow=" + std::string((si.dwFlags & STARTF_USESHOWWINDOW) ? "yes" : "no") +
          "\nshow=" + std::to_string(si.wShowWindow) +
          "\nstdhandles=" + std::string((si.dwFlags & STARTF_USESTDHANDLES) ? "yes" : "no") +
          "\ngate=" + gate + "\nguarded=" + (guarded(script) ? "yes" : "no") +
          "\nlocalappdata=" + utf8(env(L"LOCALAPPDATA")) + "\n";
      writeFile(base + L".info", info);
      writeFile(base + L".done", "");
    }
  }

  // The texts go out byte for byte, without line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (!guarded(script)) {
    const char msg[] =
        "stand-in powershell: the script does not catch its failures as one UTF-8 line\n";
    fwrite(msg, 1, sizeof msg - 1, stderr);
    return 97;
  }
  std::string out = utf8(env(L"FAKE_PS_OUTPUT"));
  std::string err = utf8(env(L"FAKE_PS_ERROR"));
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  fwrite(err.data(), 1, err.size(), stderr);
  fflush(stderr);
  std::wstring code = env(L"FAKE_PS_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
