// SettingsStore on the per-user registry:
// HKEY_CURRENT_USER\Software\<organisation>\<profile>\<section>, one named
// value per setting; integers as REG_DWORD, texts as REG_SZ. A section's key
// is created on first access, as the profile functions of the reference
// platform do; values only when written.
#include "karvona/platform/settings_store.h"

#include <vector>

#include "windows_api.h"

namespace karvona::platform {

// Holds names only, no open key: each access opens its section's key anew and closes it before
// returning. The API calls use path, relative to HKEY_CURRENT_USER; location is the same with that
// root in front.
struct SettingsStore::Impl {
    std::string path;  // Software\<organisation>\<profile>
    std::string location;
};

namespace {

// The section's key, opened for reading and writing (or, failing that, for
// reading only); null when neither works.
HKEY open_section(const std::string& base, const char* section) {
    const std::string name = base + "\\" + section;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS)
        return key;
    // Without write access this handle still serves the read methods, while a write or delete
    // through it fails and returns false.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) return key;
    return nullptr;
}

// Owns the key for one method call: the destructor closes it on every return path. Copying is
// deleted because two owners would close the same handle twice.
class SectionKey {
public:
    SectionKey(const std::string& base, const char* section) : key_(open_section(base, section)) {}
    ~SectionKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    SectionKey(const SectionKey&) = delete;
    SectionKey& operator=(const SectionKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

}  // namespace

SettingsStore::SettingsStore(const char* organisation, const char* profile) : impl_(new Impl) {
    impl_->path = std::string("Software\\") + organisation + "\\" + profile;
    impl_->location = "HKEY_CURRENT_USER\\" + impl_->path;
}

SettingsStore::~SettingsStore() = default;

const std::string& SettingsStore::location() const { return impl_->location; }

std::uint32_t SettingsStore::read_integer(const char* section, const char* key, std::uint32_t default_value) const {
    SectionKey node(impl_->path, section);
    if (node.get() == nullptr) return default_value;
    DWORD type = 0;
    DWORD value = 0;
    // On input, the room in value. A longer stored value makes the query fail with
    // ERROR_MORE_DATA, and a shorter one is caught by the size check, so both give the default.
    DWORD size = sizeof value;
    if (RegQueryValueExA(node.get(), key, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return default_value;
    return value;
}

bool SettingsStore::write_integer(const char* section, const char* key, std::uint32_t value) {
    SectionKey node(impl_->path, section);
    const DWORD data = value;
    return node.get() != nullptr && RegSetValueExA(node.get(), key, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                                   sizeof data) == ERROR_SUCCESS;
}

std::string SettingsStore::read_text(const char* section, const char* key, const char* default_value) const {
    const std::string fallback = default_value != nullptr ? default_value : "";
    SectionKey node(impl_->path, section);
    if (node.get() == nullptr) return fallback;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(node.get(), key, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return fallback;
    // The first query gave only the size in bytes; the extra byte leaves room for a terminator.
    // For "abc" stored without one, size is 3, the buffer holds 4 and data[3] ends the text. A
    // value that grows between the two queries no longer fits in size, and the fallback is
    // returned.
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueExA(node.get(), key, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return fallback;
    data[size] = '\0';  // a stored string need not end with its terminator
    // Copying stops at the first NUL, so a stored terminator is not part of the result.
    // REG_EXPAND_SZ text comes back with its variables unexpanded.
    return std::string(data.data());
}

bool SettingsStore::write_text(const char* section, const char* key, const std::string& value) {
    SectionKey node(impl_->path, section);
    // The byte count includes the terminator, as REG_SZ requires: "abc" is stored as 4 bytes.
    return node.get() != nullptr &&
           RegSetValueExA(node.get(), key, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool SettingsStore::delete_value(const char* section, const char* key) {
    SectionKey node(impl_->path, section);
    if (node.get() == nullptr) return false;
    const LONG result = RegDeleteValueA(node.get(), key);
    // A value that is already absent counts as deleted, so repeating the call still returns true.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool SettingsStore::save() { return true; }  // every write is already in the registry

}  // namespace karvona::platform
