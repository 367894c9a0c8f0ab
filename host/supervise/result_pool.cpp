/*
 * Tasks go through a queue to the worker threads and come back as job numbers in done_. One mutex
 * guards this state, but a worker releases it while its task runs. pending_ counts a job from
 * submit() until take_done() hands it over, so it covers queued, running and ended tasks alike.
 */
#include "result_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace karvona::host::detail {

// A thread the system will not give (its process limit counts threads) is
// one fewer: the pool works with those it has, or in submit() without any.
ResultPool::ResultPool(unsigned threads) {
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

ResultPool::~ResultPool() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Ended jobs stay in pending_ until taken, so the sizes match only when no task is
        // running: 3 pending with 2 in done_ means one still is.
        task_done_.wait(lock, [this] { return queue_.empty() && done_.size() == pending_; });
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ResultPool::submit(std::size_t job, std::function<void()> task) {
    if (threads_.empty()) {
        ++pending_;
        try {
            task();
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
        }
        done_.push_back(job);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++pending_;
        queue_.push_back({job, std::move(task)});
    }
    work_ready_.notify_one();
}

std::size_t ResultPool::pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

std::vector<std::size_t> ResultPool::take_done() {
    std::vector<std::size_t> done;
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
        pending_ -= done.size();
        // Cleared as it is taken, so one failure is thrown once and the next call starts afresh.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
    return done;
}

void ResultPool::wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_done_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !done_.empty(); });
}

void ResultPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end a worker: it leaves only once the queue is empty.
        if (queue_.empty()) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            task.run();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::size_t job = task.job;
        task = Task{};  // what the task held (the car's block) goes now
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        // A task that threw is listed too; otherwise pending_ would never be matched and the
        // destructor would wait forever.
        done_.push_back(job);
        task_done_.notify_all();
    }
}

}  // namespace karvona::host::detail
