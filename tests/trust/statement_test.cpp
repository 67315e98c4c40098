// Reading and checking the league's signed statement on its own.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/trust/statement_check.h"
#include "platform/signature.h"
#include "trust/signing_support.h"

namespace krv {
namespace {

using test::makeKey;
using test::signStatement;

// The signature covers a digest and a length of these exact bytes, not the parsed JSON. One space
// more in the empty array makes it another manifest, as a case below shows.
const std::string kManifest = R"({"format": 1, "championships": []})";

// Changes the first occurrence only. If `from` is absent the test is marked failed and the text
// comes back unchanged, so a pattern that no longer fits the layout encodeStatement writes is
// reported here and not only by a puzzling result later.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Needs a statement that holds the field with exactly this spacing. The value ends at the next
// quote, a character that Base64 text cannot contain.
std::string signatureField(const std::string& statement) {
  const std::string key = "\"signature\": \"";
  const auto at = statement.find(key) + key.size();
  return statement.substr(at, statement.find('"', at) - at);
}

TEST(Signature, PlatformVerifiesItsOwnAndRefusesAChangedBit) {
  auto key = makeKey();
  auto signature = sig::sign(key.pair, "message");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), sig::kSignatureSize);
  // Keeps apart the two ways to fail: "error" when verify returns no answer at all, "invalid" when
  // it answers that the signature does not match.
  const auto verifies = [](const std::string& pub, std::string_view msg, const std::string& sg) {
    auto v = sig::verify(pub, msg, sg);
    return v ? (*v ? "valid" : "invalid") : "error";
  };
  EXPECT_STREQ(verifies(key.pair.publicKey, "message", *signature), "valid");
  std::string flipped = *signature;
  // XOR with 1 changes the byte whatever its random value is, where assigning a constant could now
  // and then leave it as it was.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_STREQ(verifies(key.pair.publicKey, "message", flipped), "invalid");
  EXPECT_STREQ(verifies(key.pair.publicKey, "messagE", *signature), "invalid");
  EXPECT_STREQ(verifies(makeKey().pair.publicKey, "message", *signature), "invalid");
  // One byte short of a signature. A wrong length has to count as an ordinary mismatch, not as an
  // error.
  EXPECT_STREQ(verifies(key.pair.publicKey, "message", signature->substr(0, 63)), "invalid");
  // A point off the curve never verifies anything; OpenSSL refuses it as
  // no key at all (CNG under Wine takes it and verifies nothing with it).
  std::string offCurve = key.pair.publicKey;
  offCurve[40] = static_cast<char>(offCurve[40] ^ 1);
  EXPECT_STRNE(verifies(offCurve, "message", *signature), "valid");
#ifndef _WIN32
  EXPECT_STREQ(verifies(offCurve, "message", *signature), "error");
#endif
}

TEST(Signature, SealedBytesOpenOnlyWithTheirKeyAndData) {
  const std::string key(32, 'k');
  const std::string nonce(12, 'n');
  auto sealed = sig::seal(key, nonce, "secret scalar", "header");
  ASSERT_TRUE(sealed);
  auto opened = sig::open(key, nonce, *sealed, "header");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "secret scalar");
  std::string changed = *sealed;
  changed[0] = static_cast<char>(changed[0] ^ 1);
  // Each row changes just one of key, header and sealed bytes and keeps the nonce. The error text
  // is the same for all three, so a caller cannot tell from it which one was wrong. The tuples
  // hold the data before the bytes, while open takes the bytes first.
  for (const auto& [k, data, bytes] :
       {std::tuple{std::string(32, 'j'), std::string("header"), *sealed},
        std::tuple{key, std::string("headeR"), *sealed},
        std::tuple{key, std::string("header"), changed}}) {
    auto refused = sig::open(k, nonce, bytes, data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), sig::kAuthenticationFailed);
  }
  // The derivation against a known value
  // (PBKDF2-HMAC-SHA256, "password", "salt", 1 iteration, 32 bytes).
  auto derived = sig::pbkdf2Sha256("password", "salt", 1, 32);
  ASSERT_TRUE(derived);
  EXPECT_EQ(base64Encode(*derived), "Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=");
}

