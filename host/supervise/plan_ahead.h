// The plans of a batch's races, made a few races ahead of their cars'
// starts on a thread of their own, so that a car slot that frees never
// waits for a course to be generated, and the host holds only the plans
// of the races driving and of those next.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "karvona/host/batch.h"

namespace karvona::host::detail {

class PlanAhead {
public:
    // `ahead`: plans made before they are taken; 0 (or no thread to be
    // had): each made when taken, on the caller's thread.
    PlanAhead(const RaceSource& races, std::size_t ahead);
    // Stops planning (a plan being made is finished and dropped).
    ~PlanAhead();
    PlanAhead(const PlanAhead&) = delete;
    PlanAhead& operator=(const PlanAhead&) = delete;

    bool more() const { return taken_ < races_.count; }
    // The next race's plan, in order; throws what planning it threw.
    std::shared_ptr<const RacePlan> take();

private:
    void plan_all();

    const RaceSource& races_;
    const std::size_t ahead_;
    std::size_t taken_ = 0;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<std::shared_ptr<const RacePlan>> plans_;
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace karvona::host::detail
