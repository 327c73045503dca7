/*
 * Makes Ed25519 keys, signs, verifies and converts seeds to and from PEM, all through OpenSSL.
 * Keys cross this interface as raw byte strings; each call builds the OpenSSL key it needs and
 * frees it on return, so nothing is kept between calls. A private key is represented by its seed,
 * from which the public key is derived again when needed. Verification answers only true or false,
 * while the other operations return OpenSSL's failure as an error.
 */
#include "core/trust/ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/trust/openssl_error.h"

namespace vessa {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<PkeyPtr> privateKey(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) return {{}, Error::New("invalid ed25519 private key size")};
  PkeyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!k) return {{}, opensslError("ed25519 private key")};
  return {std::move(k), {}};
}

Result<std::string> rawPublic(EVP_PKEY* k) {
  std::string pub(kEd25519PublicKeySize, '\0');
  // len goes in as the room in the buffer and comes back as the bytes written, so both the call
  // and the length are checked.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 ||
      len != kEd25519PublicKeySize) {
    return {{}, opensslError("ed25519 public key")};
  }
  return {std::move(pub), {}};
}

}  // namespace

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // A key or signature of the wrong length is a plain false, decided before OpenSSL is called.
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  PkeyPtr k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The chain stops at a null key or context before either is used. The digest is null because
  // Ed25519 does its own hashing, and the result is compared with 1 because OpenSSL can also
  // report errors as negative values.
  bool ok = k && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
  // A failed verification leaves reasons on the thread's error queue; they mean nothing to later calls.
  if (!ok) ERR_clear_error();
  return ok;
}

Result<Ed25519KeyPair> ed25519Generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                             EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return {{}, opensslError("ed25519 key generation")};
  }
  // Key generation hands over a key that the caller must free, so it gets an owner before the next
  // step that can return early.
  PkeyPtr k(raw);
  Ed25519KeyPair pair;
  pair.Seed.assign(kEd25519SeedSize, '\0');
  std::size_t len = pair.Seed.size();
  if (EVP_PKEY_get_raw_private_key(k.get(), reinterpret_cast<unsigned char*>(pair.Seed.data()), &len) != 1 ||
      len != kEd25519SeedSize) {
    return {{}, opensslError("ed25519 private key")};
  }
  auto pub = rawPublic(k.get());
  if (pub.err) return {{}, pub.err};
  pair.PublicKey = std::move(pub.value);
  return {std::move(pair), {}};
}

Result<std::string> ed25519PublicKey(std::string_view seed) {
  auto k = privateKey(seed);
  if (k.err) return {{}, k.err};
  return rawPublic(k.value.get());
}

Result<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  auto k = privateKey(seed);
  if (k.err) return {{}, k.err};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(kEd25519SignatureSize, '\0');
  std::size_t len = sig.size();
  // As in verification, no digest is named, and the message is signed in one call because Ed25519
  // has no piecewise update here.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.value.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message), message.size()) !=
          1 ||
      len != kEd25519SignatureSize) {
    return {{}, opensslError("ed25519 sign")};
  }
  return {std::move(sig), {}};
}

Result<std::string> ed25519SeedToPem(std::string_view seed) {
  auto k = privateKey(seed);
  if (k.err) return {{}, k.err};
  BioPtr bio(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted, so the PEM text returned is as secret as the seed.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), k.value.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {{}, opensslError("write private key")};
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, which is not zero-terminated, so the text is copied by
  // length while the BIO lives.
  std::string pem(data, static_cast<std::size_t>(n));
  // The memory buffer held the key in the clear; wipe it before it is freed.
  OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return {std::move(pem), {}};
}

Result<std::string> ed25519SeedFromPem(std::string_view pem) {
  // The BIO reads pem in place without copying it, so pem must stay alive until parsing is done.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {{}, opensslError("read private key")};
  PkeyPtr k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!k) return {{}, opensslError("read private key")};
  // A PEM can hold another kind of key, such as RSA, so the type is checked before the raw seed is
  // asked for.
  if (EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519) return {{}, Error::New("private key is not an ed25519 key")};
  std::string seed(kEd25519SeedSize, '\0');
  std::size_t len = seed.size();
  if (EVP_PKEY_get_raw_private_key(k.get(), reinterpret_cast<unsigned char*>(seed.data()), &len) != 1 ||
      len != kEd25519SeedSize) {
    return {{}, opensslError("read private key")};
  }
  return {std::move(seed), {}};
}

}  // namespace vessa
