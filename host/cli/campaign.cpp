/*
 * Turns a tournament's summary into its outputs: the text report on standard output, the
 * worst-course files and picture of a campaign, and the JSON document. The JSON takes races one at
 * a time through add and is closed by finish, which needs the final summary. merge drives all of
 * it, feeding each race read from the parts to both the tally and the JSON, then finishing the
 * JSON after the report. A file that cannot be saved is passed to output_failed, which merge
 * checks for its exit status.
 */
#include "campaign.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <iostream>
#include <stdexcept>

#include "karvona/host/merge.h"
#include "karvona/host/output_file.h"
#include "karvona/host/report.h"
#include "outputs.h"

namespace fs = std::filesystem;

namespace karvona::host::cli {

namespace {

// Each worst course saved on its own: one that cannot be saved loses no
// other, nor the run's other outputs; the report then says so.
std::vector<WorstCourseFile> save_worst_courses(const TournamentSummary& summary, const TournamentInfo& info) {
    std::vector<WorstCourseFile> files = worst_course_files(summary.ranked, *info.generation, info.worst_dir);
    for (WorstCourseFile& f : files) {
        if (f.text.empty()) continue;
        try {
            fs::create_directories(info.worst_dir);
            write_file_whole(f.file, f.text);
        } catch (const std::exception& e) {
            output_failed(e.what());
            f.file = "<not saved: " + f.file + ">";
        }
    }
    return files;
}

}  // namespace

void print_tournament_report(const TournamentSummary& summary, const TournamentInfo& info,
                             const std::string& plot_file) {
    // Saved before the report is built, because a failed save changes the file name the report is
    // given. Without a generation the list stays empty, and save_worst_courses, which dereferences
    // it, is not called.
    const std::vector<WorstCourseFile> files =
        info.generation ? save_worst_courses(summary, info) : std::vector<WorstCourseFile>{};
    std::cout << tournament_report(summary, info, files);
    if (info.generation && !plot_file.empty()) {
        try {
            plot_robustness(summary.ranked, plot_file);
            std::cout << "Picture: " << plot_file << "\n";
        } catch (const std::exception& e) {
            output_failed(e.what());
        }
    }
}

TournamentJson::TournamentJson(const std::string& target, bool spooled) {
    if (target.empty()) return;
    if (target == "-" && !spooled) {
        writer_ = std::make_unique<ResultsJsonWriter>(std::cout);
        return;
    }
    // The random number in the name makes it unlikely that two merges running at once share a
    // spool file.
    if (target == "-")
        spool_ =
            (fs::temp_directory_path() / ("karvona-race-" + std::to_string(std::random_device{}()) + ".json")).string();
    try {
        file_ = std::make_unique<OutputFileStream>(spool_.empty() ? target : spool_);
        writer_ = std::make_unique<ResultsJsonWriter>(file_->stream());
    } catch (const std::exception& e) {
        // Kept for finish to say. writer_ stays null, so add does nothing until then.
        failure_ = e.what();
    }
}

TournamentJson::~TournamentJson() = default;

void TournamentJson::add(const RaceResult& race) {
    if (writer_) writer_->add(race);
}

void TournamentJson::finish(const TournamentSummary& summary, const TournamentInfo& info) {
    if (!failure_.empty()) output_failed(failure_);
    if (!writer_) return;
    writer_->finish(tournament_json(summary, info));
    if (!file_) return;
    try {
        file_->commit();
        if (spool_.empty()) return;
        std::ifstream spooled(spool_, std::ios::binary);
        std::cout << spooled.rdbuf();
        // Windows does not delete a file that is still open, so the reader is closed first.
        spooled.close();
        fs::remove(spool_);
    } catch (const std::exception& e) {
        output_failed(e.what());
    }
}

int merge(const MergeOptions& options) {
    // The outputs are checked before the parts are read.
    check_output_file(options.json_file, "--json");
    check_output_file(options.plot_file, "--plot");
    const std::string json_target = options.json && options.json_file.empty() ? "-" : options.json_file;
    TournamentTally tally(true);
    TournamentJson json(json_target, true);
    TournamentInfo info;
    info.generation = read_run_parts(options.files, [&](const RaceResult& race) {
        tally.add(race);
        json.add(race);
    });
    info.worst_dir = options.worst_dir;
    info.program = options.program;
    // Only the parts tell whether the run was a campaign, so this cannot be refused before they
    // are read.
    if (!options.plot_file.empty() && !info.generation)
        throw std::runtime_error("merge: --plot draws the robustness picture of a campaign (--generate)");
    if (info.generation) check_output_folder(options.worst_dir, "--worst");

    const TournamentSummary summary = tally.finish();
    if (json_target != "-") print_tournament_report(summary, info, options.plot_file);
    json.finish(summary, info);
    // A failed output outweighs a failed race: the status is 1 even when any_failed would give 2.
    if (any_output_failed()) return 1;
    return summary.any_failed ? 2 : 0;
}

}  // namespace karvona::host::cli
