#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zubrik::test {

// A body no two offsets of which look alike, so a gap or a repeat shows. Its
// first byte is 0, like an MP4 box size, so it never passes for a web page.
inline std::string bodyOf(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    if (size > 0)
        body[0] = '\0';
    return body;
}

// Serves `body` with its length announced, in pieces. After `cut` bytes it
// drops the connection, or, when `hold` is given, waits while hold() is true
// (a stalled link, for at most 5 s) and then sends the rest.
inline void serveBody(httplib::Response& res, std::string body, const char* type,
                      std::optional<std::size_t> cut = std::nullopt,
                      std::function<bool()> hold = nullptr) {
    using namespace std::chrono_literals;
    const std::size_t length = body.size();
    if (length == 0) { // a provider of length 0 would mean "until the connection closes"
        res.set_content("", type);
        return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(
        length, type,
        [shared, cut, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (cut && offset >= *cut) {
                if (!hold)
                    return false;
                for (int i = 0; i < 500 && hold(); ++i)
                    std::this_thread::sleep_for(10ms);
                if (hold())
                    return false;
            }
            std::size_t end = shared->size();
            if (cut && offset < *cut)
                end = *cut;
            const std::size_t piece = std::min<std::size_t>(64 * 1024, end - offset);
            return sink.write(shared->data() + offset, piece);
        });
}

} // namespace zubrik::test
