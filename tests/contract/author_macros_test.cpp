// An author may define KARVONA_EXPORT and KARVONA_CALL before including the
// contract headers (author_macros.c, compiled as C with -Werror, and this
// file as C++): the header keeps the author's definitions.
#include <gtest/gtest.h>

#include <string>

#define KARVONA_EXPORT __attribute__((visibility("hidden")))
#define KARVONA_CALL
#include "karvona/controller.h"

#define KARVONA_STRING_OF(x) #x
#define KARVONA_EXPANDED(x) KARVONA_STRING_OF(x)

extern "C" const char* karvona_author_export_macro(void);

TEST(AuthorMacros, PredefinedExportMacroWinsInC) {
    EXPECT_EQ(std::string(karvona_author_export_macro()),
              "__attribute__((visibility(\"default\"))) __attribute__((used))");
}

TEST(AuthorMacros, PredefinedExportMacroWinsInCxx) {
    EXPECT_EQ(std::string(KARVONA_EXPANDED(KARVONA_EXPORT)), "__attribute__((visibility(\"hidden\")))");
    EXPECT_EQ(std::string(KARVONA_EXPANDED(KARVONA_CALL)), "");
}

TEST(AuthorMacros, ContractVersionIsOne) { EXPECT_EQ(KARVONA_CONTRACT_VERSION, 1); }
