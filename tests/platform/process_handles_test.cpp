// Windows: a child process inherits only the handles meant for it. A pipe
// that another thread has just made inheritable for its own child (as
// gameRunning does for tasklist) must not reach it, or whoever reads that
// pipe waits until this unrelated child ends.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/standins.h"

namespace krv {
namespace {

TEST(ProcessHandles, ChildInheritsNoOtherInheritableHandle) {
  test::StandIns standins({"waiter"});
  standins.hold("waiter");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));

  ASSERT_TRUE(process::start("waiter", {}, {}));
  // The child runs (and waits) while the pipe's last writer here goes away.
  CloseHandle(writeEnd);
  DWORD available = 0;
  const BOOL peeked = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
  const DWORD err = GetLastError();
  standins.release("waiter");
  CloseHandle(readEnd);
  EXPECT_FALSE(peeked) << "the child holds the pipe's write end";
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
}  // namespace krv

#endif
