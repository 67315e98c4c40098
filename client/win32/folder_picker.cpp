/*
 * Runs the system's folder dialog and turns its outcome into a path or an error. The steps depend
 * on each other: create the dialog, set its options, show it, then ask for the item and its file
 * system path. Every early return releases the COM objects through their scope guards.
 */
#include "win32/folder_picker.h"

// after windows.h
#include <shobjidl.h>

#include "platform/win32_text.h"

namespace krv::win {
namespace {

constexpr const char* kCancelled = "Folder selection cancelled";

// Releases a COM interface when it goes out of scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

// Keeps the HRESULT as the error's code and names the step that failed in the text.
Error comError(const char* what, HRESULT hr) {
  return Error(
      std::string("Folder selection failed: ") + what + ": " + errorText(static_cast<DWORD>(hr)),
      ErrorKind::System, static_cast<int>(hr));
}

}  // namespace

Result<std::string> pickFolder(HWND owner) {
  Com<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return fail(comError("dialog", hr));
  FILEOPENDIALOGOPTIONS options = 0;
  // The flags are added to the dialog's defaults, which stay in force.
  if (SUCCEEDED(dialog.p->GetOptions(&options))) {
    (void)dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  }
  (void)dialog.p->SetTitle(L"Select Automobilista 2 game folder");
  hr = dialog.p->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return fail(kCancelled);
  if (FAILED(hr)) return fail(comError("dialog", hr));
  Com<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return fail(comError("result", hr));
  PWSTR path = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || !path) return fail(comError("folder", hr));
  std::string chosen = narrow(path);
  // The shell allocated the path, so it is freed here, once narrow() has made the string.
  CoTaskMemFree(path);
  if (chosen.empty()) return fail(kCancelled);
  return chosen;
}

}  // namespace krv::win