TEST(Statement, ASignedStatementHoldsAndReadsBackExactly) {
  auto key = makeKey();
  auto next = makeKey();
  const std::string text =
      signStatement(kManifest, key, {.sequence = 42, .nextKeys = {next.text()}});
  auto st = checkStatement(kManifest, text, {key.text()}, std::chrono::system_clock::now());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->Sequence, 42);
  EXPECT_EQ(st->KeyID, key.id());
  EXPECT_EQ(st->NextKeys, std::vector<std::string>{next.text()});
  // Writing the parsed statement out again must give the same file byte for byte, so nothing is
  // lost or reordered in reading.
  EXPECT_EQ(encodeStatement(*st), text);
  EXPECT_TRUE(statementProblems(kManifest, text).empty());
}

// The client release a statement names is read, kept and covered by the
// signature like the rest.
TEST(Statement, KeepsTheReleaseRecordUnderTheSignature) {
  auto key = makeKey();
  Statement st;
  st.SHA256 = test::sha256Of(kManifest);
  st.Length = static_cast<std::int64_t>(kManifest.size());
  st.Sequence = 3;
  // Floored to whole seconds, the precision of the UTC text that parseUtc reads, so that the time
  // can survive the trip through the file.
  st.Expires = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
               std::chrono::hours(24);
  st.KeyID = key.id();
  st.PublicKey = key.text();
  st.Release = ReleaseRecord{"1.0.4", "https://korvane.example/KRV-Setup-1.0.4.exe", 4096,
                             std::string(64, 'c'), "Faster scans"};
  // Sign only after every other field is set: a field changed after this call would no longer
  // match the signature.
  auto signature = sig::sign(key.pair, signedBytes(st));
  ASSERT_TRUE(signature);
  st.Signature = *signature;
  const std::string text = encodeStatement(st);
  auto read = checkStatement(kManifest, text, {key.text()}, std::chrono::system_clock::now());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Release, st.Release);
  // The closing quote in the pattern picks the version field, because in the URL "1.0.4" is
  // followed by ".exe". The edited text still parses, so the refusal comes from the signature and
  // not from the format.
  auto changed = checkStatement(kManifest, replaced(text, "1.0.4\"", "1.0.5\""), {key.text()},
                                std::chrono::system_clock::now());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), kSignatureMismatch);
}

