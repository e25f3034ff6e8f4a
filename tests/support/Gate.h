#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zubrik::test {

// A one-way signal between a test and a server handler. A handler that waits
// on it always gives up after `limit`, so a failing test cannot hang the
// server's shutdown; declare the gate after the server so it opens first.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // True when the gate was opened, false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace zubrik::test
