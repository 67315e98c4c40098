#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// Reference digests from the published SHA-256 test vectors.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, StreamingMatchesReferenceVectors) {
  Sha256 whole;
  whole.update("abc", 3);
  EXPECT_EQ(whole.hexDigest(), kAbc);

  Sha256 pieces;  // split updates, including an empty one
  pieces.update("a", 1);
  pieces.update("", 0);
  pieces.update("bc", 2);
  EXPECT_EQ(pieces.hexDigest(), kAbc);

  Sha256 nothing;
  EXPECT_EQ(nothing.hexDigest(), kEmpty);
}

TEST(Sha256, FileDigestAcrossBufferBoundaries) {
  test::TempDir dir;
  // One million bytes span several read buffers and end inside one.
  auto digest = fileSHA256(dir.write("big.bin", std::string(1'000'000, 'a')));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, kMillionA);

  auto empty = fileSHA256(dir.write("empty.bin", ""));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, kEmpty);
}

TEST(Sha256, FileErrorsKeepTheirKind) {
  test::TempDir dir;
  auto missing = fileSHA256(dir / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound()) << missing.error().text();
  EXPECT_NE(missing.error().text().find("absent.bin"), std::string::npos);

  // A folder exists but cannot be read as a file: a failure, not "missing".
  ASSERT_TRUE(fs::makeDirs(dir / "folder.bin", 0755));
  auto folder = fileSHA256(dir / "folder.bin");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().notFound()) << folder.error().text();
}

}  // namespace
}  // namespace krv
