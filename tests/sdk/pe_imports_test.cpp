// The loader reads a DLL's import table itself, to name the DLL that is
// missing when Windows refuses to load a plug-in. The fixtures are built by
// the MinGW-w64 compiler (tests/sdk/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "karvona_test.h"
#include "pe_imports.h"

namespace fs = std::filesystem;
using karvona::loader::detail::joined_names;
using karvona::loader::detail::pe_imported_dlls;
using karvona::test::read_file;
using karvona::test::TempDir;
using karvona::test::write_file;

namespace {
const fs::path kFixtures = KARVONA_MINGW_FIXTURE_DIR;

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Assembles four bytes in little-endian order, the order PE headers use on disk. The cast to
// unsigned char keeps a byte such as 0xf0 from being sign-extended and filling the higher bytes
// with ones. Nothing checks the length, so at + 3 must lie inside bytes.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
}  // namespace

TEST(PeImports, NamesTheCxxRuntimeOfADllLinkedWithoutStatic) {
    const auto names = pe_imported_dlls(kFixtures / "cxx_runtime.dll");
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(has(*names, "libstdc++-6.dll")) << joined_names(*names);
    EXPECT_TRUE(has(*names, "KERNEL32.dll")) << joined_names(*names);
    EXPECT_TRUE(has(*names, "msvcrt.dll")) << joined_names(*names);
}

TEST(PeImports, ASelfContainedDllImportsOnlySystemDlls) {
    const auto names = pe_imported_dlls(kFixtures / "stdcall.dll");
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(has(*names, "KERNEL32.dll")) << joined_names(*names);
    // rfind with position 0 can match only at the very start, so npos means the name does not
    // begin with "lib", as libstdc++-6.dll would.
    for (const std::string& name : *names) EXPECT_EQ(name.rfind("lib", 0), std::string::npos) << name;
}

TEST(PeImports, FilesThatAreNoPeImageGiveNothing) {
    TempDir dir;
    write_file(dir.path() / "empty.dll", "");
    // Starts with the right signature but is 19 bytes long, so it ends before offset 0x3c, where
    // the position of the PE header is stored.
    write_file(dir.path() / "text.dll", "MZ but nothing more");
    EXPECT_FALSE(pe_imported_dlls(dir.path() / "empty.dll").has_value());
    EXPECT_FALSE(pe_imported_dlls(dir.path() / "text.dll").has_value());
    EXPECT_FALSE(pe_imported_dlls(dir.path() / "missing.dll").has_value());
    EXPECT_FALSE(pe_imported_dlls(karvona::test::plugin_file("ferrow")).has_value());  // an ELF library
}

// Every truncation of a real DLL is read within its bytes: no list, or the
// full one once the import table is inside.
TEST(PeImports, TruncatedImagesAreReadWithinTheirBytes) {
    const std::string whole = read_file(kFixtures / "cxx_runtime.dll");
    const auto full = pe_imported_dlls(kFixtures / "cxx_runtime.dll");
    ASSERT_TRUE(full.has_value());
    TempDir dir;
    const fs::path cut = dir.path() / "cut.dll";
    // An odd stride moves the cuts through differing alignments (0, 97, 194), so headers, tables
    // and names get split in the middle, without writing one file per byte.
    for (std::size_t length = 0; length < whole.size(); length += 97) {
        write_file(cut, whole.substr(0, length));
        const auto names = pe_imported_dlls(cut);
        // No list is an accepted result for a cut file; a list with some names lost is not.
        if (names) {
            EXPECT_EQ(*names, *full) << "cut at " << length;
        }
    }
}

TEST(PeImports, AnImportTableOutsideTheFileGivesNothing) {
    std::string bytes = read_file(kFixtures / "cxx_runtime.dll");
    // The DOS header keeps the file offset of the PE signature at 0x3c.
    const std::size_t pe = u32_at(bytes, 0x3c);
    // Skips the 4-byte signature, the 20-byte COFF header, the 96 bytes of PE32 optional header
    // ahead of the data directories, and the 8-byte export entry: pe + 128 in all. A 64-bit image
    // has a longer optional header, so this sum holds for 32-bit fixtures.
    const std::size_t import_rva = pe + 4 + 20 + 96 + 8;  // PE32 data directory 1
    // Turns the table's address into 0xf0f0f0f0, far past the end of the file, and leaves the size
    // field after it alone.
    for (int i = 0; i < 4; ++i) bytes[import_rva + i] = static_cast<char>(0xf0);
    TempDir dir;
    write_file(dir.path() / "bad.dll", bytes);
    EXPECT_FALSE(pe_imported_dlls(dir.path() / "bad.dll").has_value());
}

TEST(PeImports, NamesJoinAsASentence) {
    EXPECT_EQ(joined_names({}), "");
    EXPECT_EQ(joined_names({"a.dll"}), "a.dll");
    EXPECT_EQ(joined_names({"a.dll", "b.dll"}), "a.dll and b.dll");
    EXPECT_EQ(joined_names({"a.dll", "b.dll", "c.dll"}), "a.dll, b.dll and c.dll");
}
