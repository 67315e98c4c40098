// A stand-in for powershell.exe in the setup's tests. Under FAKE_PS_RECORD it
// writes, for each run, NNN.args (the arguments, one per line), NNN.ps1 (the
// script decoded from -EncodedCommand, as UTF-8), NNN.info (how it was
// started) and finally NNN.done. FAKE_PS_GATE names a file to wait for
// before recording, FAKE_PS_OUTPUT and FAKE_PS_ERROR are written to standard
// output and standard error, and FAKE_PS_EXIT is the exit status.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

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
          "\ngate=" + gate + "\nlocalappdata=" + utf8(env(L"LOCALAPPDATA")) + "\n";
      writeFile(base + L".info", info);
      writeFile(base + L".done", "");
    }
  }

  // The texts go out byte for byte, without line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::string out = utf8(env(L"FAKE_PS_OUTPUT"));
  std::string err = utf8(env(L"FAKE_PS_ERROR"));
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  fwrite(err.data(), 1, err.size(), stderr);
  fflush(stderr);
  std::wstring code = env(L"FAKE_PS_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
