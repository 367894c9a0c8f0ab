// Cars' results made off the supervisor's thread. Making a result re-drives
// the whole car (redrive.h); done on the one thread that also starts and
// watches every car, it would hold back the cars waiting to start. Tasks
// run on a few threads; the supervisor takes the finished ones in its loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace karvona::host::detail {

class ResultPool {
public:
    // 0 threads: each task runs at once, in submit().
    explicit ResultPool(unsigned threads);
    // Waits for every task submitted.
    ~ResultPool();
    ResultPool(const ResultPool&) = delete;
    ResultPool& operator=(const ResultPool&) = delete;

    // `task` makes the result of job `job`.
    void submit(std::size_t job, std::function<void()> task);
    // Tasks submitted and not yet taken by take_done().
    std::size_t pending() const;
    // The jobs whose tasks have ended since the last call; rethrows the
    // first exception a task threw.
    std::vector<std::size_t> take_done();
    // Returns once a task has ended, or after `milliseconds`.
    void wait(int milliseconds);
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

private:
    struct Task {
        std::size_t job;
        std::function<void()> run;
    };
    void work();

    mutable std::mutex mutex_;
    std::condition_variable work_ready_, task_done_;
    std::deque<Task> queue_;
    std::vector<std::size_t> done_;
    std::exception_ptr failure_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace karvona::host::detail
