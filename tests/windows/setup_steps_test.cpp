// The setup step's own rules: the operating system's display name, the start-up line and the
// main window's background.
#include "windows/setup_steps.h"

#include <gtest/gtest.h>

namespace diver::windows {
namespace {

// An empty optional means the system gave no such value, which differs from an empty string.
struct NameCase {
  std::optional<std::string> product;
  std::optional<std::string> build;
  std::string expected;
};

class WindowsDisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsDisplayName, RenamesWindows10FromBuild22000) {
  EXPECT_EQ(windows_display_name(GetParam().product, GetParam().build), GetParam().expected);
}

// The limit is inclusive: 22000 renames and 21999 does not. The build must be a whole number, with
// a leading plus allowed, so "22000.1" and an empty text leave the name alone. A bare "Windows 10"
// with no edition after it is kept as well, and a missing product gives "windows" whatever the
// build.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDisplayName,
    ::testing::Values(NameCase{"Windows 10 Pro", "22000", "Windows 11 Pro"},
                      NameCase{"Windows 10 Pro", "+22631", "Windows 11 Pro"},
                      NameCase{"Windows 10 Pro", "21999", "Windows 10 Pro"},
                      NameCase{"Windows 10", "22000", "Windows 10"},
                      NameCase{"Windows 10 Pro", "22000.1", "Windows 10 Pro"},
                      NameCase{"Windows 10 Pro", "", "Windows 10 Pro"},
                      NameCase{"Windows 10 Pro", std::nullopt, "Windows 10 Pro"},
                      NameCase{"Debian GNU/Linux 12 (bookworm)", "6.1.0-13-amd64",
                               "Debian GNU/Linux 12 (bookworm)"},
                      NameCase{std::nullopt, "22000", "windows"}));

// The key must match in full, so the NAME line is not taken for PRETTY_NAME. Surrounding quotes
// are removed and escaped ones inside are restored. An empty value counts as missing, so the
// caller can tell that there is no usable name.
TEST(OsRelease, ReadsThePrettyName) {
  EXPECT_EQ(os_release_pretty_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                   "(bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Arch\n"), "Arch");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
  EXPECT_EQ(os_release_pretty_name("NAME=x\n"), std::nullopt);
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"\"\n"), std::nullopt);
}

// The family and architecture in brackets are not arguments; the function supplies them itself.
// The last argument is the webview version.
TEST(StartupLine, NamesVersionSystemFamilyArchitectureAndWebview) {
  EXPECT_EQ(startup_line("0.13.0", "Debian GNU/Linux 12 (bookworm)", "unknown"),
            "[desktop] Diver 0.13.0 starting: Debian GNU/Linux 12 (bookworm) (linux, x86_64), "
            "webview unknown");
}

// The argument is either the dark-theme flag or an error from asking for it. An error gives the
// same white as the light theme. The extra parentheses keep the commas inside the braces from
// splitting the macro's arguments.
TEST(MainBackground, FollowsTheThemeAndFallsBackToLight) {
  EXPECT_EQ(main_background(true), (shell::Rgba{10, 10, 10, 255}));
  EXPECT_EQ(main_background(false), (shell::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(main_background(std::unexpected(std::string("no theme"))),
            (shell::Rgba{255, 255, 255, 255}));
}

}  // namespace
}  // namespace diver::windows
