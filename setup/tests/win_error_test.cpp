// The setup's Windows errors: the user's text without its closing full
// stop, and the kind that lets a caller pass over a missing file but stop
// at a locked one, however much context is put in front.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win32_text.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

using SetupWinError = SetupEnv;

TEST_F(SetupWinError, FileFailuresCarryTheirKindThroughContext) {
  const std::string missing = joinPath({root, "no such file.exe"});
  const std::string held = joinPath({root, "held.exe"});
  writeFile(held, "running");
  HANDLE h = CreateFileW(win::wide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    std::string path;
    ErrorKind kind;
  } cases[] = {{missing, ErrorKind::NotFound}, {held, ErrorKind::Locked}};
  for (const auto& c : cases) {
    auto st = removeFile(c.path);
    ASSERT_FALSE(st) << c.path;
    const std::string& text = st.error().text();
    const std::string head = "remove " + c.path + ": ";
    ASSERT_TRUE(text.starts_with(head)) << text;
    EXPECT_GT(text.size(), head.size()) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
    EXPECT_EQ(st.error().kind(), c.kind) << text;
    const Error wrapped = Error::wrap("close KRV Client and retry", st.error());
    EXPECT_EQ(wrapped.notFound(), c.kind == ErrorKind::NotFound) << text;
    EXPECT_EQ(wrapped.is(ErrorKind::Locked), c.kind == ErrorKind::Locked) << text;
  }
  CloseHandle(h);
  EXPECT_TRUE(exists(held));
}

// Codes the system has no text for: HRESULTs in hexadecimal, others in
// decimal; no subject, no space before the colon.
TEST(SetupWinErrorText, CodesWithoutSystemText) {
  struct Case {
    const char* op;
    const char* subject;
    unsigned long code;
    const char* text;
  } cases[] = {
      {"start", "COM", 0x8FFF1234ul, "start COM: Windows error 0x8FFF1234"},
      {"find", "", 0x20001234ul, "find: Windows error 536875572"},
  };
  for (const auto& c : cases) {
    const Error e = winError(c.op, c.subject, c.code);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.kind(), ErrorKind::System) << c.text;
    EXPECT_EQ(static_cast<unsigned long>(static_cast<unsigned>(e.code())), c.code) << c.text;
  }
}

}  // namespace
}  // namespace krv::setup
