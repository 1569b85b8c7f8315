/*
 * Checks which TLS files EnsureTLSMaterial creates in a state folder, and which of them a later
 * call on the same folder keeps or replaces. The usual path is to call it once, copy the files'
 * bytes, damage something, call it again and compare. The results are also loaded with OpenSSL and
 * checked by signature, name and chain, as a client would do. Certificates made by hand, some
 * signed with the generated CA key, probe what that CA can vouch for. Each test works in its own
 * temporary folder, so they can run in any order.
 */
#include "tls_material.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "service_fixture.h"

namespace corvanta::devservice::testing {
namespace {

// A missing file reads as an empty string, so it compares as different from any file with content.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Holds copies of the bytes, not paths, so a snapshot keeps the old state after the files change.
// It has to be taken before the step whose effect is measured.
struct Snapshot {
  std::string caCert, caKey, serverCert, serverKey;
  explicit Snapshot(const TLSFiles& f)
      : caCert(Read(f.caCert)), caKey(Read(f.caKey)), serverCert(Read(f.serverCert)), serverKey(Read(f.serverKey)) {}
};

// The caller owns the result and must free it. It is null both when the file cannot be opened and
// when it holds no readable PEM certificate.
X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// The server certificate is what a client checks: issued by the CA, for the loopback names.
void ExpectServerCertFitsCA(const TLSFiles& files) {
  X509* ca = LoadCert(files.caCert);
  X509* server = LoadCert(files.serverCert);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(server, nullptr);
  // This key is borrowed from the CA certificate: it must not be freed, and it is valid only until
  // that certificate is.
  EVP_PKEY* caKey = X509_get0_pubkey(ca);
  // This checks the signature alone, not dates or names, which is why the address, host name and
  // CA flag are checked separately.
  EXPECT_EQ(X509_verify(server, caKey), 1);
  EXPECT_EQ(X509_check_ip_asc(server, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(server, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(ca), 1);
  EXPECT_EQ(X509_check_ca(server), 0);
  X509_free(ca);
  X509_free(server);
}

TEST(TLSMaterialTest, FirstRunMakesPrivateKeysAndACertificateForLoopback) {
  TempStateDir state;
  auto files = EnsureTLSMaterial(state.path());
  ASSERT_TRUE(files) << files.error().message();
  ExpectServerCertFitsCA(*files);
  struct stat st {};
  for (const std::string& key : {files->caKey, files->serverKey}) {
    ASSERT_EQ(::stat(key.c_str(), &st), 0) << key;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  ASSERT_EQ(::stat(state.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// One flag covers both CA files, as they are kept or replaced together. A replaced CA always comes
// with a replaced server certificate in the table, because the old one was signed by the CA that
// is gone.
struct DamageCase {
  const char* name;
  std::function<void(const TLSFiles&)> damage;
  bool caKept;
  bool serverKept;
};

TEST(TLSMaterialTest, LaterRunsKeepWhatIsSoundAndReplaceOnlyWhatIsNot) {
  const DamageCase cases[] = {
      {"nothing wrong", [](const TLSFiles&) {}, true, true},
      {"server certificate gone", [](const TLSFiles& f) { std::remove(f.serverCert.c_str()); }, true, false},
      {"server key garbled", [](const TLSFiles& f) { Write(f.serverKey, "not a key"); }, true, false},
      {"server key of another pair", [](const TLSFiles& f) { Write(f.serverKey, Read(f.caKey)); }, true, false},
      {"server certificate signed by another CA",
       [](const TLSFiles& f) {
         // The foreign certificate and key are intact and match each other, so checking them as a
         // pair finds nothing wrong. Only comparing the certificate with this folder's CA shows
         // the problem. The bytes are copied before the other folder is removed at the end of the
         // lambda.
         TempStateDir other;
         auto foreign = EnsureTLSMaterial(other.path());
         ASSERT_TRUE(foreign);
         Write(f.serverCert, Read(foreign->serverCert));
         Write(f.serverKey, Read(foreign->serverKey));
       },
       true, false},
      {"CA key gone", [](const TLSFiles& f) { std::remove(f.caKey.c_str()); }, false, false},
      {"CA certificate garbled", [](const TLSFiles& f) { Write(f.caCert, "-----BEGIN CERTIFICATE-----\nxx\n"); }, false,
       false},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempStateDir state;
    auto first = EnsureTLSMaterial(state.path());
    ASSERT_TRUE(first) << first.error().message();
    const Snapshot before(*first);
    c.damage(*first);

    auto second = EnsureTLSMaterial(state.path());
    ASSERT_TRUE(second) << second.error().message();
    const Snapshot after(*second);
    // Both directions are tested: a kept file must be identical byte for byte, and a replaced one
    // must differ.
    EXPECT_EQ(after.caCert == before.caCert, c.caKept);
    EXPECT_EQ(after.caKey == before.caKey, c.caKept);
    EXPECT_EQ(after.serverCert == before.serverCert, c.serverKept);
    // Whatever was kept or replaced, the files must work together afterwards.
    ExpectServerCertFitsCA(*second);
  }
}

struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

PKeyPtr LoadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  PKeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// A certificate for a new key, signed by `issuerKey` under `issuer`'s name (self-signed when
// `issuer` is null), with the given extensions.
X509Ptr MakeCert(const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 const std::vector<std::pair<int, std::string>>& extensions, PKeyPtr* keyOut = nullptr) {
  PKeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  // Validity starts an hour ago and lasts a year, so the present moment lies well inside it and
  // dates cannot cause a verification failure.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // The subject has to be set before this line, since a self-signed certificate copies its own
  // subject as issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer != nullptr ? issuer : cert.get()));
  X509_set_pubkey(cert.get(), key.get());
  for (const auto& [nid, value] : extensions) {
    X509V3_CTX ctx;
    // Some extension values are computed from the certificate, such as the "hash" key identifier,
    // which needs the public key. That key must therefore be in place before this loop.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    EXPECT_NE(ext, nullptr) << value;
    // The certificate takes a copy, so the extension made here still has to be freed.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields above; a later change would
  // invalidate it.
  EXPECT_GT(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key.get(), EVP_sha256()), 0);
  // The key is moved out only after signing, which may have used it. Without a receiver it is
  // freed on return, while the certificate keeps its public half.
  if (keyOut != nullptr) *keyOut = std::move(key);
  return cert;
}

// X509_V_OK, or why `leaf` does not verify with `ca` as the only trusted certificate.
int Verify(X509* ca, X509* leaf) {
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference, so the caller still owns the CA and can use it for further
  // checks.
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediate certificates are passed, so the leaf must be issued directly by the trusted
  // CA.
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  // The error is read before the context that holds it is freed.
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return result;
}

// Trusting the CA vouches for the service's loopback names and nothing else: a certificate the
// CA signs for any other name fails verification, while its own certificate still verifies.
TEST(TLSMaterialTest, CAVouchesForTheLoopbackNamesOnly) {
  TempStateDir state;
  auto files = EnsureTLSMaterial(state.path());
  ASSERT_TRUE(files) << files.error().message();
  X509Ptr ca(LoadCert(files->caCert));
  X509Ptr server(LoadCert(files->serverCert));
  PKeyPtr caKey = LoadKey(files->caKey);
  ASSERT_TRUE(ca && server && caKey);
  EXPECT_EQ(Verify(ca.get(), server.get()), X509_V_OK);

  struct Case {
    const char* commonName;
    const char* altNames;  // null: no subjectAltName at all
    int want;
  };
  // Every leaf is correctly signed by the real CA, so its name is what decides. One name outside
  // the limits spoils the whole certificate, even next to localhost. Starting with "localhost" is
  // not enough, and the IPv6 loopback address is not covered.
  const Case cases[] = {
      {"localhost", "DNS:localhost,IP:127.0.0.1", X509_V_OK},  // what the CA is for
      {"example.com", "DNS:example.com", X509_V_ERR_PERMITTED_VIOLATION},
      {"localhost", "DNS:localhost,DNS:bank.example", X509_V_ERR_PERMITTED_VIOLATION},
      {"localhost.example.com", "DNS:localhost.example.com", X509_V_ERR_PERMITTED_VIOLATION},
      {"router", "IP:192.168.1.1", X509_V_ERR_PERMITTED_VIOLATION},
      {"v6 loopback", "IP:::1", X509_V_ERR_PERMITTED_VIOLATION},
      {"example.com", nullptr, X509_V_ERR_PERMITTED_VIOLATION},  // the name in the subject alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altNames != nullptr ? c.altNames : c.commonName);
    // The leaf is marked for server use, so it passes the purpose check in Verify and a refusal
    // comes from the names.
    std::vector<std::pair<int, std::string>> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                           {NID_ext_key_usage, "serverAuth"}};
    if (c.altNames != nullptr) extensions.emplace_back(NID_subject_alt_name, c.altNames);
    X509Ptr leaf = MakeCert(c.commonName, ca.get(), caKey.get(), extensions);
    EXPECT_EQ(Verify(ca.get(), leaf.get()), c.want) << X509_verify_cert_error_string(Verify(ca.get(), leaf.get()));
  }
}

// A state folder from before the CA was constrained holds a CA that could vouch for any site:
// it is replaced, with a new server certificate under the new CA.
TEST(TLSMaterialTest, UnconstrainedCAFromAnEarlierVersionIsReplaced) {
  TempStateDir state;
  auto first = EnsureTLSMaterial(state.path());
  ASSERT_TRUE(first) << first.error().message();
  PKeyPtr oldKey;
  // This CA is self-signed, within its dates, marked as a CA and stored with its matching key.
  // What it lacks is the name constraints extension, and that alone must lead to its replacement.
  X509Ptr oldCA = MakeCert("Corvanta Dev Service Local CA", nullptr, nullptr,
                           {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"}},
                           &oldKey);
  {
    FILE* f = std::fopen(first->caCert.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, oldCA.get());
    // Each file is closed before the next call reads it, since buffered data might otherwise not
    // be on disk yet.
    std::fclose(f);
    f = std::fopen(first->caKey.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PrivateKey(f, oldKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  // Taken after the swap, so the comparison below is with the unconstrained pair and not with the
  // files of the first call.
  const Snapshot unconstrained(*first);

  auto second = EnsureTLSMaterial(state.path());
  ASSERT_TRUE(second) << second.error().message();
  const Snapshot after(*second);
  EXPECT_NE(after.caCert, unconstrained.caCert);
  EXPECT_NE(after.caKey, unconstrained.caKey);
  X509Ptr ca(LoadCert(second->caCert));
  ASSERT_TRUE(ca);
  // The lookup returns a position counted from 0, or a negative value when the extension is
  // absent, so 0 already means that it is present.
  EXPECT_GE(X509_get_ext_by_NID(ca.get(), NID_name_constraints, -1), 0);
  ExpectServerCertFitsCA(*second);
}

}  // namespace
}  // namespace corvanta::devservice::testing
