// Unpacking the embedded client: byte-exact, proven by the built-in digest,
// and nothing left behind on any failure.
#include <windows.h>

#include "payload.h"

#include "gzip_reader.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

using SetupPayload = SetupEnv;

TEST_F(SetupPayload, EmbeddedMemberIsTheBuiltClient) {
  auto gz = embeddedPayload();
  ASSERT_TRUE(gz) << gz.error().text();
  auto reader = GzipReader::open(*gz);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->name(), "KRV-Client.exe");
  // The digest is compared as text, and an upper-case one counts as a mismatch, so the built-in
  // constant must be 64 lower-case hex digits.
  EXPECT_EQ(std::string(kPayloadDigest).size(), 64u);
  EXPECT_EQ(std::string(kPayloadDigest).find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string dst = joinPath({root, "client.tmp"});
  auto st = decodePayload(dst);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(dst), readFile(built("KRV-Client.exe")));
}

TEST_F(SetupPayload, FailuresLeaveNoFile) {
  auto gz = embeddedPayload();
  ASSERT_TRUE(gz);
  // The embedded bytes are copied so that each case can damage its own version.
  const std::vector<std::uint8_t> good(gz->begin(), gz->end());
  auto with = [&](auto change) {
    auto b = good;
    change(b);
    return b;
  };
  // The CRC-32 case flips a bit in the checksum's third byte, at size - 6. The truncated case
  // loses the eight trailer bytes and 992 bytes before them.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> gz;
    std::string digest;
    const char* error;
  } cases[] = {
      {"digest differs", good, std::string(64, '0'), "installation package checksum mismatch"},
      {"digest in upper case", good,
       [] {
         std::string d = kPayloadDigest;
         for (char& c : d) c = static_cast<char>(toupper(c));
         return d;
       }(),
       "installation package checksum mismatch"},
      {"CRC-32", with([](auto& b) { b[b.size() - 6] ^= 0x10; }), kPayloadDigest,
       "gzip: invalid checksum"},
      {"truncated", with([](auto& b) { b.resize(b.size() - 1000); }), kPayloadDigest,
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    // All cases use the same path. Creation is exclusive, so a file left by one case would also
    // make the next one fail with the wrong error.
    const std::string dst = joinPath({root, "client.tmp"});
    auto st = decodePayloadFrom(c.gz, c.digest, dst);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().text(), c.error) << c.what;
    EXPECT_FALSE(exists(dst)) << c.what;
  }
}

TEST_F(SetupPayload, BadHeaderAndExistingDestinationTouchNothing) {
  const std::string dst = joinPath({root, "client.tmp"});
  // Twelve bytes are more than the ten of a fixed gzip header, so it is the magic that fails and
  // not the length.
  const std::uint8_t notGzip[] = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  auto st = decodePayloadFrom(notGzip, kPayloadDigest, dst);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "gzip: invalid header");
  // The header is checked before the destination is created, so a bad package never makes a file.
  EXPECT_FALSE(exists(dst));

  // Cleaning up after a failure must cover only a file that the call itself created. Here the
  // creation fails, so the existing file has to survive.
  writeFile(dst, "someone else's file");
  auto gz = embeddedPayload();
  ASSERT_TRUE(gz);
  st = decodePayload(dst);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("create " + dst + ": ")) << st.error().text();
  EXPECT_EQ(readFile(dst), "someone else's file");
}

}  // namespace
}  // namespace krv::setup
