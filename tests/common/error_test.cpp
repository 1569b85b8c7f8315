/*
 * Checks that wrapped errors chain their messages from the outside in and that the innermost cause
 * still decides the domain.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace corvanta {
namespace {

TEST(ErrorTest, WrapReadsContextColonCauseAndKeepsTheCause) {
  const Error root = Error::FromErrno(ENOENT);
  const Error mid = Error::Wrap("failed to read config", root);
  const Error top = Error::Wrap("outer", mid);
  EXPECT_EQ(top.message(), "outer: failed to read config: " + root.message());
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), mid.message());
  EXPECT_EQ(top.root().domain(), ErrorDomain::kErrno);
  // ENOENT sits two wraps down, so a look at the direct cause alone would miss it.
  EXPECT_TRUE(top.IsNotFound());
  EXPECT_FALSE(Error("plain").IsNotFound());
  EXPECT_EQ(Error("plain").cause(), nullptr);
}

}  // namespace
}  // namespace corvanta
