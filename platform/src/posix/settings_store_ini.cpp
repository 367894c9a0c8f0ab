// SettingsStore on an INI file (platforms without a per-user registry).
#include "karvona/platform/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "ini_document.h"

namespace karvona::platform {

namespace {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when
// there is no home directory at all.
std::string config_directory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    if (base.empty()) {
        if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) base = user->pw_dir;
    }
    if (base.empty()) return {};
    return base + "/.config";
}

enum class ReadResult { Read, Missing, Failed };

// Reads the settings file: only a regular file of at most
// kMaxSettingsBytes. O_NONBLOCK keeps a FIFO in its place from blocking the
// open; fstat then tells what was opened before anything is read, so a FIFO
// or a device (a link to /dev/zero) is never read at all. `info` describes
// the file read (the target of a symbolic link).
ReadResult read_whole_file(const std::string& path, std::string& text, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    text.clear();
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > detail::kMaxSettingsBytes) {
        ::close(fd);
        return ReadResult::Failed;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(std::max<ssize_t>(got, 0)) > detail::kMaxSettingsBytes) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadResult::Read;
}

// Why the file must not be replaced, or null: a replacement would belong to
// this process's user, so a file of another user (through a symbolic link,
// say, or when root runs the plug-in) would change hands, and a file its
// owner made read-only would be written all the same.
const char* replace_refusal(const struct stat& info) {
    if (info.st_uid != ::geteuid()) return "belongs to another user";
    if ((info.st_mode & S_IWUSR) == 0) return "is read-only";
    return nullptr;
}

// Creates every missing directory of `dir`, private to the user as the XDG
// rules ask for.
bool make_directories(const std::string& dir) {
    struct stat info {};
    if (dir.empty() || ::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::string::size_type slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes `text` to a temporary file beside `path` and renames it over `path`:
// readers see the old file or the new one, never a part of either.
bool replace_file(const std::string& path, const std::string& text, const struct stat* old_info) {
    std::string target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {  // the link stays, its target is replaced
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    if (!make_directories(dir)) return false;

    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = old_info == nullptr || ::fchmod(fd, old_info->st_mode & 07777) == 0;
    ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {  // the rename itself made durable, where the file system allows
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

// A decimal integer from -2147483648 to 4294967295, as a 32-bit pattern.
bool parse_integer(const std::string& text, std::uint32_t& value) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
    if (at >= text.size()) return false;
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > 4294967295u) return false;
    }
    if (negative && magnitude > 2147483648u) return false;
    value = static_cast<std::uint32_t>(negative ? (0 - magnitude) : magnitude);
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// True when `name=value` reads back as exactly `value`.
bool round_trips(const std::string& value) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    if (!value.empty() && (is_space(value.front()) || is_space(value.back()))) return false;
    for (std::size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && is_space(value[i - 1])) return false;  // would start an inline comment
    return true;
}

// True for a section or key name that inih reads back as it is.
bool valid_name(const char* name) {
    const std::string_view text(name);
    if (text.empty() || is_space(text.front()) || is_space(text.back())) return false;
    return text.find_first_of("=:[]\r\n;#") == std::string_view::npos;
}

}  // namespace

struct SettingsStore::Impl {
    std::string path;
    detail::IniDocument document;
    std::string original;  // the file's text as read: a file changed since is not overwritten
    bool existed = false;
    struct stat info {};
    bool usable = false;  // false: defaults only, nothing is ever written
    bool changed = false;
    const char* refusal = nullptr;  // why the file is not written back (said once, at save)
    bool refusal_said = false;
};

SettingsStore::SettingsStore(const char* organisation, const char* profile) : impl_(new Impl) {
    const std::string base = config_directory();
    if (base.empty()) return;
    impl_->path = base + "/" + organisation + "/" + profile + ".ini";

    switch (read_whole_file(impl_->path, impl_->original, impl_->info)) {
        case ReadResult::Missing:
            impl_->usable = true;
            return;
        case ReadResult::Failed:
            (void)std::fprintf(stderr,
                               "%s: cannot read the settings; the defaults apply and the file is left as it is\n",
                               impl_->path.c_str());
            return;
        case ReadResult::Read:
            break;
    }
    int error_line = 0;
    if (!impl_->document.parse(impl_->original, error_line)) {
        (void)std::fprintf(stderr,
                           "%s:%d: not a valid settings line; the defaults apply and the file is left as it is\n",
                           impl_->path.c_str(), error_line);
        return;
    }
    impl_->existed = true;
    impl_->refusal = replace_refusal(impl_->info);
    impl_->usable = true;
}

SettingsStore::~SettingsStore() = default;

const std::string& SettingsStore::location() const { return impl_->path; }

std::uint32_t SettingsStore::read_integer(const char* section, const char* key, std::uint32_t default_value) const {
    const std::string* stored = impl_->usable ? impl_->document.find(section, key) : nullptr;
    std::uint32_t value = 0;
    return stored != nullptr && parse_integer(*stored, value) ? value : default_value;
}

bool SettingsStore::write_integer(const char* section, const char* key, std::uint32_t value) {
    if (!impl_->usable || !valid_name(section) || !valid_name(key)) return false;
    const std::string* stored = impl_->document.find(section, key);
    std::uint32_t current = 0;
    if (stored != nullptr && parse_integer(*stored, current) && current == value) return true;  // "040" stays "040"
    impl_->changed = impl_->document.set(section, key, std::to_string(value)) || impl_->changed;
    return true;
}

std::string SettingsStore::read_text(const char* section, const char* key, const char* default_value) const {
    const std::string* stored = impl_->usable ? impl_->document.find(section, key) : nullptr;
    if (stored != nullptr) return *stored;
    return default_value != nullptr ? default_value : "";
}

bool SettingsStore::write_text(const char* section, const char* key, const std::string& value) {
    if (!impl_->usable || !valid_name(section) || !valid_name(key) || !round_trips(value)) return false;
    impl_->changed = impl_->document.set(section, key, value) || impl_->changed;
    return true;
}

bool SettingsStore::delete_value(const char* section, const char* key) {
    if (!impl_->usable) return false;
    impl_->changed = impl_->document.remove(section, key) || impl_->changed;
    return true;
}

bool SettingsStore::save() {
    if (!impl_->usable) return false;
    if (!impl_->changed) return true;
    if (impl_->refusal != nullptr) {
        if (!impl_->refusal_said)
            (void)std::fprintf(stderr, "%s: the file %s; the settings are used but not written back\n",
                               impl_->path.c_str(), impl_->refusal);
        impl_->refusal_said = true;
        return false;
    }
    // Edited by someone else since it was read: their text wins.
    std::string now;
    struct stat now_info {};
    const ReadResult again = read_whole_file(impl_->path, now, now_info);
    if (again == ReadResult::Failed || (again == ReadResult::Read) != impl_->existed ||
        (again == ReadResult::Read && now != impl_->original))
        return false;
    const std::string text = impl_->document.text();
    if (!replace_file(impl_->path, text, impl_->existed ? &impl_->info : nullptr)) {
        // A folder that takes no new file (read-only, another user's): said once, like a read-only file.
        if (!impl_->refusal_said)
            (void)std::fprintf(stderr, "%s: cannot write the settings back (%s); they are used but not written back\n",
                               impl_->path.c_str(), std::strerror(errno));
        impl_->refusal_said = true;
        return false;
    }
    impl_->original = text;
    impl_->existed = true;
    impl_->changed = false;
    ::stat(impl_->path.c_str(), &impl_->info);
    impl_->refusal = replace_refusal(impl_->info);
    return true;
}

}  // namespace karvona::platform
