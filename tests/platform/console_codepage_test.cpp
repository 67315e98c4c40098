// Windows: the client switches the console's output code page to UTF-8 and
// gives the shell its own back when it ends, at exit and on Ctrl+C. The
// console is shared with the shell, so this test plays the shell: it
// starts the program in its own console and reads the code page after.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/win32_text.h"
#include "support/child_process.h"

namespace krv {
namespace {

// The client's console set-up; then it ends, or is interrupted.
int codePageChild(const std::vector<std::string>& args) {
  console::useUtf8CodePage();
  if (GetConsoleOutputCP() != CP_UTF8) return 3;
  if (!args.empty() && args[0] == "interrupt") {
    SetConsoleCtrlHandler(nullptr, FALSE);  // the shell's ignoring is inherited
    console::catchInterrupts("");
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(20000);
    return 4;  // the interrupt did not end it
  }
  return 0;
}

const bool registered = test::registerChild("code-page", codePageChild);

DWORD runInThisConsole(const std::string& how) {
  std::wstring command =
      L"\"" + win::wide(host::executablePath()) + L"\" --krv-child code-page " + win::wide(how);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &child)) {
    return 98;
  }
  WaitForSingleObject(child.hProcess, 60000);
  DWORD code = 97;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return code;
}

TEST(ConsoleCodePage, TheShellsCodePageComesBackAtExitAndOnCtrlC) {
  ASSERT_TRUE(registered);
  const UINT first = GetConsoleOutputCP();
  const BOOL made = first == 0 ? AllocConsole() : FALSE;
  const UINT shell = 437;
  const BOOL set = SetConsoleOutputCP(shell);
  if (!set || GetConsoleOutputCP() != shell) {
    GTEST_SKIP() << "no console whose output code page can be set (code page " << first
                 << ", console made " << made << ", set " << set << ", error " << GetLastError()
                 << ", now " << GetConsoleOutputCP() << ")";
  }
  EXPECT_EQ(runInThisConsole("exit"), 0u);
  EXPECT_EQ(GetConsoleOutputCP(), shell) << "after the exit";

  SetConsoleCtrlHandler(nullptr, TRUE);  // the shell itself goes on
  EXPECT_EQ(runInThisConsole("interrupt"), 130u);
  SetConsoleCtrlHandler(nullptr, FALSE);
  EXPECT_EQ(GetConsoleOutputCP(), shell) << "after Ctrl+C";
}

}  // namespace
}  // namespace krv

#endif
