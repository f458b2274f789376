// Jobs whose results are taken in submission order, run on a pool that is
// started only when a second job is in flight (a one-piece stream runs on the
// calling thread).
#pragma once

#include <deque>
#include <future>
#include <memory>

#include "thread_pool.h"

namespace tarnflate {

template <class Result>
class OrderedJobs {
public:
    explicit OrderedJobs(unsigned threads) : threads_(threads ? threads : ThreadPool::hardware_threads()) {}

    template <class Job>
    void submit(Job job, bool alone) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        inflight_.push_back(task->get_future());
        if (alone && inflight_.size() == 1) {
            (*task)();
            return;
        }
        if (!pool_) pool_ = std::make_unique<ThreadPool>(threads_);
        pool_->submit([task] { (*task)(); });
    }
    // Enough work queued to keep every worker busy: take a result first.
    bool saturated() const { return inflight_.size() > 2 * size_t(threads_); }
    bool empty() const { return inflight_.empty(); }
    Result take() {
        Result r = inflight_.front().get();
        inflight_.pop_front();
        return r;
    }

private:
    unsigned threads_;
    std::unique_ptr<ThreadPool> pool_;
    std::deque<std::future<Result>> inflight_;
};

}  // namespace tarnflate
