/*
 * Loads a private copy of the plug-in, feeds it settings and scripted steps, and parses the
 * tab-separated files it leaves. Tests store settings before init, drive the steps, then end the
 * race with reset, cleanup or unload before reading the report through Table. Malformed files
 * throw, so a damaged row cannot pass as data.
 */
#include "brovik_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace brovik_test {

// The initialisers rely on the members' declaration order: directory, environment variable, then
// plug-in.
Brovik::Brovik(const std::string& settings)
    : xdg_("XDG_CONFIG_HOME", config_.path().c_str()), plugin_(karvona::test::load_fresh("brovik")) {
    // Kept as a copy because unload() empties plugin_.
    module_dir_ = plugin_->loaded_file().parent_path();
    if (!settings.empty()) store_settings(settings);
}

void Brovik::store_settings(const std::string& text) const {
    fs::create_directories(settings_file().parent_path());
    karvona::test::write_file(settings_file(), text);
}

TUNING_PARAMETERS Brovik::tuning() const {
    // Starting at -1 lets a caller notice a value the plug-in left unset.
    TUNING_PARAMETERS pair{-1.0f, -1.0f};
    EXPECT_EQ(plugin_->api().get_tuning_parameters(&pair), &pair);
    return pair;
}

std::vector<karvona::test::Commands> Brovik::drive(karvona::test::Course& course,
                                                   const std::vector<Step>& steps) const {
    std::vector<karvona::test::Commands> commands;
    for (const Step& s : steps)
        commands.push_back(step(s.dt, s.t, course.context(s.x, s.y, s.heading, s.current, s.blocked)));
    return commands;
}

std::string logging_settings(int log_level, const fs::path& dir, const std::string& more) {
    return "[Log]\nLogLevel=" + std::to_string(log_level) + "\nReport=" + (dir / "report.txt").string() +
           "\nTraces=" + (dir / "trace.txt").string() + "\n" + more;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // For the last part, end is npos and substr stops at the end of the text. "a\n" gives "a"
        // and "", and empty text gives one empty part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

Table::Table(const fs::path& file) {
    std::vector<std::string> lines = split(karvona::test::read_file(file), '\n');
    // A final newline leaves an empty last part, so anything else there is a cut-off line.
    if (lines.empty() || !lines.back().empty()) throw std::runtime_error(file.string() + ": last line unterminated");
    lines.pop_back();
    if (lines.empty()) throw std::runtime_error(file.string() + ": no header");
    header_ = split(lines.front(), '\t');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) break;  // the report's settings block follows an empty line
        rows_.push_back(split(lines[i], '\t'));
        if (rows_.back().size() != header_.size())
            throw std::runtime_error(file.string() + ": row " + std::to_string(i) + " has " +
                                     std::to_string(rows_.back().size()) + " fields");
    }
}

const std::string& Table::cell(std::size_t row, const std::string& column) const {
    const auto at = std::find(header_.begin(), header_.end(), column);
    if (at == header_.end()) throw std::runtime_error("no column " + column);
    return rows_.at(row).at(static_cast<std::size_t>(at - header_.begin()));
}

}  // namespace brovik_test
