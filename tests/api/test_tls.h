#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvanta::testing {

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
  TempDir dir_;
  std::string caFile_;
  X509* serverCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
};

}  // namespace corvanta::testing
