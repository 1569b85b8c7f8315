// The buffer that carries the password from the sign-in form to the worker wipes its bytes
// when it is cleared, moved from or destroyed, so the password does not outlive the attempt in
// memory this program frees.
#include "app/secret_string.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>

namespace corvanta::app {
namespace {

bool AllZero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == '\0'; });
}

// Short passwords live inside the object, long ones on the heap: both must be wiped.
const QString kPasswords[] = {QStringLiteral("short pw"),
                              QStringLiteral("a much longer password, 密码, well past SSO")};

TEST(SecretStringTest, ClearWipesTheBytes) {
  for (const QString& password : kPasswords) {
    SecretString s(password);
    ASSERT_EQ(s.view(), password.toStdString());
    const char* bytes = s.view().data();
    const std::size_t size = s.view().size();
    s.Clear();
    EXPECT_TRUE(s.view().empty());
    // The buffer still belongs to the string (clearing keeps its capacity).
    EXPECT_TRUE(AllZero(bytes, size)) << password.toStdString();
  }
}

TEST(SecretStringTest, MovingWipesTheSource) {
  for (const QString& password : kPasswords) {
    SecretString from(password);
    const char* bytes = from.view().data();
    const std::size_t size = from.view().size();
    SecretString to(std::move(from));
    EXPECT_EQ(to.view(), password.toStdString());
    EXPECT_TRUE(from.view().empty());  // NOLINT(bugprone-use-after-move): what is left behind is the point
    EXPECT_TRUE(AllZero(bytes, size));

    // Move assignment wipes its source too.
    const char* toBytes = to.view().data();
    SecretString again(QStringLiteral("placeholder"));
    again = std::move(to);
    EXPECT_EQ(again.view(), password.toStdString());
    EXPECT_TRUE(to.view().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(AllZero(toBytes, size));
  }
}

TEST(SecretStringTest, DestructionWipesAShortPasswordKeptInsideTheObject) {
  alignas(SecretString) unsigned char storage[sizeof(SecretString)];
  auto* s = new (storage) SecretString(kPasswords[0]);
  ASSERT_EQ(s->view().size(), kPasswords[0].size());
  s->~SecretString();
  const std::string password = kPasswords[0].toStdString();
  const std::string raw(reinterpret_cast<const char*>(storage), sizeof storage);
  EXPECT_EQ(raw.find(password), std::string::npos) << "the object's own bytes still hold the password";
}

}  // namespace
}  // namespace corvanta::app
