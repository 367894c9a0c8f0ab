#include "karvona/loader/plugin.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "dynamic_library.h"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <process.h>
#endif

namespace fs = std::filesystem;

namespace karvona::loader {

namespace {

// Which library files this process has loaded, so that a second car on the
// same file gets its own copy instead of sharing the first car's state.
struct LoadRegistry {
    std::mutex mutex;
    // Keyed by canonical path and counting only loads of the file itself, not copies. A count
    // stays at 0 or 1, because load switches to a copy once it is above 0.
    std::map<fs::path, int> open_count;
    std::set<fs::path> sticky;  // files that stayed mapped after their last unload
};

LoadRegistry& registry() {
    static LoadRegistry instance;
    return instance;
}

// Different spellings of one path must give the same key, or the registry would miss that the file
// is in use. If resolving fails, the path is used as given.
fs::path canonical_or_same(const fs::path& file) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(file, ec);
    return ec ? file : canonical;
}

int process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// A fresh private directory under the system's temporary directory.
fs::path make_copy_dir() {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = base / ("karvona-plugin-" + std::to_string(process_id()) + "-" + std::to_string(counter++) +
                               "-" + std::to_string(entropy() % 100000));
        std::error_code ec;
        // create_directory returns false for a directory that already exists, so one left by
        // somebody else is not reused; the next attempt has a new counter value and a new random
        // number.
        if (fs::create_directory(dir, ec)) return dir;
    }
    throw PluginError("cannot create a temporary directory for a plug-in copy in " + base.string());
}

template <typename Fn>
Fn resolve(void* handle, const char* name) {
    void* address = detail::find_symbol(handle, name);
    // Some exports carry a leading underscore, so "Init" is retried as "_Init". Null comes back
    // when both fail, and the caller decides whether that matters.
    if (address == nullptr) {
        std::string underscored = std::string("_") + name;
        address = detail::find_symbol(handle, underscored.c_str());
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

Plugin Plugin::load(const fs::path& file, Copy copy) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw PluginError(file.string() + ": no such file");
    if (!fs::is_regular_file(file, ec)) throw PluginError(file.string() + ": not a regular file");

    Plugin plugin;
    plugin.file_ = file;
    const fs::path key = canonical_or_same(file);
    {
        LoadRegistry& reg = registry();
        // Held from the check through the count, so that two threads cannot both find the file
        // free and open it directly.
        std::lock_guard<std::mutex> lock(reg.mutex);
        bool in_use = reg.open_count[key] > 0 || reg.sticky.count(key) > 0;
        if (copy == Copy::Always || in_use) {
            plugin.copy_dir_ = make_copy_dir();
            plugin.loaded_file_ = plugin.copy_dir_ / file.filename();
            fs::copy_file(file, plugin.loaded_file_, ec);
            if (ec) {
                fs::remove_all(plugin.copy_dir_);
                throw PluginError(file.string() + ": cannot copy for a second instance: " + ec.message());
            }
        } else {
            plugin.loaded_file_ = key;
            // Counted before the library is opened; if opening fails, unload takes the count back.
            reg.open_count[key]++;
        }
    }

    std::string error;
    plugin.handle_ = detail::open_library(plugin.loaded_file_, error);
    if (plugin.handle_ == nullptr) {
        plugin.unload();
        throw PluginError(file.string() + ": cannot load: " + error);
    }

    ControllerApi& api = plugin.api_;
    api.get_description = resolve<KarvonaGetDescriptionFn>(plugin.handle_, "GetDescription");
    api.get_tuning_parameters = resolve<KarvonaGetTuningParametersFn>(plugin.handle_, "GetTuningParameters");
    api.init = resolve<KarvonaInitFn>(plugin.handle_, "Init");
    api.reset = resolve<KarvonaResetFn>(plugin.handle_, "Reset");
    api.progress = resolve<KarvonaProgressFn>(plugin.handle_, "Progress");
    api.cleanup = resolve<KarvonaCleanupFn>(plugin.handle_, "Cleanup");

    const char* missing = nullptr;
    // GetDescription is optional and not tested here. Of the required exports, the first one
    // absent in this order is reported.
    if (api.get_tuning_parameters == nullptr) missing = "GetTuningParameters";
    else if (api.init == nullptr) missing = "Init";
    else if (api.reset == nullptr) missing = "Reset";
    else if (api.progress == nullptr) missing = "Progress";
    else if (api.cleanup == nullptr) missing = "Cleanup";
    if (missing != nullptr) {
        plugin.unload();
        throw PluginError(file.string() + ": not a controller plug-in: missing export " + missing +
                          " (also looked for _" + missing + ")");
    }
    return plugin;
}

// The assignment unloads its target first, so this relies on a new object holding no handle and no
// paths.
Plugin::Plugin(Plugin&& other) noexcept { *this = std::move(other); }

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = other.handle_;
        api_ = other.api_;
        file_ = std::move(other.file_);
        loaded_file_ = std::move(other.loaded_file_);
        copy_dir_ = std::move(other.copy_dir_);
        // A moved-from path has an unspecified value, so the paths are cleared explicitly; one
        // left non-empty would make the other object's unload release the same load twice.
        other.handle_ = nullptr;
        other.api_ = ControllerApi{};
        other.file_.clear();
        other.loaded_file_.clear();
        other.copy_dir_.clear();
    }
    return *this;
}

Plugin::~Plugin() { unload(); }

void Plugin::unload() noexcept {
    if (handle_ != nullptr) {
        // The library is closed before its directory is removed, since Windows does not delete a
        // loaded DLL, and before the test for whether it stayed mapped.
        detail::close_library(handle_);
        handle_ = nullptr;
    }
    if (loaded_file_.empty()) return;
    if (!copy_dir_.empty()) {
        // The private directory goes with everything in it: files the
        // controller wrote beside its copy (reports, traces) live exactly as
        // long as the copy, so nothing piles up in the temporary directory.
        // A caller that wants those files reads them before unloading, or
        // loads from a folder of its own.
        std::error_code ec;
        fs::remove_all(copy_dir_, ec);
        copy_dir_.clear();
    } else {
        LoadRegistry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // A file still mapped after its last close would hand its old state to the next load.
        // Entries are not taken out of sticky, so later loads of that path use copies until the
        // process ends.
        if (--reg.open_count[loaded_file_] == 0 && detail::library_still_loaded(loaded_file_))
            reg.sticky.insert(loaded_file_);
    }
    loaded_file_.clear();
    api_ = ControllerApi{};
}

const char* Plugin::description() const { return api_.get_description != nullptr ? api_.get_description() : nullptr; }

std::string Plugin::display_name() const {
    const char* text = description();
    // Uses the path given to load, not the copy's: "cars/fast.dll" gives "fast".
    return text != nullptr ? std::string(text) : file_.stem().string();
}

// Looks up the exact name, without the underscore retry that resolve makes.
void* Plugin::symbol(const char* name) const {
    return handle_ != nullptr ? detail::find_symbol(handle_, name) : nullptr;
}

void* Plugin::optional_export(const char* name) const {
    return handle_ != nullptr ? resolve<void*>(handle_, name) : nullptr;
}

}  // namespace karvona::loader
