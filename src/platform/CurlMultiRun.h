#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace zubrik {

// How a transfer driven by runInMulti() ended.
struct MultiRunEnd {
    enum class How {
        Finished, // libcurl ended it; `code` is its result
        Stopped,  // the caller's check stopped it
        Broken,   // the multi interface itself failed
    };
    How how = How::Broken;
    CURLcode code = CURLE_OK;
};

// Gives the longest wait until the next look, or nullopt to stop the
// transfer where it stands.
using MultiRunCheck = std::function<std::optional<std::chrono::milliseconds>()>;

// Drives one easy handle to its end inside a multi handle of its own, so the
// calling thread wakes often enough to apply limits libcurl has no option
// for (a stall counted in milliseconds, a cancel). `check` runs after every
// step of the transfer; a stop request on `cancel` wakes the wait at once.
MultiRunEnd runInMulti(CURL* easy, const std::stop_token& cancel, const MultiRunCheck& check);

} // namespace zubrik
