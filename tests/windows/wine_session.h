// A private Wine installation for one test: its own prefix (the Windows
// drive, registry and user profile) in a temporary directory, headless, torn
// down at the end. Every Windows program of the test runs in it.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "karvona_test.h"
#include "process.h"

namespace karvona::test {

// One value of a registry key as `reg query` lists it.
struct RegistryValue {
    std::string type;  // REG_DWORD, REG_SZ, ...
    std::string data;  // as listed: 0x28 for a DWORD, the text for a string
};

inline bool operator==(const RegistryValue& a, const RegistryValue& b) { return a.type == b.type && a.data == b.data; }
inline std::ostream& operator<<(std::ostream& out, const RegistryValue& v) { return out << v.type << " " << v.data; }

class WineSession {
public:
    // Creates the prefix (wineboot) and the place test files go (work_dir()).
    WineSession();
    // Stops this prefix's wineserver and removes everything.
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // A scratch directory of the test, outside the prefix.
    const std::filesystem::path& work_dir() const { return work_dir_; }

    // Runs a Windows program (or a Wine tool such as reg) in the prefix.
    ProcessResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                      const std::string& debug_channels = "-all") const;

    // Runs it with relay tracing of the listed functions ("user32.MessageBoxA"):
    // every call shows on standard error as "Call user32.MessageBoxA(...)".
    ProcessResult run_tracing(const std::vector<std::string>& args, const std::string& functions,
                              const std::filesystem::path& cwd = {});

    // The values of one registry key (empty when the key does not exist).
    std::map<std::string, RegistryValue> reg_query(const std::string& key) const;
    // Sets one value (type REG_DWORD or REG_SZ); throws when reg fails.
    void reg_add(const std::string& key, const std::string& name, const std::string& type,
                 const std::string& data) const;

    // The Windows path of a file on the Linux side (drive Z: is the root).
    static std::string windows_path(const std::filesystem::path& unix_path);

private:
    ProcessOptions options(const std::filesystem::path& cwd, const std::string& debug_channels) const;

    TempDir root_;
    std::filesystem::path prefix_;
    std::filesystem::path work_dir_;
};

// Splits a text into lines, each without its end ("\n" or "\r\n").
std::vector<std::string> split_lines(const std::string& text);

}  // namespace karvona::test
