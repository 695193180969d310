// Tests never use the real configuration folders: CTest gives every test
// both folder variables, pointing into the build folder; a GUI test (two
// labels) as well as any other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(GuiTestEnvironment, BothConfigurationFoldersPointIntoTheBuildFolder) {
  for (const char* name : {"ORVANE_COMMON_DATA_DIR", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name << " is not set (run the test through ctest)";
    EXPECT_EQ(std::string(value).rfind(std::string(ORVANE_BINARY_DIR) + "/test-config/", 0), 0u) << name << "=" << value;
  }
}

}  // namespace
