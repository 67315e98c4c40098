// Signatures and key protection through OpenSSL 3 libcrypto.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "platform/signature.h"

namespace krv::sig {

namespace {

// Calls the C function given as F, so each alias below ties an OpenSSL type to its own release
// call. An early return then frees whatever was made up to that point, and unique_ptr skips the
// call for null.
template <auto F>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    F(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// OPENSSL_free is a macro and has no address to pass as a template argument, so this function
// stands in for it.
void freeOpenSsl(unsigned char* p) { OPENSSL_free(p); }
using OpenSslBytes = std::unique_ptr<unsigned char, Deleter<freeOpenSsl>>;

const auto* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// An EC key of P-256 from its public point and, when given, its scalar.
Result<PKey> makeKey(std::string_view publicKey, std::string_view privateKey) {
  // The size test comes first, so an empty view is never indexed. A compressed point (33 bytes,
  // starting 0x02 or 0x03) is refused here.
  if (publicKey.size() != kPublicKeySize || publicKey[0] != 0x04) {
    return fail("not a P-256 public key");
  }
  ParamBld bld(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to what is pushed until OSSL_PARAM_BLD_to_param copies it, so the
  // scalar must outlive the block that fills it.
  Bn priv;
  if (!bld) return fail("out of memory");
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                   publicKey.size());
  if (!privateKey.empty()) {
    if (privateKey.size() != kPrivateKeySize) return fail("not a P-256 private key");
    priv.reset(BN_bin2bn(u8(privateKey), static_cast<int>(privateKey.size()), nullptr));
    if (!priv) return fail("out of memory");
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key,
                        privateKey.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) <= 0) {
    return fail("not a P-256 key");
  }
  PKey owned(key);
  // fromdata takes any octets: the point must lie on the curve (and the
  // scalar belong to it).
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The full check also requires the scalar to give this public point, so two halves of different
  // pairs are refused. A context that could not be made counts as invalid.
  const int valid = check ? (privateKey.empty() ? EVP_PKEY_public_check(check.get())
                                                : EVP_PKEY_check(check.get()))
                          : 0;
  if (valid != 1) return fail("not a P-256 key");
  return owned;
}

}  // namespace

Result<bool> verify(std::string_view publicKey, std::string_view message,
                    std::string_view signature) {
  auto key = makeKey(publicKey, {});
  if (!key) return fail(key.error());
  // Tested after the key, so a bad key is an error whatever the signature's length, while a
  // 63-byte signature under a good key is just false.
  if (signature.size() != kSignatureSize) return false;
  // OpenSSL takes the DER form of (r, s).
  Sig s(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(u8(signature), 32, nullptr);
  BIGNUM* ss = BN_bin2bn(u8(signature) + 32, 32, nullptr);
  // ECDSA_SIG_set0 owns r and ss only once it succeeds. On failure they are still ours to free,
  // and BN_free accepts null.
  if (!s || !r || !ss || ECDSA_SIG_set0(s.get(), r, ss) != 1) {
    BN_free(r);
    BN_free(ss);
    return fail("out of memory");
  }
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(s.get(), &der);
  if (derLen <= 0) return fail("out of memory");
  OpenSslBytes derOwned(der);
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1) {
    return fail("cannot verify signatures");
  }
  return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLen), u8(message),
                          message.size()) == 1;
}

Result<KeyPair> generateKeyPair() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("cannot make a P-256 key");
  KeyPair pair;
  pair.publicKey.resize(kPublicKeySize);
  std::size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                      reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                                      pair.publicKey.size(), &n) != 1 ||
      n != kPublicKeySize) {
    return fail("cannot read the new public key");
  }
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return fail("cannot read the new private key");
  }
  Bn priv(raw);
  pair.privateKey.resize(kPrivateKeySize);
  // A plain conversion drops leading zero bytes, so about one scalar in 256 would come out shorter
  // than 32 bytes. The padded form fills in zeros on the left.
  if (BN_bn2binpad(priv.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                   static_cast<int>(kPrivateKeySize)) != static_cast<int>(kPrivateKeySize)) {
    return fail("cannot read the new private key");
  }
  return pair;
}

