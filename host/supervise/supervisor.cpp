// One child process per car, on every platform (process.h). The supervisor
// starts up to `jobs` cars, waits until one may have ended, waking at least
// every kPollInterval to run the watchdog: a call whose counter has not
// moved for --call-timeout seconds, or a car driving longer than
// --wall-timeout, is asked to end (to flush what it printed) and has its
// whole group killed kGrace later, or at once where it cannot be asked.
// Each car's process is owned by an object that kills and reaps it, so no
// car outlives the batch, whatever ends it. A start the system refuses for
// now (its process limit) is tried again when a car has ended, or after a
// while: only when none of the batch's cars runs and starts are still
// refused kGiveUp later is the car not started.
#include "supervisor.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "plan_ahead.h"
#include "karvona/host/output_file.h"
#include "process.h"
#include "result_pool.h"
#include "watchdog.h"

namespace karvona::host::detail {

namespace {

using Clock = Watchdog::Clock;

// "ferrow on oval": the car an error of the host's is about.
std::string car_name(const CarJob& job) { return job.car->label + " on " + job.race->track.name; }

std::string not_started(const StartFailed& e) {
    return std::string("cannot start a process for this car: ") + e.what();
}

constexpr double kGiveUp = 5;         // seconds of refused starts, with no car running, before a car is not started
constexpr double kFirstRetry = 0.01;  // seconds before a refused start is tried again; doubled up to kLastRetry
constexpr double kLastRetry = 0.5;

// Why the car's telemetry file could not be written (its folder made first); empty when it can.
std::string telemetry_unwritable(const CarPlan& car) {
    if (car.telemetry.empty()) return {};
    std::error_code ec;
    if (car.telemetry.has_parent_path()) std::filesystem::create_directories(car.telemetry.parent_path(), ec);
    return output_unwritable(car.telemetry);
}

constexpr int kPollInterval = 20;  // milliseconds
constexpr double kGrace = 0.2;     // seconds a car told to end may take to flush its output
// Results being made, per thread making them, before no more cars start:
// each holds its car's block.
constexpr std::size_t kBacklogPerThread = 4;
// Races planned before a car slot asks for them, per car driving at once:
// a freed slot finds its car's plan made.
constexpr std::size_t kPlansAheadPerJob = 2;

// Said once per run: what of a car's isolation this system would not set.
void note_isolation(const DriveRecord& rec) {
    static bool said = false;
    const std::string missing(rec.isolation_missing, strnlen(rec.isolation_missing, sizeof rec.isolation_missing));
    if (said || missing.empty()) return;
    said = true;
    (void)std::fprintf(stderr, "karvona-race: note: the cars race without %s\n", missing.c_str());
}

struct Running {
    std::size_t job = 0;
    std::unique_ptr<DriveBlock> block;
    // The block of the host's own drive of the car's outputs, had before the
    // car starts: a race too long for the host's memory is refused before it
    // is driven, not after.
    std::unique_ptr<DriveBlock> own;
    std::unique_ptr<CarProcess> process;  // declared after the block: ended before it is unmapped
    Watchdog watchdog;
    // Set when the watchdog has found the car hung or out of time and asked
    // it to end.
    Watchdog::Verdict verdict = Watchdog::Verdict::GoOn;
    Clock::time_point asked;
};

class Supervisor {
public:
    Supervisor(const RaceSource& races, const BatchOptions& options, const std::function<void(const CarsStatus&)>& tick,
               const RaceTaken& taken, const CarDone& done)
        : races_(races), options_(options), tick_(tick), taken_(taken), done_(done) {}

    void run() {
        const ProcessSession session;
        const unsigned threads = session.threads_allowed() ? std::min(jobs(session), default_jobs()) : 0;
        ahead_ = std::make_unique<PlanAhead>(races_, threads > 0 ? kPlansAheadPerJob * jobs(session) : 0);
        pool_ = std::make_unique<ResultPool>(threads);
        try {
            drive_all(session);
        } catch (...) {
            abandon();
            throw;
        }
    }

private:
    unsigned jobs(const ProcessSession& session) const {
        const std::size_t asked = options_.jobs == 0 ? default_jobs() : options_.jobs;
        return static_cast<unsigned>(std::min(asked, session.max_running()));
    }

