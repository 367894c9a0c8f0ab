// The plan codec's tests as the Windows build compiles them, run under Wine:
// the Windows car's process reads its plan from these bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "wine_session.h"

#if !defined(KARVONA_WINDOWS_FAULT_DIR)
#error "the cross build's test programs must be defined"
#endif

namespace karvona::test {
namespace {

TEST(WinePlanCodec, ThePlanSurvivesTheTripOnWindows) {
    const WineSession wine;
    const std::filesystem::path program = std::filesystem::path(KARVONA_WINDOWS_FAULT_DIR) / "plan_codec_test.exe";
    const ProcessResult r = wine.run({WineSession::windows_path(program)});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace karvona::test
