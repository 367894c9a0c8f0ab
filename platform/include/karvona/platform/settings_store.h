// Per-user settings of a plug-in, as named values grouped in sections.
//
// Windows: the per-user registry, key
// HKEY_CURRENT_USER\Software\<organisation>\<profile>\<section>; integers
// are DWORD values, texts string values. Every write takes effect at once;
// save() has nothing left to do.
//
// Elsewhere: the INI file <config>/<organisation>/<profile>.ini, where <config>
// is $XDG_CONFIG_HOME when it is set to an absolute path and ~/.config
// otherwise. One [section] per section, key=value lines, integers in decimal,
// texts as they are. Writes change the file's text in memory, line by line, so
// that every other entry, comment and blank line stays as the user wrote it;
// save() then replaces the file atomically (a temporary file in the same
// directory, then a rename), creating the directory when it is missing.
// A file that exists but cannot be read or parsed yields the defaults and is
// never written: the user's file is never lost. Only a regular file of at
// most 16 MiB is read (a FIFO, a device or a larger file counts as unreadable),
// and opening it never blocks. A file that belongs to another user (through a
// symbolic link, or when root runs the plug-in) or that is read-only is read
// but never replaced: save() says so once on standard error and returns false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace karvona::platform {

class SettingsStore {
public:
    // Opens the settings of `profile` under `organisation` (for instance
    // "Tindrel" and "brovik").
    SettingsStore(const char* organisation, const char* profile);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored 32-bit value, or `default_value` when the value is missing or
    // cannot be read as an integer. In the INI file an integer is a decimal
    // number from -2147483648 to 4294967295; negative numbers are stored as
    // their two's-complement bit pattern, as a DWORD would hold them.
    std::uint32_t read_integer(const char* section, const char* key, std::uint32_t default_value) const;
    bool write_integer(const char* section, const char* key, std::uint32_t value);

    // The stored text; else `default_value`, or the empty text when it is null.
    std::string read_text(const char* section, const char* key, const char* default_value) const;
    // INI: a text that would not read back as written (a line break, blanks at
    // either end, an inline comment) is refused and false is returned.
    bool write_text(const char* section, const char* key, const std::string& value);
    // Deleting a value that does not exist succeeds.
    bool delete_value(const char* section, const char* key);

    // Makes the writes durable: INI, replaces the file when anything changed;
    // registry, nothing to do. Returns false when the changes could not be stored.
    bool save();

    // Where the settings live: the INI file's path or the registry key.
    const std::string& location() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace karvona::platform
