// A freshly loaded brovik with a private settings directory, and a reader
// for its tab-separated files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace brovik_test {

namespace fs = std::filesystem;

// One Progress call of a scripted race: the car, and which waypoint is current.
struct Step {
    float dt, t;
    int current;
    float x, y, heading;
    unsigned char blocked = 0;
};

// The settings directory is set before the plug-in is loaded and stays set
// for the plug-in's whole life, so Init never sees the user's own settings.
class Brovik {
public:
    explicit Brovik(const std::string& settings = "");

    const karvona::loader::Plugin& plugin() const { return *plugin_; }
    fs::path settings_file() const { return config_.path() / "Tindrel" / "brovik.ini"; }
    std::string settings_text() const { return karvona::test::read_file(settings_file()); }
    void store_settings(const std::string& text) const;
    // The loaded copy's own directory, where the default files land.
    fs::path module_dir() const { return module_dir_; }
    // A scratch directory for explicit report and trace paths.
    fs::path scratch() const { return config_.path(); }

    void init() const { plugin_->api().init(); }
    void reset() const { plugin_->api().reset(); }
    void cleanup() const { plugin_->api().cleanup(); }
    TUNING_PARAMETERS tuning() const;
    karvona::test::Commands step(float dt, float t, VEHICLE_CONTEXT ctx) const {
        return karvona::test::step(*plugin_, dt, t, ctx);
    }
    // Runs the steps on `course`, each with brakes presented as 0; the commands of each.
    std::vector<karvona::test::Commands> drive(karvona::test::Course& course, const std::vector<Step>& steps) const;
    // Unloads the library without Cleanup, as a host that forgets it would.
    void unload() { plugin_.reset(); }

private:
    karvona::test::TempDir config_;
    karvona::test::ScopedEnv xdg_;
    std::optional<karvona::loader::Plugin> plugin_;
    fs::path module_dir_;
};

// The settings file of a run with explicit report and trace paths in `dir`.
std::string logging_settings(int log_level, const fs::path& dir, const std::string& more = "");

// A tab-separated file with one header line: cells by row and column name.
class Table {
public:
    explicit Table(const fs::path& file);
    std::size_t rows() const { return rows_.size(); }
    const std::string& cell(std::size_t row, const std::string& column) const;
    double number(std::size_t row, const std::string& column) const { return std::stod(cell(row, column)); }
    const std::vector<std::string>& header() const { return header_; }

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

std::vector<std::string> split(const std::string& text, char separator);

}  // namespace brovik_test
