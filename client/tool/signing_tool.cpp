/*
 * Creates passphrase-protected signing keys and signs manifests with them. runKeygen draws a key
 * pair and has sealKeyFile encrypt the private half under a key derived from the passphrase;
 * runSign gets it back through openKeyFile. Signing first checks the inputs and works out the next
 * sequence from the statements already published, then opens the key, signs, verifies the result
 * and renames it into place. Local strings that hold secrets are put under a Wiped guard. Both
 * commands return 0 or 1, with messages on `err` and the result on `out`.
 */
#include "tool/signing_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "core/format/json.h"
#include "core/format/manifest_json.h"
#include "core/trust/league_key.h"
#include "core/trust/statement.h"
#include "core/trust/statement_check.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/secret_input.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace krv {

namespace {

// Written into the file, required when it is opened and covered by the cipher's tag: changing it
// shuts out the key files that exist.
constexpr std::string_view kKeyFileFormat = "krv-signing-key-1";
constexpr std::size_t kKeyFileMaxSize = 64 * 1024;

// Flushed at once, so that lines written in turn to `out` and `err` appear in that order on a
// terminal.
void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// What the cipher's tag also covers: everything in the file but the
// sealed key itself, so that no part of it can be swapped.
std::string associatedData(std::string_view publicKey, unsigned iterations, std::string_view salt) {
  // Sealing and opening must build this text byte for byte alike. A changed order or separator
  // would make existing key files fail as if the passphrase were wrong.
  return std::string(kKeyFileFormat) + "\n" + std::string(publicKey) + "\n" +
         std::to_string(iterations) + "\n" + base64Encode(salt);
}

// The environment variable goes before the terminal and is not asked for twice; when it is set but
// empty the command stops instead of prompting. `twice` is for a new key, where a typing slip
// would lock the key for good. The caller wipes the returned text.
Result<std::string> passphrase(bool twice) {
  if (auto given = host::get(kPassphraseVariable)) {
    if (given->empty()) return fail(std::string(kPassphraseVariable) + " is empty");
    return std::move(*given);
  }
  auto first = secret::readHidden("Passphrase of the signing key: ");
  if (!first) {
    return fail("No passphrase: run on a terminal or set " + std::string(kPassphraseVariable));
  }
  if (first->empty()) return fail("The passphrase is empty");
  if (twice) {
    auto again = secret::readHidden("The same passphrase again: ");
    // A second read that fails counts as a difference. Both copies are wiped before the failure is
    // returned.
    const bool same = again && *again == *first;
    if (again) secret::wipe(*again);
    if (!same) {
      secret::wipe(*first);
      return fail("The two passphrases differ");
    }
  }
  return std::move(*first);
}

// Wipes the secret it names when it goes out of scope.
class Wiped {
 public:
  // Keeps a reference, so the guard must be declared after the string it names: it is then
  // destroyed first, while the string still exists.
  explicit Wiped(std::string& secret) : secret_(secret) {}
  ~Wiped() { secret::wipe(secret_); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& secret_;
};

// Two lower-case digits per byte, high half first: byte 0xA7 becomes "a7". The unsigned type keeps
// bytes above 127 from turning into negative indexes.
std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The statement files whose sequence the manifest's statement continues:
// its own, and when it has one of the names a client falls back between,
// those of the other names in its folder.
std::vector<std::string> statementPaths(const std::string& manifest) {
  static constexpr std::string_view kNames[] = {"manifest-v3.json", "manifest-v2.json",
                                                "manifest.json"};
  // For "league/manifest-v2.json" the result is that name with ".sig", then those of
  // manifest-v3.json and manifest.json in "league/". For "league/other.json" it is the one file
  // beside it.
  std::vector<std::string> paths{manifest + ".sig"};
  const std::size_t slash = manifest.find_last_of("/\\");
  // The folder keeps its final slash, so a bare file name, with an empty folder, needs no case of
  // its own.
  const std::string folder = slash == std::string::npos ? "" : manifest.substr(0, slash + 1);
  const std::string name = manifest.substr(folder.size());
  if (std::ranges::find(kNames, name) == std::end(kNames)) return paths;
  for (std::string_view other : kNames) {
    if (other != name) paths.push_back(folder + std::string(other) + ".sig");
  }
  return paths;
}

// The whole text must be the number: "30d", " 30", "+30", an empty text and a number too large for
// 64 bits give nothing. A minus sign is accepted, so callers check the range themselves.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::string> sealKeyFile(std::string_view privateKey, std::string_view publicKey,
                                std::string_view phrase, unsigned iterations) {
  // Salt and nonce are drawn anew for each file. The salt gives the same passphrase a different
  // key each time, and GCM must not see one nonce twice under the same key.
  auto salt = sig::randomBytes(16);
  auto nonce = sig::randomBytes(12);
  if (!salt) return fail(salt.error());
  if (!nonce) return fail(nonce.error());
  // The text form goes into both the file and the tag's data, so opening can use the field just as
  // it reads it.
  const std::string keyText = leagueKeyText(publicKey);
  // 32 bytes, the key length of AES-256.
  auto key = sig::pbkdf2Sha256(phrase, *salt, iterations, 32);
  if (!key) return fail(key.error());
  const Wiped wipeKey(*key);
  auto sealed = sig::seal(*key, *nonce, privateKey, associatedData(keyText, iterations, *salt));
  if (!sealed) return fail(sealed.error());
  // Everything but the private key is stored in the clear. The iteration count travels with the
  // file, so files made with another count still open after the default changes.
  json::Writer w;
  w.beginObject();
  w.key("format");
  w.string(kKeyFileFormat);
  w.key("publicKey");
  w.string(keyText);
  w.key("kdf");
  w.string("pbkdf2-sha256");
  w.key("iterations");
  w.integer(iterations);
  w.key("salt");
  w.string(base64Encode(*salt));
  w.key("cipher");
  w.string("aes-256-gcm");
  w.key("nonce");
  w.string(base64Encode(*nonce));
  w.key("sealedKey");
  w.string(base64Encode(*sealed));
  w.endObject();
  return w.take() + "\n";
}

// Opens what sealKeyFile wrote. The checks run from shape to format to content before the costly
// key derivation, so a wrong file is refused quickly. `path` is used in messages only.
Result<SigningKey> openKeyFile(std::string_view text, std::string_view phrase,
                               const std::string& path) {
  const auto notKey = [&](const std::string& why) {
    return fail("The key file " + path + " is not a signing key (" + why + ")");
  };
  auto doc = json::parse(text);
  if (!doc || doc->type != json::Type::Object) return notKey("not a JSON object");
  // A missing member and one of another type both read as empty text, which the format comparisons
  // below refuse.
  const auto str = [&](const char* name) -> std::string {
    const json::Value* v = doc->member(name);
    return v != nullptr && v->type == json::Type::String ? v->text : std::string();
  };
  const json::Value* iterations = doc->member("iterations");
  // The lower bound on iterations keeps guessing costly; the upper one keeps a file from tying up
  // the program, and makes the later cast to unsigned lossless.
  if (str("format") != kKeyFileFormat || str("kdf") != "pbkdf2-sha256" ||
      str("cipher") != "aes-256-gcm" || iterations == nullptr ||
      iterations->type != json::Type::Integer || iterations->integer < 100'000 ||
      iterations->integer > 100'000'000) {
    return notKey("unknown format");
  }
  auto point = parseLeagueKey(str("publicKey"));
  auto salt = base64Decode(str("salt"));
  auto nonce = base64Decode(str("nonce"));
  auto sealed = base64Decode(str("sealedKey"));
  if (!point || !salt || !nonce || !sealed || nonce->size() != 12) return notKey("damaged");
  const auto rounds = static_cast<unsigned>(iterations->integer);
  auto key = sig::pbkdf2Sha256(phrase, *salt, rounds, 32);
  if (!key) return fail(key.error());
  const Wiped wipeKey(*key);
  // The data is put together from the file's own fields. Changing the public key, the count or the
  // salt there makes the tag fail.
  auto priv = sig::open(*key, *nonce, *sealed, associatedData(str("publicKey"), rounds, *salt));
  if (!priv) {
    // A wrong passphrase yields a wrong key, and the tag fails just as it does for an altered
    // file. The two cannot be told apart, so the message names both.
    if (priv.error().text() == sig::kAuthenticationFailed) {
      return fail("Wrong passphrase for the key file " + path + " (or the file was changed)");
    }
    return fail(priv.error());
  }
  // The private key moves to the caller, who has to wipe it.
  return SigningKey{std::move(*priv), std::move(*point)};
}

int runKeygen(const Options& opts, std::FILE* out, std::FILE* err) {
  const std::string& path = opts.keygen;
  // Spares the user typing a passphrase in vain. The exclusive create further down is what really
  // protects an existing file, since one may appear in between.
  if (auto there = fs::stat(path); there) {
    put(err, "The key file " + path + " exists already: a new key goes into a new file\n");
    return 1;
  }
  auto phrase = passphrase(true);
  if (!phrase) {
    put(err, phrase.error().text() + "\n");
    return 1;
  }
  const Wiped wipePhrase(*phrase);
  auto pair = sig::generateKeyPair();
  if (!pair) {
    put(err, "Cannot make a signing key: " + pair.error().text() + "\n");
    return 1;
  }
  const Wiped wipePrivate(pair->privateKey);
  auto text = sealKeyFile(pair->privateKey, pair->publicKey, *phrase, kKeyFileIterations);
  if (!text) {
    put(err, "Cannot protect the signing key: " + text.error().text() + "\n");
    return 1;
  }
  // Readable by the owner alone: runSign refuses a key file that others may read.
  auto file = fs::File::create(path, 0600, fs::File::Mode::Exclusive);
  Status written = file ? file->writeAll(*text) : Status(fail(file.error()));
  // Each step runs only if the one before succeeded, so `written` keeps the first error. The sync
  // comes before success is reported, because the key exists nowhere else.
  if (written) written = file->sync();
  if (written) written = file->close();
  if (!written) {
    // Removes the half-written file only if this run created it. When the create failed because
    // the name was taken, that file belongs to someone else and stays.
    if (file) (void)fs::removeFile(path);
    put(err, "Cannot write the key file " + path + ": " + written.error().text() + "\n");
    return 1;
  }
  // The explanation goes to `err` and the public key alone to `out`, so the key can be redirected
  // into a file or another command.
  put(err, "Wrote the signing key " + path + " (key id " + leagueKeyID(pair->publicKey) +
               "). Keep it and its passphrase off the web server. Its public key:\n");
  put(out, leagueKeyText(pair->publicKey) + "\n");
  return 0;
}

namespace {

// major.minor.patch, each a number.
bool releaseVersion(std::string_view v) {
  int parts = 0;
  std::size_t digits = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && parts < 2) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 2 && digits > 0;
}

// https://HOST/PATH, the path not ending in "/", no white space.
bool httpsFileURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  for (char c : url) {
    // Control characters are refused along with the space. Without the cast, bytes above 127 could
    // compare as negative and be refused too.
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  // Position 0 means an empty host, with the path right after the scheme.
  if (slash == std::string_view::npos || slash == 0) return false;
  // In "host?a/b" the first slash belongs to the query, so there is no path to a file.
  if (rest.substr(0, slash).find_first_of("?#") != std::string_view::npos) return false;
  return rest.size() > slash + 1 && rest.back() != '/';
}

}  // namespace

