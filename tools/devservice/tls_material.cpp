/*
 * Keeps a local CA and a server certificate signed by it in the state folder. EnsureTLSMaterial
 * loads each pair, tests it, and generates and writes a new one when the test fails. The CA is
 * settled first because its key both checks and signs the server certificate. The helpers below
 * hold OpenSSL objects in owning pointers, and report failures either as a null pointer, when
 * reading, or as an error built from OpenSSL's queue.
 */
#include "tls_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "common/path.h"
#include "state_files.h"

namespace corvanta::devservice {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every return path, including the early
// error returns.
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BIOFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BNFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using BIOPtr = std::unique_ptr<BIO, BIOFree>;

constexpr int kCAValidDays = 3650;
// The CA may vouch for the service's loopback names and nothing else, so trusting it (as the
// demo asks) cannot let it, or anyone holding its key, stand in for another site.
constexpr const char* kCANameConstraints = "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost";
constexpr int kServerValidDays = 825;
// This is 2,592,000 seconds. A certificate is replaced while it still has up to 30 days left, so a
// server certificate made for 825 days lasts about 795 before a start renews it.
constexpr long kRenewMarginSeconds = 30L * 24 * 3600;

Error CryptoError(std::string_view what) {
  std::string message(what);
  // Takes the earliest queued error as the detail. The rest of the queue is cleared below so that
  // leftovers do not turn up in the message of a later, unrelated failure.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    message += ": ";
    message += buf;
  }
  ERR_clear_error();
  return Error(std::move(message), ErrorDomain::kCrypto);
}

// The BIO reads straight from the string's memory without copying it, so `bytes` must outlive the
// result.
BIOPtr MemoryBIO(const std::string& bytes) {
  return BIOPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Null stands for a file that cannot be read or parsed. The soundness checks accept null and
// answer false, which leads to a new certificate.
X509Ptr ReadCert(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) return nullptr;
  BIOPtr bio = MemoryBIO(*bytes);
  if (!bio) return nullptr;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return cert;
}

PKeyPtr ReadKey(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) return nullptr;
  BIOPtr bio = MemoryBIO(*bytes);
  if (!bio) return nullptr;
  PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in OpenSSL's error queue; here failure is an ordinary outcome,
  // so they are discarded.
  ERR_clear_error();
  return key;
}

// Usable now and for the renewal margin to come.
bool WithinValidity(const X509* cert) {
  std::time_t renewBy = std::time(nullptr) + kRenewMarginSeconds;
  // Both comparisons return 0 for a time they cannot interpret, and the strict signs make that
  // count as not valid. A certificate with 20 days left also fails, because its end lies before
  // renewBy.
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &renewBy) > 0;
}

// The CA carries exactly the name constraints we give it, marked critical.
bool ConstrainedToLoopback(const X509* cert) {
  const int at = X509_get_ext_by_NID(cert, NID_name_constraints, -1);
  if (at < 0) return false;
  X509_EXTENSION* have = X509_get_ext(cert, at);
  // Builds the extension afresh from the same text used when making a CA and compares the encoded
  // bytes. Changing kCANameConstraints therefore makes existing CAs fail this test and be
  // replaced, which users who trust the old one will notice.
  X509_EXTENSION* want = X509V3_EXT_conf_nid(nullptr, nullptr, NID_name_constraints, kCANameConstraints);
  const bool same = have != nullptr && want != nullptr && X509_EXTENSION_get_critical(have) == 1 &&
                    ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(have), X509_EXTENSION_get_data(want)) == 0;
  // Only `want` is freed: it was created here, while `have` still belongs to the certificate.
  // Freeing null is harmless.
  X509_EXTENSION_free(want);
  ERR_clear_error();
  return same;
}

bool SoundCA(const X509* cert, EVP_PKEY* key) {
  // The null tests must come first, as the later calls use both objects. X509_check_ca has other
  // nonzero results for weaker kinds of CA evidence; only 1, a version 3 certificate marked as a
  // CA, is accepted.
  return cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1 &&
         X509_check_ca(const_cast<X509*>(cert)) == 1 && ConstrainedToLoopback(cert) && WithinValidity(cert);
}

// Verifying against caKey ties the certificate to the current CA, so one signed by an earlier CA
// fails even if its names and dates are fine.
bool SoundServer(X509* cert, EVP_PKEY* key, EVP_PKEY* caKey) {
  const bool sound = cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1 &&
                     X509_verify(cert, caKey) == 1 && X509_check_ip_asc(cert, "127.0.0.1", 0) == 1 &&
                     X509_check_host(cert, "localhost", 0, 0, nullptr) == 1 && WithinValidity(cert);
  ERR_clear_error();
  return sound;
}

Result<PKeyPtr> NewKey() {
  PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return Fail(CryptoError("generate EC key"));
  return key;
}

Status AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that some values are computed from: "hash" reads the
  // subject's public key, and "keyid:always" reads the issuer's key identifier. The public key
  // must therefore be set before this is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return Fail(CryptoError(std::string("make extension ") + OBJ_nid2sn(nid)));
  const int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so this one is freed whether or not the call succeeded.
  X509_EXTENSION_free(ext);
  if (ok != 1) return Fail(CryptoError("add extension"));
  return {};
}

