// The command's side of tournaments and campaigns: what it prints and the
// files it writes of a tournament's report (host/campaign/ computes it),
// and `karvona-race merge`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "karvona/host/output_file.h"
#include "karvona/host/race.h"
#include "karvona/host/report.h"
#include "karvona/host/tournament_report.h"

namespace karvona::host::cli {

// The report on standard output; a campaign's worst courses saved into
// info.worst_dir and, with `plot_file`, its robustness picture drawn. A
// file that cannot be written is said (output_failed) and loses no other.
void print_tournament_report(const TournamentSummary& summary, const TournamentInfo& info,
                             const std::string& plot_file);

// The JSON document of a tournament written into `target` ("-": standard
// output; empty: none) as its races end, the summary after them, so that no
// more than a race of it is in memory. A file that cannot be written is
// said (output_failed) when the document is finished, and loses no other.
class TournamentJson {
public:
    // `spooled`: standard output gets the document only when it is finished
    // (written into a temporary file until then), so that an error found on
    // the way (a part merge refuses) prints none of it.
    explicit TournamentJson(const std::string& target, bool spooled = false);
    ~TournamentJson();
    TournamentJson(const TournamentJson&) = delete;
    TournamentJson& operator=(const TournamentJson&) = delete;

    void add(const RaceResult& race);
    void finish(const TournamentSummary& summary, const TournamentInfo& info);

private:
    std::unique_ptr<OutputFileStream> file_;
    std::string spool_;  // the temporary file that standard output gets
    std::unique_ptr<ResultsJsonWriter> writer_;
    std::string failure_;  // why the file could not be opened
};

// karvona-race merge FILE...: the JSON of every part of one run, into the
// report and the JSON of that run.
struct MergeOptions {
    std::string program = "karvona-race";  // this program, for the commands of the report
    std::vector<std::string> files;
    std::string json_file;  // "-": standard output, instead of the tables
    bool json = false;
    std::string worst_dir = "worst-courses";
    std::string plot_file;
};
int merge(const MergeOptions& options);

}  // namespace karvona::host::cli