// What can be refused without the key is checked first, so the passphrase is asked for late.
// Nothing is written until the finished statement has passed the client's own checks.
int runSign(const Options& opts, std::FILE* out, std::FILE* err) {
  const auto refuse = [&](const std::string& line) {
    put(err, line + "\n");
    return 1;
  };
  if (opts.key.empty()) return refuse("-sign needs -key FILE (the signing key from -keygen)");
  // The default goes through the same parsing and range check as a number given by the user.
  auto days = wholeNumber(opts.expires.empty() ? std::to_string(kDefaultExpiryDays) : opts.expires);
  if (!days || *days < 1 || *days > 3650)
    return refuse("-expires takes a number of days, 1 to 3650");
  std::vector<std::string> nextKeys;
  for (const std::string& next : opts.nextKeys) {
    auto point = parseLeagueKey(next);
    if (!point) return refuse("-next-key: " + point.error().text());
    // Encoded again from the parsed key, so the statement holds the standard spelling whatever was
    // typed.
    nextKeys.push_back(leagueKeyText(*point));
  }
  if (nextKeys.size() > kMaxNextKeys) return refuse("-next-key: at most 8 keys");
  std::optional<ReleaseRecord> release;
  if (!opts.release.empty()) {
    auto text = fs::readFile(opts.release, kStatementMaxSize + 1);
    if (!text) return refuse("Cannot read " + opts.release + ": " + text.error().text());
    auto record = parseReleaseRecord(*text);
    if (!record) {
      return refuse("The release record " + opts.release +
                    " is not valid: " + record.error().text());
    }
    // As scripts/release.sh checks them: what clients are offered.
    if (!releaseVersion(record->Version)) {
      return refuse("The release record " + opts.release + " is not valid: version \"" +
                    record->Version + "\" is not major.minor.patch, such as 1.2.0");
    }
    if (!httpsFileURL(record->SetupURL)) {
      return refuse("The release record " + opts.release + " is not valid: setupUrl \"" +
                    record->SetupURL + "\" is not an https:// URL of a file");
    }
    release = std::move(*record);
  }

  auto manifest = fs::readFile(opts.sign, kManifestReadLimit);
  if (!manifest) return refuse("Cannot read " + opts.sign + ": " + manifest.error().text());
  // The read limit lies one byte above what clients take, so a manifest that fills it is known to
  // be too large.
  if (manifest->size() > static_cast<std::size_t>(kManifestReadLimit - 1)) {
    return refuse("The manifest " + opts.sign + " is larger than 2 MiB: clients refuse it");
  }
  // Parsed for validity alone: hash and signature are made over the bytes as read, never over a
  // re-encoded form.
  if (auto valid = parseManifest(*manifest); !valid) {
    return refuse("The manifest " + opts.sign + " is not valid: " + valid.error().text());
  }

  const std::string sigPath = opts.sign + ".sig";
  // The league's sequence: one more than the highest of the statements
  // beside the manifest and beside the other manifest names of its folder
  // (a client taking either file counts on one sequence).
  std::int64_t highest = 0;
  std::string highestPath;
  for (const std::string& path : statementPaths(opts.sign)) {
    auto before = fs::readFile(path, kStatementMaxSize + 1);
    if (!before) {
      // A missing statement is normal, but one that exists and cannot be read stops the run: it
      // might hold the highest sequence.
      if (before.error().notFound()) continue;
      return refuse("Cannot read " + path + ": " + before.error().text());
    }
    auto st = parseStatement(*before);
    if (!st) {
      // With -sequence the user answers for the number, so a damaged statement is passed over. The
      // number is still held against the statements that can be read.
      if (!opts.sequence.empty()) continue;
      return refuse("The statement " + path + " there cannot be read (" + st.error().text() +
                    "): give -sequence N");
    }
    if (st->Sequence > highest) {
      highest = st->Sequence;
      highestPath = path;
    }
  }
  // Adding 1 to this value would overflow a signed integer, which is undefined in C++.
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return refuse("The statement " + highestPath +
                  " has the highest sequence there is: no statement can follow it");
  }
  // Without -release, the release already published beside the manifest
  // stays in the statement: a re-signing of the content does not withdraw it.
  bool releaseKept = false;
  if (!release) {
    // Looks at the statement of this very manifest only. The other names in the folder count for
    // the sequence, not for the release.
    if (auto before = fs::readFile(sigPath, kStatementMaxSize + 1); before) {
      if (auto st = parseStatement(*before); st && st->Release) {
        release = st->Release;
        releaseKept = true;
      }
    }
  }
  std::int64_t sequence = highest + 1;
  if (!opts.sequence.empty()) {
    auto given = wholeNumber(opts.sequence);
    if (!given || *given < 1) return refuse("-sequence takes a whole number of at least 1");
    // With statements at 4 and 7 the next sequence is 8: -sequence 8 or 20 is taken, 7 is refused.
    // Gaps are allowed.
    if (*given < sequence) {
      return refuse("-sequence " + std::to_string(*given) + " is below the next sequence " +
                    std::to_string(sequence) + " (" + highestPath + " has " +
                    std::to_string(highest) + "): clients that saw it refuse a lower one");
    }
    sequence = *given;
  }

  // Checked before the passphrase is asked for, so that none is typed for a key file that will be
  // refused.
  auto owner = secret::ownerOnly(opts.key);
  if (!owner) return refuse("Cannot read the key file " + opts.key + ": " + owner.error().text());
  if (!*owner) {
    return refuse("The key file " + opts.key +
                  " may be read by others: make it private (chmod 600) and sign again");
  }
  auto keyText = fs::readFile(opts.key, kKeyFileMaxSize);
  if (!keyText)
    return refuse("Cannot read the key file " + opts.key + ": " + keyText.error().text());
  auto phrase = passphrase(false);
  if (!phrase) return refuse(phrase.error().text());
  const Wiped wipePhrase(*phrase);
  auto key = openKeyFile(*keyText, *phrase, opts.key);
  if (!key) return refuse(key.error().text());
  const Wiped wipePrivate(key->privateKey);
  // Tells the user that the count starts afresh, which would be a surprise if the manifest was
  // copied without its statement.
  if (opts.sequence.empty() && highest == 0) {
    put(err, "No statement beside the manifest: starting at sequence 1\n");
  }

  // The fields set from here to Release have to be in place before signedBytes is called; the
  // signature itself is added after it.
  Statement st;
  {
    Sha256 h;
    h.update(manifest->data(), manifest->size());
    st.SHA256 = h.hexDigest();
  }
  st.Length = static_cast<std::int64_t>(manifest->size());
  st.Sequence = sequence;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // A day is a flat 24 hours: -expires 30 adds 2,592,000 seconds to the current time, cut to whole
  // seconds.
  st.Expires = now + std::chrono::days(*days);
  st.PublicKey = leagueKeyText(key->publicKey);
  st.KeyID = leagueKeyID(key->publicKey);
  st.NextKeys = nextKeys;
  st.Release = release;
  // The private key moves into a new string, which the guard on key->privateKey does not cover;
  // hence a guard for the signer too.
  sig::KeyPair signer{std::move(key->privateKey), key->publicKey};
  const Wiped wipeSigner(signer.privateKey);
  auto signature = sig::sign(signer, signedBytes(st));
  if (!signature) return refuse("Cannot sign: " + signature.error().text());
  st.Signature = std::move(*signature);
  const std::string text = encodeStatement(st);
  // What was written must be what a client accepts.
  if (auto problems = statementProblems(*manifest, text, {st.PublicKey}); !problems.empty()) {
    return refuse("The statement does not verify: " + problems.front());
  }
  // A temporary name of this run's own, so that two runs cannot write
  // into one file; the folder is synced so that the rename lasts.
  auto unique = sig::randomBytes(8);
  if (!unique) return refuse("Cannot write " + sigPath + ": " + unique.error().text());
  // 8 random bytes give 16 hex digits. The name lies in the same folder as the target, so the
  // rename stays within one file system.
  const std::string tmp = sigPath + "." + hexText(*unique) + ".tmp";
  // Readable by everyone, unlike the key file: a statement is published beside its manifest.
  auto file = fs::File::create(tmp, 0644, fs::File::Mode::Exclusive);
  Status written = file ? file->writeAll(text) : Status(fail(file.error()));
  if (written) written = file->sync();
  if (written) written = file->close();
  // Content is synced and closed before the rename. In the other order a crash could leave the
  // published name on an incomplete file.
  if (written) written = fs::rename(tmp, sigPath);
  if (written) written = fs::syncDir(fs::dirName(sigPath));
  if (!written) {
    // The result of the removal is ignored, because the temporary name is already gone when it was
    // the folder sync that failed.
    if (file) (void)fs::removeFile(tmp);
    return refuse("Cannot write " + sigPath + ": " + written.error().text());
  }
  // " (kept)" marks a release carried over from the earlier statement, so the user sees that it
  // was not given in this run.
  put(out, "Signed " + opts.sign + ": sequence " + std::to_string(sequence) + ", expires " +
               utcText(st.Expires) + ", key " + st.KeyID +
               (release ? ", release " + release->Version + (releaseKept ? " (kept)" : "")
                        : std::string()) +
               " -> " + sigPath + "\n");
  return 0;
}

}  // namespace krv
