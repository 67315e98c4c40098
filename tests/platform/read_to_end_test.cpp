// Reading a whole file into memory: the file's size only sizes the first
// read, so a file that is shorter, longer or of unknown size is still read
// exactly, and never past the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// A file whose reported size need not be its length (one that grows or
// shrinks while it is read), and which answers at most `chunk` bytes a read.
struct ScriptedFile {
  std::string content;
  std::optional<std::uint64_t> reported;
  std::size_t chunk = 7;
  std::size_t at = 0;

  Result<std::uint64_t> size() {
    if (!reported) return fail("size unknown");
    return *reported;
  }
  Result<std::size_t> read(void* buf, std::size_t n) {
    const std::size_t take = std::min({n, chunk, content.size() - at});
    std::memcpy(buf, content.data() + at, take);
    at += take;
    return take;
  }
};

TEST(ReadToEnd, ReadsExactlyWhateverTheReportedSize) {
  const std::string text(10000, 'x');
  struct Case {
    const char* name;
    std::optional<std::uint64_t> reported;
    std::size_t limit;
    std::size_t want;
  };
  const Case cases[] = {
      {"size as reported", 10000, SIZE_MAX, 10000},
      {"grew after its size was read", 100, SIZE_MAX, 10000},
      {"shrank after its size was read", 50000, SIZE_MAX, 10000},
      {"size unknown", std::nullopt, SIZE_MAX, 10000},
      {"limit below the size", 10000, 4000, 4000},
      {"limit below the growth", 100, 4000, 4000},
      {"empty", 0, SIZE_MAX, 0},
  };
  for (const Case& c : cases) {
    ScriptedFile file{c.want == 0 ? std::string() : text, c.reported};
    auto got = fs::readToEnd(file, c.limit);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, std::string(c.want, 'x')) << c.name;
  }
}

TEST(ReadToEnd, ReadFileOfARealFile) {
  test::TempDir dir;
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const std::string path = dir.write("big.bin", big);
  EXPECT_EQ(fs::readFile(path).value(), big);
  EXPECT_EQ(fs::readFile(path, 1000).value(), big.substr(0, 1000));
  EXPECT_FALSE(fs::readFile(dir / "missing.bin"));
}

}  // namespace
}  // namespace krv
