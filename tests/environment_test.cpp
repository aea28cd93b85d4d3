/*
 * Checks that ProcessEnvironment reads a variable as it is set at that moment, and that
 * FakeEnvironment keeps its values to itself.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_environment.h"
#include "scoped_environment.h"

TEST(ProcessEnvironmentTest, ReadsTheVariablesAsTheyAreNow) {
  const std::string name = "VRK_ENVIRONMENT_TEST_VALUE";
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nullopt: unset
  };
  const Case cases[] = {
      {"unset", std::nullopt},
      {"a folder", std::string("/some/folder with spaces")},
      {"longer than a first guess of its size", std::string(3000, 'v')},
  };
  for (const Case& c : cases) {
    // Has a name so that it lives until the pass ends; a temporary would be gone before Get runs.
    // The check after the loop needs the variable unset before the test.
    ScopedEnvironment set(name.c_str(), c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(ProcessEnvironment().Get(name), c.value) << c.name;
  }
  EXPECT_EQ(ProcessEnvironment().Get(name), std::nullopt) << "left as it was";
}

TEST(FakeEnvironmentTest, LeavesTheProcessEnvironmentAlone) {
  const std::string name = "VRK_ENVIRONMENT_TEST_FAKE";
  FakeEnvironment fake{{name, "fake"}};
  EXPECT_EQ(fake.Get(name), "fake");
  EXPECT_EQ(ProcessEnvironment().Get(name), std::nullopt);
  fake.Unset(name);
  EXPECT_EQ(fake.Get(name), std::nullopt);
}