// Each a statement that must be refused, with the line the driver sees.
TEST(Statement, RefusesEveryDamagedOrForeignStatement) {
  auto key = makeKey();
  auto other = makeKey();
  const std::string good = signStatement(kManifest, key, {.sequence = 7});
  const std::string sigText = signatureField(good);
  std::string manifestChanged = kManifest;
  // Index 2 is the "f" of "format". The length stays the same, so only the digest can give the
  // change away.
  manifestChanged[2] = 'F';
  struct Case {
    const char* what;
    std::string manifest;
    std::string statement;
    std::string error;  // the beginning of the message
  };
  // The edits are chosen so that each case reaches its own check. A signature cut to 40 characters
  // is still whole Base64 groups but decodes to 30 bytes, not 64. The second "sequence" must be
  // refused rather than one of the two values winning. The trailing spaces would be harmless JSON
  // whitespace, so only the size limit can refuse them.
  const std::vector<Case> cases = {
      {"one byte of the manifest changed", manifestChanged, good, kSignatureMismatch},
      {"a statement for another manifest", kManifest,
       signStatement(R"({"format": 1, "championships": [ ]})", key), kSignatureMismatch},
      {"signed by another key under this key's name", kManifest,
       signStatement(kManifest, key, {.signer = &other}), kSignatureMismatch},
      {"signed by a key nobody trusts", kManifest, signStatement(kManifest, other), kUntrustedKey},
      {"a sequence changed after signing", kManifest,
       replaced(good, "\"sequence\": 7", "\"sequence\": 8"), kSignatureMismatch},
      {"expired beyond the tolerance", kManifest,
       signStatement(kManifest, key, {.expiresIn = -std::chrono::hours(25)}),
       "The league's manifest expired on "},
      {"garbled signature", kManifest, replaced(good, sigText, "!!" + sigText.substr(2)),
       "The league's signature file is not valid: signature is not the Base64 of 64 bytes"},
      {"truncated signature", kManifest, replaced(good, sigText, sigText.substr(0, 40)),
       "The league's signature file is not valid: signature is not the Base64"},
      {"truncated file", kManifest, good.substr(0, good.size() / 2),
       "The league's signature file is not valid: "},
      {"an unknown key", kManifest, replaced(good, "\"format\": 1,", "\"format\": 1, \"x\": 1,"),
       "The league's signature file is not valid: unknown key \"x\""},
      {"a repeated key", kManifest,
       replaced(good, "\"format\": 1,", "\"format\": 1, \"sequence\": 9,"),
       "The league's signature file is not valid: repeated key \"sequence\""},
      {"a key id of another key", kManifest, replaced(good, key.id(), other.id()),
       "The league's signature file is not valid: keyId is not the id of publicKey"},
      {"larger than 64 KiB", kManifest, good + std::string(64 * 1024, ' '),
       "The league's signature file is larger than 64 KiB"},
  };
  // Runs each case through both entry points. statementProblems may list several problems, but its
  // first must be the very line checkStatement returns, so the two have to test things in the same
  // order.
  for (const Case& c : cases) {
    auto st =
        checkStatement(c.manifest, c.statement, {key.text()}, std::chrono::system_clock::now());
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(st.error().text().starts_with(c.error)) << c.what << ": " << st.error().text();
    auto problems = statementProblems(c.manifest, c.statement, {key.text()});
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_EQ(problems.front(), st.error().text()) << c.what;
  }
}

TEST(Statement, ExpiryCountsADayOfClockToleranceAndNamesTheDate) {
  auto key = makeKey();
  const auto now = std::chrono::system_clock::now();
  // Expired 23 hours ago, inside the 24 hours of tolerance. The margin of an hour also hides the
  // moment between `now` and the clock reading signStatement takes itself.
  const std::string late = signStatement(kManifest, key, {.expiresIn = -std::chrono::hours(23)});
  EXPECT_TRUE(checkStatement(kManifest, late, {key.text()}, now));
  const std::string text = signStatement(kManifest, key, {.expiresIn = std::chrono::hours(1)});
  auto st = parseStatement(text);
  ASSERT_TRUE(st);
  // The statement expires at about now + 1 h and the tolerance ends at now + 25 h, so a check at
  // now + 26 h must fail. Passing the time in avoids any waiting.
  auto expired = checkStatement(kManifest, text, {key.text()}, now + std::chrono::hours(26));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(), "The league's manifest expired on " + utcDate(st->Expires) +
                                        ": ask the league to publish again");
  EXPECT_EQ(parseUtc("2027-01-31T18:00:00Z").value(),
            std::chrono::sys_days(std::chrono::year(2027) / 1 / 31) + std::chrono::hours(18));
  // In turn: a day that February does not have, a space in place of the "T", no "Z", and hour 24.
  for (const char* bad : {"2027-02-30T00:00:00Z", "2027-01-31 18:00:00Z", "2027-01-31T18:00:00",
                          "2027-01-31T24:00:00Z"}) {
    EXPECT_FALSE(parseUtc(bad)) << bad;
  }
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so two, one or no padding characters: "f"
  // gives "Zg==", "foo" gives "Zm9v".
  for (const char* bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // In turn: missing padding, a space inside, unused bits that are not zero, text after the
  // padding, and a character outside the alphabet. "Zh==" would decode to "f" just like "Zg==" if
  // the four leftover bits were ignored, giving one value two spellings.
  for (const char* bad : {"Zm9", "Zm9v YmFy", "Zh==", "Zm9=v", "Zm9vYmF*"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace krv
