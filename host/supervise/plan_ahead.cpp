/*
 * A worker thread fills a bounded queue of plans and take() empties it, sharing one mutex. room_
 * wakes the worker when a slot frees, ready_ the taker when a plan or failure arrives. Without a
 * worker, take() plans on the spot.
 */
#include "plan_ahead.h"

#include <system_error>

namespace karvona::host::detail {

PlanAhead::PlanAhead(const RaceSource& races, std::size_t ahead) : races_(races), ahead_(ahead) {
    if (ahead_ == 0 || races_.count == 0) return;
    try {
        thread_ = std::thread([this] { plan_all(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): each plan made when taken.
    }
}

PlanAhead::~PlanAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PlanAhead::plan_all() {
    for (std::size_t made = 0; made < races_.count; ++made) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Only this thread adds plans, so the queue cannot outgrow ahead_ while the next one
            // is made unlocked.
            room_.wait(lock, [&] { return stopping_ || plans_.size() < ahead_; });
            if (stopping_) return;
        }
        std::shared_ptr<const RacePlan> plan;
        try {
            plan = std::make_shared<const RacePlan>(races_.next());
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        const bool made_one = plan != nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (made_one) plans_.push_back(std::move(plan));
        }
        ready_.notify_one();
        if (!made_one) return;
    }
}

std::shared_ptr<const RacePlan> PlanAhead::take() {
    ++taken_;
    // The thread stays joinable after plan_all() returns, so plans still queued are not bypassed.
    if (!thread_.joinable()) return std::make_shared<const RacePlan>(races_.next());
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !plans_.empty() || failure_; });
    // Queued plans go first: if the third race fails, two takes succeed and the third throws.
    if (plans_.empty()) std::rethrow_exception(failure_);
    std::shared_ptr<const RacePlan> plan = std::move(plans_.front());
    plans_.pop_front();
    lock.unlock();
    room_.notify_one();
    return plan;
}

}  // namespace karvona::host::detail
