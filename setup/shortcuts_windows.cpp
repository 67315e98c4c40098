#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "install.h"
#include "platform/win32_text.h"
#include "shortcuts.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// COM for this thread, for as long as the shortcuts are being made. A thread
// that already uses COM in the other threading model keeps it (the link
// object works from both).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    // Each successful start needs one matching CoUninitialize, including S_FALSE for a thread
    // already started in this mode. RPC_E_CHANGED_MODE is a failure that added nothing, so it must
    // not be balanced.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // A thread in the other threading model already has COM running, so that case is reported as
  // success.
  HRESULT result() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

 private:
  HRESULT hr_;
};

// Releases a COM interface on every way out.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

Result<std::string> knownFolder(REFKNOWNFOLDERID id, std::string_view name) {
  PWSTR path = nullptr;
  // Created when missing, as the shortcut saved into it needs the folder.
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? win::narrow(path) : std::string();
  CoTaskMemFree(path);
  if (FAILED(hr)) return fail(winError("find", name, static_cast<unsigned long>(hr)));
  return out;
}

Status saveShortcut(const std::string& link, const std::string& client, const std::string& root) {
  auto failed = [&](HRESULT hr) {
    return fail(winError("create shortcut", link, static_cast<unsigned long>(hr)));
  };
  ComPtr<IShellLinkW> shell;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return failed(hr);
  const std::wstring target = win::wide(client);
  if (FAILED(hr = shell->SetPath(target.c_str()))) return failed(hr);
  if (FAILED(hr = shell->SetArguments(L""))) return failed(hr);
  if (FAILED(hr = shell->SetWorkingDirectory(win::wide(root).c_str()))) return failed(hr);
  if (FAILED(hr = shell->SetIconLocation(target.c_str(), 0))) return failed(hr);
  if (FAILED(hr = shell->SetDescription(L"KRV Client - Korvane"))) return failed(hr);
  ComPtr<IPersistFile> file;
  hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr)) return failed(hr);
  if (FAILED(hr = file->Save(win::wide(link).c_str(), TRUE))) return failed(hr);
  return {};
}

}  // namespace

Status createShortcuts() {
  const std::string root = installDir();
  const std::string client = joinPath({root, "KRV-Client.exe"});
  ComScope com;
  if (FAILED(com.result())) {
    return fail(winError("start", "COM", static_cast<unsigned long>(com.result())));
  }
  auto desktop = knownFolder(FOLDERID_Desktop, "the Desktop folder");
  if (!desktop) return fail(desktop.error());
  auto programs = knownFolder(FOLDERID_Programs, "the Start-menu Programs folder");
  if (!programs) return fail(programs.error());
  const std::string group = joinPath({*programs, "Korvane"});
  // Save does not create missing folders, so the group has to exist before the loop.
  if (auto st = makeDirs(group); !st) return st;
  for (const std::string& folder : {*desktop, group}) {
    if (auto st = saveShortcut(joinPath({folder, "KRV Client.lnk"}), client, root); !st) return st;
  }
  // Coming last, this leaves the old link in place if a new one could not be saved. A link that is
  // already absent counts as removed, which lets the function be run again.
  if (auto st = removeFile(joinPath({*programs, "KRV Client.lnk"}));
      !st && !st.error().notFound()) {
    return st;
  }
  return {};
}

}  // namespace krv::setup