    void drive_all(const ProcessSession& session) {
        const std::size_t jobs = this->jobs(session);
        // Processes at once: the cars driving and as many ending.
        const std::size_t at_most = std::min(2 * jobs, session.max_running());
        const std::size_t backlog = std::max<std::size_t>(1, kBacklogPerThread * pool_->threads());
        while (cars_left() || !refused_.empty() || !running_.empty() || pool_->pending() > 0) {
            if (const int signal = session.stop_signal(); signal != 0) {
                abandon();
                throw Interrupted(signal);
            }
            while ((!refused_.empty() || cars_left()) && driving() < jobs &&
                   running_.size() < std::min(at_most, cap_) && pool_->pending() < backlog &&
                   Clock::now() >= retry_at_) {
                if (refused_.empty()) {
                    if (!start_next(session)) break;
                } else {
                    const std::size_t again = refused_.front();
                    refused_.pop_front();
                    start(session, again);
                }
            }
            take_results();
            tick();
            if (running_.empty()) {
                if (pool_->pending() > 0) pool_->wait(kPollInterval);
                else if (!refused_.empty()) session.wait({}, retry_in());
                continue;
            }
            std::vector<CarProcess*> processes;
            for (const Running& r : running_) processes.push_back(r.process.get());
            session.wait(processes, kPollInterval);
            for (std::size_t i = 0; i < running_.size();) {
                if (watch(running_[i])) {
                    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
        take_results();
        tick();
        if (unplanned_) std::rethrow_exception(unplanned_);
    }

    bool cars_left() const { return !unplanned_ && ((race_ && next_car_ < race_->cars.size()) || ahead_->more()); }

    // Starts the next car, taking the next race's plan when this one's cars
    // have all started; false when no car is left.
    bool start_next(const ProcessSession& session) {
        while (!race_ || next_car_ == race_->cars.size()) {
            race_.reset();
            if (!ahead_->more()) return false;
            try {
                race_ = ahead_->take();
            } catch (...) {
                // The cars started drive on and their results are handed over first.
                unplanned_ = std::current_exception();
                return false;
            }
            next_car_ = 0;
            taken_(race_);
        }
        const std::size_t index = jobs_started_++;
        jobs_[index] = {race_, &race_->cars[next_car_++]};
        start(session, index);
        return true;
    }

    // A car taken from its race, until its result is made.
    const CarJob& car_of(std::size_t job) const { return jobs_.at(job); }

    void car_ended(std::size_t job) {
        jobs_.erase(job);
        status_.ended.push_back(job);
    }

    void tick() {
        if (!tick_) return;
        status_.running.clear();
        for (const Running& r : running_) status_.running.push_back(r.job);
        tick_(status_);
        status_.ended.clear();
    }

    // Cars whose drive is not over: one whose process is only ending (its
    // record says done: the plug-in unloaded, its copy being removed) lets
    // the next car start, so that `jobs` cars drive while others end.
    std::size_t driving() const {
        std::size_t n = 0;
        for (const Running& r : running_)
            if (r.block->record().call.load(std::memory_order_acquire) != static_cast<int>(Call::Done)) ++n;
        return n;
    }

    void take_results() {
        for (std::size_t job : pool_->take_done()) car_ended(job);
        // Handed over in order: the next car's result once it is made.
        for (;;) {
            CarResult result;
            {
                const std::lock_guard<std::mutex> lock(results_mutex_);
                const auto next = results_.find(delivered_);
                if (next == results_.end()) return;
                result = std::move(next->second);
                results_.erase(next);
            }
            done_(delivered_++, std::move(result));
        }
    }

    void keep_result(std::size_t job, CarResult&& result) {
        const std::lock_guard<std::mutex> lock(results_mutex_);
        results_.emplace(job, std::move(result));
    }

    void start(const ProcessSession& session, std::size_t index) {
        const CarJob& job = car_of(index);
        Running r;
        r.job = index;
        try {
            r.block = std::make_unique<DriveBlock>(car_block(*job.race, !job.car->telemetry.empty()));
            r.own = std::make_unique<DriveBlock>(host_block(*job.race));
            window_for(job.race);
        } catch (const std::exception& e) {
            throw std::runtime_error(car_name(job) + ": " + e.what());
        }
        // The telemetry file is the host's to write after the drive: a car
        // whose file cannot be written there does not race for nothing.
        if (const std::string why = telemetry_unwritable(*job.car); !why.empty()) {
            Ending ending;
            ending.kind = Ending::NotStarted;
            std::error_code ec;
            const std::filesystem::path file = std::filesystem::absolute(job.car->telemetry, ec);
            ending.reason = (ec ? job.car->telemetry : file).string() + ": cannot create telemetry file: " + why;
            keep_result(index, car_result(*job.race, *job.car, *r.block, *r.own, ending));
            car_ended(index);
            return;
        }
        try {
            r.process = std::make_unique<CarProcess>(session, job, *r.block, *window_, options_.supervision);
        } catch (const StartFailed& e) {
            if (!refused(index, e, started_cars())) mark_not_started(index, *r.block, *r.own, e);
            return;
        }
        r.watchdog.start();
        running_.push_back(std::move(r));
    }

    // The waypoints of the race of the car about to start: made when the
    // first car on its course starts, and kept until a car on another course
    // starts (a car's process maps them as it starts). The races of a
    // course follow each other (a tournament races each car alone).
    void window_for(const std::shared_ptr<const RacePlan>& race) {
        if (window_race_ && same_course(*window_race_, *race)) return;
        window_.reset();
        window_race_.reset();
        window_ = std::make_unique<WaypointWindow>(*race);
        window_race_ = race;
    }

    static bool same_course(const RacePlan& a, const RacePlan& b) {
        const std::vector<WAYPOINT>& x = a.track.waypoints;
        const std::vector<WAYPOINT>& y = b.track.waypoints;
        return &a == &b || (a.laps == b.laps && x.size() == y.size() &&
                            std::memcmp(x.data(), y.data(), x.size() * sizeof(WAYPOINT)) == 0);
    }

    // Looks at one running car: ends it when its process has ended, when the
    // grace after asking it to end is over, or at once when the watchdog
    // judges it and it cannot be asked. True when it has ended (and its
    // result is in).
    bool watch(Running& r) {
        using Verdict = Watchdog::Verdict;
        if (r.process->ended()) return end(r);
        if (r.verdict != Verdict::GoOn) return Watchdog::seconds_since(r.asked) > kGrace && end(r);
        const Verdict verdict =
            r.watchdog.verdict(r.block->record(), options_.supervision, car_of(r.job).race->max_steps);
        if (verdict == Verdict::GoOn) return false;
        r.verdict = verdict;
        r.asked = Clock::now();
        return !r.process->ask_to_end() && end(r);
    }

    bool end(Running& r) {
        try {
            read_back(r);
        } catch (const StarterGone&) {
            throw;  // the run's end, not this car's
        } catch (const StartFailed& e) {
            // Refused by the fork server's fork, answered after the host went on.
            r.process.reset();
            if (!refused(r.job, e, started_cars())) mark_not_started(r.job, *r.block, *r.own, e);
        } catch (const std::exception& e) {
            throw std::runtime_error(car_name(car_of(r.job)) + ": " + e.what());
        }
        return true;
    }

    // How the car's process ended: as the watchdog judged it, or on its own terms.
    Ending ending_of(Running& r) const {
        Ending ending;
        ending.wall_timeout = options_.supervision.wall_timeout;
        ProcessEnd how;
        try {
            how = r.process->reap();
        } catch (const StartFailed& e) {
            if (e.for_now()) throw;
            ending.kind = Ending::NotStarted;
            ending.reason = not_started(e);
            return ending;
        }
        switch (r.verdict) {
            case Watchdog::Verdict::Hung:
                ending.kind = Ending::Hung;
                break;
            case Watchdog::Verdict::OutOfTime:
                ending.kind = Ending::OutOfTime;
                break;
            case Watchdog::Verdict::GoOn:  // it ended on its own terms, not told to by the watchdog
                ending.kind = how.signalled ? Ending::Signalled : Ending::Exited;
                ending.code = how.code;
                break;
        }
        return ending;
    }

    void read_back(Running& r) {
        const Ending ending = ending_of(r);
        // A process ended: a start refused for now may succeed at once.
        retry_at_ = Clock::now();
        retry_wait_ = kFirstRetry;
        stalled_ = false;
        if (cap_ < kNoCap) ++cap_;
        note_isolation(r.block->record());
        remove_copy(*car_of(r.job).car);
        r.process.reset();
        // The result is made on the pool's threads, with the car's blocks.
        const std::shared_ptr<DriveBlock> block(std::move(r.block));
        const std::shared_ptr<DriveBlock> own(std::move(r.own));
        const std::uint64_t log_limit = options_.supervision.log_limit;
        pool_->submit(r.job, [this, job = r.job, car = car_of(r.job), block, own, ending, log_limit] {
            try {
                finish_logs(*car.car, log_limit);
                keep_result(job, car_result(*car.race, *car.car, *block, *own, ending, log_limit));
            } catch (const std::exception& e) {
                throw std::runtime_error(car_name(car) + ": " + e.what());
            }
        });
    }

    // Cars of the batch whose process is known to run.
    std::size_t started_cars() const {
        return static_cast<std::size_t>(std::count_if(
            running_.begin(), running_.end(), [](const Running& r) { return r.process && r.process->started(); }));
    }

    // A start refused with `others` of the batch's cars running: when it was
    // refused for now, the car waits in refused_ (first in line), no car
    // starts for a while, and then one more than `others` at most, a car
    // more each time one ends; false when it is not to be tried again.
    bool refused(std::size_t index, const StartFailed& e, std::size_t others) {
        if (!e.for_now()) return false;
        const Clock::time_point now = Clock::now();
        cap_ = others + 1;
        if (others == 0) {
            if (!stalled_) stalled_since_ = now;
            stalled_ = true;
            if (Watchdog::seconds_since(stalled_since_) >= kGiveUp) return false;
        }
        refused_.push_front(index);
        retry_at_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(retry_wait_));
        retry_wait_ = std::min(retry_wait_ * 2, kLastRetry);
        return true;
    }

    // Milliseconds until a refused start is tried again.
    int retry_in() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, kPollInterval));
    }

