// A DLL that Windows cannot load because a DLL it imports is missing: the
// Windows host names that DLL, instead of only "Module not found". The
// fixture (tests/sdk) is built with the C++ runtime left as libstdc++-6.dll,
// which a Windows machine does not have.
#include <gtest/gtest.h>

#include "race_runs.h"

namespace karvona::test {
namespace {

TEST(WineLoadError, NamesTheMissingImportedDll) {
    WineSession wine;
    const std::filesystem::path dll = std::filesystem::path(KARVONA_MINGW_FIXTURE_DIR) / "cxx_runtime.dll";
    const RaceRun run = race_wine(wine, {WineSession::windows_path(dll)}, wine.work_dir() / "race");
    ASSERT_EQ(run.cars.count("cxx_runtime"), 1u) << run.process.out << run.process.err;
    const CarRun& car = run.cars.at("cxx_runtime");
    EXPECT_FALSE(car.finished);
    EXPECT_NE(car.error.find("cannot load"), std::string::npos) << car.error;
    EXPECT_NE(car.error.find("it imports libstdc++-6.dll, which is not found"), std::string::npos) << car.error;
    EXPECT_NE(run.process.exit_code, 0);
}

}  // namespace
}  // namespace karvona::test
