// Starting a program only from the very file whose length and SHA-256 were
// proven: a file that is not the one proven is never started, and on
// Windows nobody can change the file between the proof and the start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/download_support.h"
#include "support/standins.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

TEST(StartProven, FileThatIsNotTheOneProvenIsNeitherProvenNorStarted) {
  test::TempDir dir;
  const std::string body(70000, 'x');
  const std::string path = dir.write("KRV-Client-Setup-1.0.4.exe", body);
  const std::string digest = test::sha256Of(body);
  struct Case {
    const char* what;
    std::int64_t size;
    std::string sha;
  };
  const Case cases[] = {
      {"another digest", static_cast<std::int64_t>(body.size()), std::string(64, 'c')},
      {"shorter than listed", static_cast<std::int64_t>(body.size()) + 1, digest},
      {"longer than listed", static_cast<std::int64_t>(body.size()) - 1, digest},
  };
  for (const Case& c : cases) {
    bool reached = false;
    auto r = process::startProven(path, c.sha, c.size, {}, [&] { reached = true; });
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_FALSE(r->matched) << c.what;
    EXPECT_FALSE(r->started) << c.what;
    EXPECT_FALSE(reached) << c.what;
  }
#ifndef _WIN32
  // Upper-case digits are the same digest; nothing is started here.
  auto same = process::startProven(path, toUpperAscii(digest),
                                   static_cast<std::int64_t>(body.size()), {}, {});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->matched);
  EXPECT_FALSE(same->started);
#endif
  EXPECT_FALSE(process::startProven(dir / "missing.exe", digest, 1, {}, {}));
}

#ifdef _WIN32
TEST(StartProven, StartsTheProvenFileWhileNobodyCanChangeIt) {
  test::StandIns standins({"krv-client-setup-1.0.4"});
  auto program = process::lookPath("krv-client-setup-1.0.4");
  ASSERT_TRUE(program) << program.error().text();
  auto bytes = fs::readFile(*program);
  ASSERT_TRUE(bytes);
  test::TempDir dir;
  const std::string copy = dir.write("Update/KRV-Client-Setup-1.0.4.exe", *bytes);
  const auto size = static_cast<std::int64_t>(bytes->size());

  // Changed after it was copied: refused, and nothing starts.
  std::string changed = *bytes;
  changed[changed.size() / 2] ^= 1;
  ASSERT_TRUE(fs::writeFile(copy, changed, 0700));
  auto refused = process::startProven(copy, test::sha256Of(*bytes), size, {"--update"}, {});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->matched);
  ASSERT_TRUE(fs::writeFile(copy, *bytes, 0700));

  bool writeRefused = false, renameRefused = false, deleteRefused = false;
  auto started = process::startProven(copy, test::sha256Of(*bytes), size,
                                      {"--update", "--wait", "4242", "--start-command"}, [&] {
                                        writeRefused = !fs::File::create(copy, 0700);
                                        renameRefused = !fs::rename(copy, copy + ".moved");
                                        deleteRefused = !fs::removeFile(copy);
                                      });
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_TRUE(started->matched);
  EXPECT_TRUE(started->started);
  EXPECT_TRUE(writeRefused);
  EXPECT_TRUE(renameRefused);
  EXPECT_TRUE(deleteRefused);
  for (int i = 0; i < 200 && standins.runs("krv-client-setup-1.0.4") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(standins.runs("krv-client-setup-1.0.4"), 1);
  EXPECT_EQ(standins.args("krv-client-setup-1.0.4", 1),
            (std::vector<std::string>{"--update", "--wait", "4242", "--start-command"}));
  // Once the process exists the file is free again.
  EXPECT_TRUE(test::readAll(copy) == *bytes);
}
#endif

}  // namespace
}  // namespace krv
