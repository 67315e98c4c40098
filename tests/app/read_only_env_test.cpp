/*
 * Runs each changing operation through the read-only wrapper and expects the same refusal text
 * from all of them, starting a program included. The real environment under the wrapper prepares
 * the folder and inspects it afterwards, so the check does not rest on what the wrapper itself
 * reports. The closing reads go through the wrapper and must still succeed.
 */
#include "core/app/read_only_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// Everything that would create, change or delete a file or folder is
// refused with one text and leaves the folder as it was; reads pass.
TEST(ReadOnlyEnv, RefusesEveryWriteAndPassesReads) {
  test::TempDir dir;
  const std::string file = fs::join({dir.path(), "config.json"});
  const std::string sub = fs::join({dir.path(), "sub"});
  auto real = realEnv();
  ASSERT_TRUE(real->writeFile(file, "{}", 0600));
  ASSERT_TRUE(real->makeDirs(sub, 0700));
  auto env = readOnlyEnv(real);

  // The calls return results of different types; this drops the value and keeps the error, so that
  // all fit one table.
  const auto statusOf = [](auto result) -> Status {
    if (result) return ok();
    return fail(result.error());
  };
  const std::string other = fs::join({dir.path(), "other"});
  // Nothing runs while the table is built: the lambdas hold references and are called in the loop
  // below.
  const std::vector<std::pair<const char*, std::function<Status()>>> writes = {
      {"create", [&] { return statusOf(env->create(other, 0600)); }},
      {"create over", [&] { return statusOf(env->create(file, 0600)); }},
      {"createTemp", [&] { return statusOf(env->createTemp(dir.path(), "x-*.tmp")); }},
      {"makeTempDir", [&] { return statusOf(env->makeTempDir(dir.path(), "x-*")); }},
      {"lockFile",
       [&] {
         return statusOf(env->lockFile(fs::join({dir.path(), "a.lock"})));
       }},
      {"makeDirs",
       [&] {
         return env->makeDirs(fs::join({sub, "deeper"}), 0700);
       }},
      {"removeFile", [&] { return env->removeFile(file); }},
      {"removeDir", [&] { return env->removeDir(sub); }},
      {"removeAll", [&] { return env->removeAll(sub); }},
      {"rename", [&] { return env->rename(file, other); }},
      {"copyFile", [&] { return env->copyFile(file, other, {}); }},
      {"writeFile", [&] { return env->writeFile(file, "changed", 0600); }},
      {"setReadOnly", [&] { return env->setReadOnly(file); }},
      {"start", [&] { return env->start("true", {}, {}); }},
  };
  for (const auto& [name, write] : writes) {
    Status s = write();
    // The assertion must stop the test here, because the next line reads an error that exists only
    // after a failure.
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().text(), kReadOnlyText) << name;
  }
  auto listed = real->listDir(dir.path());
  ASSERT_TRUE(listed);
  // The two entries are config.json and sub. A leftover temporary, lock or copied file would raise
  // the count, and a removal would lower it.
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(real->readFile(file).value_or(""), "{}");

  EXPECT_EQ(env->readFile(file).value_or(""), "{}");
  EXPECT_TRUE(env->stat(sub));
  EXPECT_TRUE(env->listDir(dir.path()));
}

}  // namespace
}  // namespace krv
