// Linked into a test setup only: with KRV_SETUP_PAUSE_AFTER set to a step's
// number (update.h: UpdateStep, from 0), the update stops after that step,
// creates the file KRV_SETUP_PAUSE_MARK names and waits to be ended, so a
// test can end the setup at a known point of its replacing.
#include <windows.h>

#include <cwchar>

#include "update.h"

namespace {

bool pause(krv::setup::UpdateStep step) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"KRV_SETUP_PAUSE_AFTER", buf, 1024);
  wchar_t* end = nullptr;
  if (n == 0 || n >= 1024 || wcstol(buf, &end, 10) != static_cast<long>(step) || *end != L'\0') {
    return false;
  }
  n = GetEnvironmentVariableW(L"KRV_SETUP_PAUSE_MARK", buf, 1024);
  if (n > 0 && n < 1024) {
    HANDLE h = CreateFileW(buf, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Sleep(INFINITE);
  return true;
}

const bool installed = [] {
  krv::setup::setUpdateStepHook(pause);
  return true;
}();

}  // namespace
