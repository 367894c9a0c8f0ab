// Loads a controller plug-in the way the simulator does and hands out its
// exports as plain function pointers.
//
// One loaded Plugin drives one car: a controller keeps module-level state, so
// a second car on the same file needs a second, independent copy of the
// library. load() gives one automatically: when the file is already loaded in
// this process (or could not be fully unloaded earlier) the library file is
// copied into a private temporary directory and the copy is loaded; that
// directory, with whatever the controller wrote beside its copy, is removed
// when the copy is unloaded. A test that needs the freshly loaded state asks
// for Copy::Always.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "karvona/controller.h"

namespace karvona::loader {

// A file that cannot be loaded, or that lacks a contract export. what() names
// the file and the reason.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The resolved contract functions. get_description is null when the library
// has no GetDescription; every other pointer is non-null.
struct ControllerApi {
    KarvonaGetDescriptionFn get_description = nullptr;
    KarvonaGetTuningParametersFn get_tuning_parameters = nullptr;
    KarvonaInitFn init = nullptr;
    KarvonaResetFn reset = nullptr;
    KarvonaProgressFn progress = nullptr;
    KarvonaCleanupFn cleanup = nullptr;
};

class Plugin {
public:
    enum class Copy {
        IfLoaded,  // load the file itself unless it is already loaded here
        Always,    // always load a private copy (fresh module state guaranteed)
    };

    // Loads `file` and resolves the contract exports, each by its plain name
    // and then with one leading underscore. Throws PluginError.
    static Plugin load(const std::filesystem::path& file, Copy copy = Copy::IfLoaded);

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // Unloads the library (it does not call Cleanup: that is the host's job)
    // and removes the private copy, if any.
    ~Plugin();

    const ControllerApi& api() const { return api_; }
    // The file that was asked for, and the one actually loaded (a copy or the same).
    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& loaded_file() const { return loaded_file_; }
    bool is_copy() const { return file_ != loaded_file_; }

    // The display name, or nullptr when the library exports no GetDescription.
    const char* description() const;
    // Display name, or the file's stem when there is none.
    std::string display_name() const;

    // Any further exported symbol (a function or a variable), or nullptr.
    void* symbol(const char* name) const;
    // An optional function of an extension (karvona/debug.h), resolved as the
    // contract's are: by its plain name, then with one leading underscore;
    // nullptr when the library has neither.
    void* optional_export(const char* name) const;

private:
    Plugin() = default;
    void unload() noexcept;

    void* handle_ = nullptr;
    ControllerApi api_;
    std::filesystem::path file_;
    std::filesystem::path loaded_file_;
    std::filesystem::path copy_dir_;
};

}  // namespace karvona::loader
