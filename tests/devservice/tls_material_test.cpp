#include "tls_material.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "service_fixture.h"

namespace corvanta::devservice::testing {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Snapshot {
  std::string caCert, caKey, serverCert, serverKey;
  explicit Snapshot(const TLSFiles& f)
      : caCert(Read(f.caCert)), caKey(Read(f.caKey)), serverCert(Read(f.serverCert)), serverKey(Read(f.serverKey)) {}
};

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
  EVP_PKEY* caKey = X509_get0_pubkey(ca);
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
    EXPECT_EQ(after.caCert == before.caCert, c.caKept);
    EXPECT_EQ(after.caKey == before.caKey, c.caKept);
    EXPECT_EQ(after.serverCert == before.serverCert, c.serverKept);
    ExpectServerCertFitsCA(*second);
  }
}

}  // namespace
}  // namespace corvanta::devservice::testing
