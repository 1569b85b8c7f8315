#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace corvanta::api::testing {

// A private CA made for the test, a server certificate it signed for 127.0.0.1 and the given
// host names, and the CA certificate as a PEM file for SSL_CERT_FILE. Removed with the object.
class TestPKI {
 public:
  explicit TestPKI(const std::vector<std::string>& hostNames = {"localhost"});
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  [[nodiscard]] const std::string& caFile() const { return caFile_; }
  // A fresh HTTPS server presenting the server certificate.
  [[nodiscard]] std::unique_ptr<httplib::SSLServer> NewServer() const;

 private:
  std::string dir_;
  std::string caFile_;
  X509* serverCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
};

// Sets an environment variable for the life of the object, then puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace corvanta::api::testing
