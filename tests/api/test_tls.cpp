/*
 * Builds a throwaway certificate authority and a server certificate signed by it, so tests can run
 * real TLS on loopback. The CA certificate goes to a PEM file for clients to trust, while the
 * server certificate and key stay in memory for the HTTPS servers made from them. The CA key is
 * freed once both signatures exist.
 */
#include "test_tls.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace corvanta::testing {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The issuer supplies the key identifier that "keyid" copies; the CA passes itself. Adding stores
// a copy, so the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const char* commonName, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until two days ahead, both relative to now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

}  // namespace

TestPKI::TestPKI(const std::vector<std::string>& hostNames) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  Require(caKey != nullptr, "CA key");
  X509* ca = NewCert(caKey, "Corvanta Test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca, ca, NID_subject_key_identifier, "hash");
  // Signing comes after the extensions because the signature covers them.
  Require(X509_sign(ca, caKey, EVP_sha256()) > 0, "CA signature");

  serverKey_ = EVP_EC_gen("P-256");
  Require(serverKey_ != nullptr, "server key");
  serverCert_ = NewCert(serverKey_, "localhost", 2);
  X509_set_issuer_name(serverCert_, X509_get_subject_name(ca));
  AddExtension(serverCert_, ca, NID_basic_constraints, "critical,CA:FALSE");
  std::string names;
  for (const auto& name : hostNames) names += "DNS:" + name + ",";
  AddExtension(serverCert_, ca, NID_subject_alt_name, (names + "IP:127.0.0.1").c_str());
  AddExtension(serverCert_, ca, NID_ext_key_usage, "serverAuth");
  AddExtension(serverCert_, ca, NID_authority_key_identifier, "keyid");
  Require(X509_sign(serverCert_, caKey, EVP_sha256()) > 0, "server signature");

  caFile_ = dir_.path() + "/ca.pem";
  FILE* f = std::fopen(caFile_.c_str(), "w");
  Require(f != nullptr, "CA file");
  PEM_write_X509(f, ca);
  std::fclose(f);
  X509_free(ca);
  EVP_PKEY_free(caKey);
}

TestPKI::~TestPKI() {
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
}

// Each server presents the same certificate, so one CA file serves them all.
std::unique_ptr<httplib::SSLServer> TestPKI::NewServer() const {
  return std::make_unique<httplib::SSLServer>(serverCert_, serverKey_);
}

}  // namespace corvanta::testing
