/*
 * Tests check_version_and_prepare_toasts with the Windows major version supplied as a function.
 * Version 10 yields a template. An unreadable version yields an error and the program goes on. Any
 * other number ends the process with status 1 and a FATAL line.
 */
#include "trellivo/notify/version_check.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace trellivo {
namespace {

// Fatal lines go to standard error here, where the death test reads them.
Line_writer stderr_writer{[](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); },
                          [] { return std::chrono::system_clock::now(); }};
// All three tests share this logger, which writes to standard error.
Logger log{stderr_writer};

TEST(Version_check, WindowsTenGetsTheTemplate) {
  EXPECT_TRUE(check_version_and_prepare_toasts([] { return 10u; }, log).has_value());
}

TEST(Version_check, AnUnreadableVersionGivesNoTemplateAndTheProgramGoesOn) {
  const auto prepared = check_version_and_prepare_toasts(
      []() -> std::expected<std::uint32_t, Error> { return std::unexpected(Error("registry: not found")); }, log);
  EXPECT_FALSE(prepared.has_value());
}

TEST(Version_checkDeathTest, AnyOtherVersionIsFatal) {
  // 0 counts as an unsupported version, not as an unreadable one.
  for (const std::uint32_t major : {6u, 11u, 0u}) {
    SCOPED_TRACE(major);
    // The brackets are escaped so that "[FATAL]" matches literally in the regular expression.
    EXPECT_EXIT(check_version_and_prepare_toasts([major] { return major; }, log), ::testing::ExitedWithCode(1),
                "\\[FATAL\\] Unsupported Windows version");
  }
}

}  // namespace
}  // namespace trellivo