    void mark_not_started(std::size_t index, DriveBlock& block, DriveBlock& own, const StartFailed& e) {
        Ending ending;
        ending.kind = Ending::NotStarted;
        ending.reason = not_started(e);
        if (e.for_now()) ending.reason += " (still after " + std::to_string(static_cast<int>(kGiveUp)) + " s)";
        const CarJob& job = car_of(index);
        keep_result(index, car_result(*job.race, *job.car, block, own, ending));
        car_ended(index);
    }

    // Every car still driving is killed with its group and reaped, its
    // private copy of the plug-in removed.
    void abandon() noexcept {
        for (Running& r : running_) r.process->kill_group();
        for (Running& r : running_) {
            r.process.reset();
            remove_copy(*car_of(r.job).car);
        }
        running_.clear();
    }

    static constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);

    const RaceSource& races_;
    const BatchOptions& options_;
    const std::function<void(const CarsStatus&)>& tick_;
    const RaceTaken& taken_;
    const CarDone& done_;
    std::unique_ptr<PlanAhead> ahead_;
    std::shared_ptr<const RacePlan> race_;  // the race whose cars are starting
    std::size_t next_car_ = 0;              // its next car to start
    std::size_t jobs_started_ = 0;
    std::exception_ptr unplanned_;              // what planning the next race threw
    std::map<std::size_t, CarJob> jobs_;        // cars taken whose result is not made yet
    std::mutex results_mutex_;                  // results_ is written by the pool's threads
    std::map<std::size_t, CarResult> results_;  // made, waiting for an earlier car's
    std::size_t delivered_ = 0;                 // the next job to hand over
    std::vector<Running> running_;
    std::unique_ptr<WaypointWindow> window_;
    std::shared_ptr<const RacePlan> window_race_;
    // Cars whose start was refused for now, tried again first, not before retry_at_.
    std::deque<std::size_t> refused_;
    Clock::time_point retry_at_{};
    double retry_wait_ = kFirstRetry;
    // Since when starts have been refused with none of the batch's cars running.
    bool stalled_ = false;
    Clock::time_point stalled_since_{};
    // Cars that may run at once since a start was refused.
    std::size_t cap_ = kNoCap;
    CarsStatus status_;
    std::unique_ptr<ResultPool> pool_;  // after the results its tasks write: ended before them
};

}  // namespace

void supervise(const RaceSource& races, const BatchOptions& options, const std::function<void(const CarsStatus&)>& tick,
               const RaceTaken& taken, const CarDone& done) {
    Supervisor(races, options, tick, taken, done).run();
}

}  // namespace karvona::host::detail