// A certificate for `key` with the given common name, signed by `issuerKey`; `issuer` null
// means self-signed.
Result<X509Ptr> NewCert(EVP_PKEY* key, const char* commonName, int days, X509* issuer, EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return Fail(CryptoError("new certificate"));

  // At most 127 random bits fit in 16 bytes with the sign bit clear, which keeps the serial
  // positive.
  std::unique_ptr<BIGNUM, BNFree> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Fail(CryptoError("certificate serial"));
  }
  // Backdated an hour so a clock a little behind does not reject a fresh certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) == nullptr) {
    return Fail(CryptoError("certificate validity"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Corvanta Dev Service"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1) {
    return Fail(CryptoError("certificate name"));
  }
  // A self-signed certificate is its own signer. Its subject name has to be complete by now,
  // because it is copied as the issuer name next.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
    return Fail(CryptoError("certificate issuer"));
  }

  // pathlen:0 lets the CA sign end certificates but no further CAs. The server certificate gets
  // the opposite role: not a CA, limited to server authentication, and valid for the two loopback
  // names.
  if (issuer == nullptr) {
    for (auto [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
          std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}, std::pair{NID_name_constraints, kCANameConstraints},
          std::pair{NID_subject_key_identifier, "hash"}}) {
      if (auto s = AddExtension(cert.get(), signer, nid, value); !s) return Fail(s.error());
    }
  } else {
    for (auto [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
          std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
          std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
          std::pair{NID_subject_key_identifier, "hash"}, std::pair{NID_authority_key_identifier, "keyid:always"}}) {
      if (auto s = AddExtension(cert.get(), signer, nid, value); !s) return Fail(s.error());
    }
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; changing one of them afterwards would invalidate it.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return Fail(CryptoError("sign certificate"));
  return cert;
}

Result<std::string> CertPEM(X509* cert) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Fail(CryptoError("encode certificate"));
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the bytes are copied into a string before the
  // BIO is freed on return.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

Result<std::string> KeyPEM(EVP_PKEY* key) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(CryptoError("encode private key"));
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The key goes first: a certificate on disk without its key would be useless.
Status WritePair(const std::string& certPath, X509* cert, const std::string& keyPath, EVP_PKEY* key) {
  auto keyPEM = KeyPEM(key);
  if (!keyPEM) return Fail(keyPEM.error());
  // Both halves are encoded before either is written, so an encoding failure leaves the files on
  // disk untouched.
  auto certPEM = CertPEM(cert);
  if (!certPEM) return Fail(certPEM.error());
  // If the run ends between the two writes, a new key sits beside an old certificate. The next
  // start finds that they do not match and makes the pair again.
  if (auto s = WriteFileAtomically(keyPath, *keyPEM, 0600); !s) return s;
  return WriteFileAtomically(certPath, *certPEM, 0644);
}

}  // namespace

TLSFiles TLSFilesIn(const std::string& stateDir) {
  return TLSFiles{
      .caCert = JoinPath({stateDir, "ca.pem"}),
      .caKey = JoinPath({stateDir, "ca-key.pem"}),
      .serverCert = JoinPath({stateDir, "server.pem"}),
      .serverKey = JoinPath({stateDir, "server-key.pem"}),
  };
}

Result<TLSFiles> EnsureTLSMaterial(const std::string& stateDir) {
  if (auto s = EnsurePrivateDir(stateDir); !s) return Fail(s.error());
  TLSFiles files = TLSFilesIn(stateDir);

  X509Ptr caCert = ReadCert(files.caCert);
  PKeyPtr caKey = ReadKey(files.caKey);
  bool newCA = false;
  if (!SoundCA(caCert.get(), caKey.get())) {
    auto key = NewKey();
    if (!key) return Fail(key.error());
    // Passing no issuer and the same key twice makes the certificate self-signed.
    auto cert = NewCert(key->get(), "Corvanta Dev Service Local CA", kCAValidDays, nullptr, key->get());
    if (!cert) return Fail(cert.error());
    // The new pair replaces the loaded one in memory as well, since the server step below checks
    // and signs with these variables.
    caKey = std::move(*key);
    caCert = std::move(*cert);
    if (auto s = WritePair(files.caCert, caCert.get(), files.caKey, caKey.get()); !s) return Fail(s.error());
    newCA = true;
  }

  // After a CA change the old server files are not even read. The null pointers fail SoundServer,
  // which forces a new server pair under the new CA.
  X509Ptr serverCert = newCA ? nullptr : ReadCert(files.serverCert);
  PKeyPtr serverKey = newCA ? nullptr : ReadKey(files.serverKey);
  if (!SoundServer(serverCert.get(), serverKey.get(), caKey.get())) {
    auto key = NewKey();
    if (!key) return Fail(key.error());
    auto cert = NewCert(key->get(), "localhost", kServerValidDays, caCert.get(), caKey.get());
    if (!cert) return Fail(cert.error());
    if (auto s = WritePair(files.serverCert, cert->get(), files.serverKey, key->get()); !s) return Fail(s.error());
  }
  return files;
}

}  // namespace corvanta::devservice