Result<std::string> sign(const KeyPair& pair, std::string_view message) {
  auto key = makeKey(pair.publicKey, pair.privateKey);
  if (!key) return fail(key.error());
  MdCtx md(EVP_MD_CTX_new());
  std::size_t derLen = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &derLen, u8(message), message.size()) != 1) {
    return fail("cannot sign");
  }
  std::vector<unsigned char> der(derLen);
  // derLen goes in as the room available and comes back as the real length, which may be smaller:
  // DER integers vary in size, for instance 70 bytes out of 72.
  if (EVP_DigestSign(md.get(), der.data(), &derLen, u8(message), message.size()) != 1) {
    return fail("cannot sign");
  }
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* p = der.data();
  Sig s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
  if (!s) return fail("cannot sign");
  std::string out(kSignatureSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // r and s each fill exactly 32 bytes, zeros on the left, so verify() can split the result at
  // byte 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(s.get()), o, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(s.get()), o + 32, 32) != 32) {
    return fail("cannot sign");
  }
  return out;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return fail("no random bytes");
  }
  return out;
}

Result<std::string> pbkdf2Sha256(std::string_view passphrase, std::string_view salt,
                                 unsigned iterations, std::size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), u8(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return fail("cannot derive a key");
  }
  return out;
}

namespace {

constexpr int kTagSize = 16;

// Both directions share one path. Sealing returns the ciphertext followed by the tag; opening
// splits that apart, deciphers and lets the final call compare the tag.
Result<std::string> gcm(bool encrypt, std::string_view key, std::string_view nonce,
                        std::string_view in, std::string_view associated) {
  // EVP_CipherInit_ex takes bare pointers and reads 32 and 12 bytes from them, so the sizes must
  // be settled here.
  if (key.size() != 32 || nonce.size() != 12) return fail("bad AES-GCM key or nonce");
  std::string_view body = in;
  std::string tag;
  if (!encrypt) {
    // Keeps the subtraction below from wrapping: 15 bytes fail here, while 16 are a tag over an
    // empty text.
    if (in.size() < kTagSize) return fail(kAuthenticationFailed);
    body = in.substr(0, in.size() - kTagSize);
    tag = std::string(in.substr(in.size() - kTagSize));
  }
  CipherCtx c(EVP_CIPHER_CTX_new());
  int n = 0;
  std::string out(body.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The associated data goes in before the body, with a null output that marks it as authenticated
  // only. The body's call then overwrites n, leaving the count of text bytes for the final step.
  if (!c ||
      EVP_CipherInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce), encrypt ? 1 : 0) !=
          1 ||
      EVP_CipherUpdate(c.get(), nullptr, &n, u8(associated), static_cast<int>(associated.size())) !=
          1 ||
      EVP_CipherUpdate(c.get(), o, &n, u8(body), static_cast<int>(body.size())) != 1) {
    return fail("AES-GCM failed");
  }
  // The expected tag must be in place before EVP_CipherFinal_ex, which does the comparison.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return fail("AES-GCM failed");
  }
  int last = 0;
  if (EVP_CipherFinal_ex(c.get(), o + n, &last) != 1) {
    // What was deciphered before the tag failed is not handed out.
    OPENSSL_cleanse(out.data(), out.size());
    if (!encrypt) return fail(kAuthenticationFailed);
    return fail("AES-GCM failed");
  }
  if (encrypt) {
    // The tag exists only after the final call; it fills the 16 bytes reserved behind the
    // ciphertext, so 5 bytes of text give 21.
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + body.size()) != 1) {
      return fail("AES-GCM failed");
    }
    return out;
  }
  out.resize(body.size());
  return out;
}

}  // namespace

// The caller must not use a nonce twice under one key: GCM then loses both secrecy and
// authenticity.
Result<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plain,
                         std::string_view associated) {
  return gcm(true, key, nonce, plain, associated);
}

Result<std::string> open(std::string_view key, std::string_view nonce, std::string_view sealed,
                         std::string_view associated) {
  return gcm(false, key, nonce, sealed, associated);
}

}  // namespace krv::sig
