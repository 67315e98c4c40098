// Signatures and key protection through CNG (bcrypt).
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/signature.h"

namespace krv::sig {

namespace {

// NTSTATUS carries its severity in the top bits: success and informational codes are zero or
// positive, warnings and errors negative.
bool failed(NTSTATUS status) { return status < 0; }

// Owns an algorithm handle for one scope. A constructor cannot return a status, so a failed open
// shows as a null get(), which callers must test before use.
class Provider {
 public:
  Provider(const wchar_t* algorithm, ULONG flags = 0) {
    if (failed(BCryptOpenAlgorithmProvider(&h_, algorithm, nullptr, flags))) h_ = nullptr;
  }
  ~Provider() {
    if (h_ != nullptr) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

// Owns a key handle that a CNG call fills through out(). Use out() once per object, as a second
// handle would replace the first without destroying it. Declared after its Provider, a Key is
// destroyed before it.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_ != nullptr) BCryptDestroyKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &h_; }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// Returns an empty string on failure, which callers can tell from a digest because that is 32
// bytes long.
std::string sha256(std::string_view message) {
  Provider p(BCRYPT_SHA256_ALGORITHM);
  std::string digest(32, '\0');
  if (p.get() == nullptr ||
      failed(BCryptHash(p.get(), nullptr, 0, bytes(message), static_cast<ULONG>(message.size()),
                        reinterpret_cast<PUCHAR>(digest.data()), 32))) {
    return {};
  }
  return digest;
}

// BCRYPT_ECCKEY_BLOB, then X and Y, then for a private key d.
std::string eccBlob(std::string_view publicKey, std::string_view privateKey) {
  BCRYPT_ECCKEY_BLOB head{};
  head.dwMagic =
      privateKey.empty() ? BCRYPT_ECDSA_PUBLIC_P256_MAGIC : BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  head.cbKey = 32;
  std::string blob(reinterpret_cast<const char*>(&head), sizeof(head));
  // The 0x04 marker has no place in a CNG blob. Callers must have checked the key's size, since
  // substr throws on an empty view. A public blob is 8 + 64 = 72 bytes, a private one 104.
  blob.append(publicKey.substr(1));
  blob.append(privateKey);
  return blob;
}

}  // namespace

Result<bool> verify(std::string_view publicKey, std::string_view message,
                    std::string_view signature) {
  if (publicKey.size() != kPublicKeySize || publicKey[0] != 0x04) {
    return fail("not a P-256 public key");
  }
  Provider p(BCRYPT_ECDSA_P256_ALGORITHM);
  if (p.get() == nullptr) return fail("cannot verify signatures");
  Key key;
  const std::string blob = eccBlob(publicKey, {});
  // The import comes before the length test on the signature, so a bad key is an error even beside
  // a signature of the wrong size.
  if (failed(BCryptImportKeyPair(p.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), bytes(blob),
                                 static_cast<ULONG>(blob.size()), 0))) {
    return fail("not a P-256 key");
  }
  if (signature.size() != kSignatureSize) return false;
  const std::string digest = sha256(message);
  if (digest.empty()) return fail("cannot verify signatures");
  // CNG takes r || s as it is, without DER. A failing status becomes false.
  return !failed(BCryptVerifySignature(key.get(), nullptr, bytes(digest), 32, bytes(signature),
                                       static_cast<ULONG>(signature.size()), 0));
}

Result<KeyPair> generateKeyPair() {
  Provider p(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  // A generated key cannot be used or exported until it is finalized.
  if (p.get() == nullptr || failed(BCryptGenerateKeyPair(p.get(), key.out(), 256, 0)) ||
      failed(BCryptFinalizeKeyPair(key.get(), 0))) {
    return fail("cannot make a P-256 key");
  }
  ULONG n = 0;
  if (failed(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &n, 0))) {
    return fail("cannot read the new key");
  }
  std::string blob(n, '\0');
  // 96 is X, Y and d at 32 bytes each; the slices below rely on exactly this layout.
  if (failed(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB,
                             reinterpret_cast<PUCHAR>(blob.data()), n, &n, 0)) ||
      n != sizeof(BCRYPT_ECCKEY_BLOB) + 96) {
    return fail("cannot read the new key");
  }
  KeyPair pair;
  pair.publicKey = std::string(1, '\x04') + blob.substr(sizeof(BCRYPT_ECCKEY_BLOB), 64);
  pair.privateKey = blob.substr(sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  // The blob holds the private scalar. SecureZeroMemory is used because a plain memset before the
  // end of a buffer's life may be optimized away.
  SecureZeroMemory(blob.data(), blob.size());
  return pair;
}

Result<std::string> sign(const KeyPair& pair, std::string_view message) {
  if (pair.publicKey.size() != kPublicKeySize || pair.privateKey.size() != kPrivateKeySize) {
    return fail("not a P-256 key");
  }
  Provider p(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  std::string blob = eccBlob(pair.publicKey, pair.privateKey);
  // The outcome is kept in a flag so that the blob with the scalar is wiped whether or not the
  // import worked.
  const bool imported =
      p.get() != nullptr &&
      !failed(BCryptImportKeyPair(p.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.out(), bytes(blob),
                                  static_cast<ULONG>(blob.size()), 0));
  SecureZeroMemory(blob.data(), blob.size());
  if (!imported) return fail("not a P-256 key");
  const std::string digest = sha256(message);
  std::string out(kSignatureSize, '\0');
  ULONG n = 0;
  if (digest.empty() ||
      failed(BCryptSignHash(key.get(), nullptr, bytes(digest), 32,
                            reinterpret_cast<PUCHAR>(out.data()), kSignatureSize, &n, 0)) ||
      n != kSignatureSize) {
    return fail("cannot sign");
  }
  return out;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // With this flag the algorithm handle must be null, and the system picks its generator.
  if (failed(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                             BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return fail("no random bytes");
  }
  return out;
}

Result<std::string> pbkdf2Sha256(std::string_view passphrase, std::string_view salt,
                                 unsigned iterations, std::size_t length) {
  // BCryptDeriveKeyPBKDF2 needs a hash provider opened for HMAC; the one sha256() opens would not
  // do.
  Provider p(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  std::string out(length, '\0');
  if (p.get() == nullptr ||
      failed(BCryptDeriveKeyPBKDF2(
          p.get(), bytes(passphrase), static_cast<ULONG>(passphrase.size()), bytes(salt),
          static_cast<ULONG>(salt.size()), iterations, reinterpret_cast<PUCHAR>(out.data()),
          static_cast<ULONG>(length), 0))) {
    return fail("cannot derive a key");
  }
  return out;
}

namespace {

constexpr ULONG kTagSize = 16;

Result<std::string> gcm(bool encrypt, std::string_view keyBytes, std::string_view nonce,
                        std::string_view in, std::string_view associated) {
  if (keyBytes.size() != 32 || nonce.size() != 12) return fail("bad AES-GCM key or nonce");
  if (!encrypt && in.size() < kTagSize) return fail(kAuthenticationFailed);
  Provider p(BCRYPT_AES_ALGORITHM);
  // The mode is set on the provider before the key is made, because the key takes its mode from
  // there.
  if (p.get() == nullptr ||
      failed(
          BCryptSetProperty(p.get(), BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
    return fail("AES-GCM is not available");
  }
  Key key;
  if (failed(BCryptGenerateSymmetricKey(p.get(), key.out(), nullptr, 0, bytes(keyBytes), 32, 0))) {
    return fail("AES-GCM failed");
  }
  const std::string_view body = encrypt ? in : in.substr(0, in.size() - kTagSize);
  // info points into this string: BCryptEncrypt writes the tag here, BCryptDecrypt reads the
  // expected one, so it must live past the call.
  std::string tag = encrypt ? std::string(kTagSize, '\0') : std::string(in.substr(body.size()));
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // Clears the structure and fills in its size and version, so the fields not set below are zero
  // or null.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = 12;
  info.pbAuthData = bytes(associated);
  info.cbAuthData = static_cast<ULONG>(associated.size());
  info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
  info.cbTag = kTagSize;
  std::string out(body.size(), '\0');
  ULONG n = 0;
  // The nonce goes in through info, so the separate IV arguments stay empty. GCM needs no padding:
  // the output is as long as the body.
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(key.get(), bytes(body), static_cast<ULONG>(body.size()), &info,
                              nullptr, 0, reinterpret_cast<PUCHAR>(out.data()),
                              static_cast<ULONG>(out.size()), &n, 0)
              : BCryptDecrypt(key.get(), bytes(body), static_cast<ULONG>(body.size()), &info,
                              nullptr, 0, reinterpret_cast<PUCHAR>(out.data()),
                              static_cast<ULONG>(out.size()), &n, 0);
  if (failed(status)) {
    if (!encrypt) return fail(kAuthenticationFailed);
    return fail("AES-GCM failed");
  }
  out.resize(n);
  if (encrypt) out += tag;
  return out;
}

}  // namespace

// The result is laid out as in the OpenSSL variant, ciphertext then tag, so what one platform
// seals the other can open.
Result<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plain,
                         std::string_view associated) {
  return gcm(true, key, nonce, plain, associated);
}

Result<std::string> open(std::string_view key, std::string_view nonce, std::string_view sealed,
                         std::string_view associated) {
  return gcm(false, key, nonce, sealed, associated);
}

}  // namespace krv::sig
