/*
 * Checks the path helpers on short paths built with the platform's own separator, so the same
 * expectations hold on each system. The last test looks at the real folder of the running test
 * program.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path.h"

TEST(PathTest, JoinsWithExactlyOneSeparator) {
  const std::string s(1, PathSeparator());
  EXPECT_EQ(JoinPath(s + "a", "b"), s + "a" + s + "b");
  EXPECT_EQ(JoinPath(s + "a" + s, "b"), s + "a" + s + "b");
  EXPECT_EQ(JoinPath(s, "b"), s + "b");
  // An empty folder counts as the root, so the result is not a relative path.
  EXPECT_EQ(JoinPath("", "b"), s + "b");
}

TEST(PathTest, BaseNameIgnoresOneTrailingSeparator) {
  const std::string s(1, PathSeparator());
  EXPECT_EQ(BaseName(s + "a" + s + "bc"), "bc");
  EXPECT_EQ(BaseName(s + "a" + s + "bc" + s), "bc");
  EXPECT_EQ(BaseName("bc"), "bc");
}

TEST(PathTest, ParentFolderIgnoresTrailingSeparators) {
  const std::string s(1, PathSeparator());
  EXPECT_EQ(ParentFolder(s + "a" + s + "b" + s + "c"), s + "a" + s + "b");
  EXPECT_EQ(ParentFolder(s + "a" + s + "b" + s + s), s + "a");
  // The root keeps its separator, while a bare name has no parent and gives an empty string.
  EXPECT_EQ(ParentFolder(s + "c"), s);
  EXPECT_EQ(ParentFolder("c"), "");
}

TEST(PathTest, ProgramFolderHoldsTheRunningExecutable) {
  std::string folder = ProgramFolder();
  EXPECT_FALSE(EndsWithSeparator(folder));
  // Names are compared by their beginning, which allows for an ending such as .exe.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found = found || entry.path().filename().string().rfind("vrk_engine_tests", 0) == 0;
  EXPECT_TRUE(found) << folder;
}
