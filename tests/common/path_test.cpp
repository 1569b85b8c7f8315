/*
 * Checks path cleaning and joining as pure text operations, with no file system involved.
 */
#include "common/path.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(PathTest, CleanTable) {
  // In "a/../.." the first ".." cancels a and the second stays. Above the root there is nothing,
  // so "/../a" is "/a".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"./", "."},
      {"/home/u/Library/Application Support/Corvanta/", "/home/u/Library/Application Support/Corvanta"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(PathTest, JoinSkipsEmptyElements) {
  EXPECT_EQ(JoinPath({"", "Library", "Application Support", "Corvanta"}), "Library/Application Support/Corvanta");
  EXPECT_EQ(JoinPath({"/home/u/", "Library"}), "/home/u/Library");
  EXPECT_EQ(JoinPath({"", "corvanta.db"}), "corvanta.db");
  // Nothing to join gives an empty string, not ".".
  EXPECT_EQ(JoinPath({"", ""}), "");
}

}  // namespace
}  // namespace corvanta
