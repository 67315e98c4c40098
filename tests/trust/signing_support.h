// Test support for signed statements: league keys made for the test run
// and statements signed with them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/trust/league_key.h"
#include "core/trust/statement.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace krv::test {

struct TestKey {
  sig::KeyPair pair;
  std::string text() const { return leagueKeyText(pair.publicKey); }
  std::string id() const { return leagueKeyID(pair.publicKey); }
};

inline TestKey makeKey() {
  auto pair = sig::generateKeyPair();
  EXPECT_TRUE(pair) << (pair ? "" : pair.error().text());
  return TestKey{pair ? *pair : sig::KeyPair{}};
}

inline std::string sha256Of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hexDigest();
}

struct StatementSpec {
  std::int64_t sequence = 1;
  // From now; negative for a statement that has expired.
  std::chrono::seconds expiresIn = std::chrono::hours(24 * 30);
  std::vector<std::string> nextKeys{};
  // Signs with this key while naming `key` as the signer (a forgery).
  const TestKey* signer = nullptr;
  // The client release the statement names.
  std::optional<ReleaseRecord> release{};
};

// The statement file for `manifest`, signed by `key`.
inline std::string signStatement(std::string_view manifest, const TestKey& key,
                                 const StatementSpec& spec = {}) {
  Statement st;
  st.SHA256 = sha256Of(manifest);
  st.Length = static_cast<std::int64_t>(manifest.size());
  st.Sequence = spec.sequence;
  st.Expires =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + spec.expiresIn;
  st.KeyID = key.id();
  st.PublicKey = key.text();
  st.NextKeys = spec.nextKeys;
  st.Release = spec.release;
  auto signature = sig::sign(spec.signer ? spec.signer->pair : key.pair, signedBytes(st));
  EXPECT_TRUE(signature);
  st.Signature = signature ? *signature : std::string();
  return encodeStatement(st);
}

}  // namespace krv::test
