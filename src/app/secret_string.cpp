/*
 * Keeps text as UTF-8 bytes and routes destruction and both moves through Clear, which overwrites
 * the bytes before dropping them.
 */
#include "app/secret_string.h"

#include <openssl/crypto.h>

#include <QByteArray>
#include <QString>

namespace corvanta::app {

SecretString::SecretString(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  value_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
}

SecretString::~SecretString() { Clear(); }

SecretString::SecretString(SecretString&& other) noexcept {
  // Copy then wipe rather than steal: a short string lives inside the object itself.
  value_.assign(other.value_);
  other.Clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  // Without this check a self-move would wipe the value before copying it.
  if (this != &other) {
    Clear();
    value_.assign(other.value_);
    other.Clear();
  }
  return *this;
}

void SecretString::Clear() {
  // Must come before clear(), which sets the size to 0 and would leave nothing to wipe.
  OPENSSL_cleanse(value_.data(), value_.size());
  value_.clear();
}

}  // namespace corvanta::app
