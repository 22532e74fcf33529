// The first exception of several threads, kept to be thrown on the caller's.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace tessapint {

class FirstFailure {
public:
    void keep()
    {
        const std::lock_guard lock(lock_);
        if (!failure_)
            failure_ = std::current_exception();
        happened_ = true;
    }
    bool happened() const { return happened_; }
    void rethrow()
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::mutex lock_;
    std::exception_ptr failure_;
    std::atomic<bool> happened_{false};
};

} // namespace tessapint
