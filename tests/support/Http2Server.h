#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zubrik::test {

// An HTTPS server on 127.0.0.1 that speaks HTTP/2 only (ALPN "h2"), with the
// build's test certificate, for what only HTTP/2 has: a stream reset in the
// middle of its body while the connection lives on, or the whole session
// ended over a protocol error. Each request is answered as a script says, on
// the connection's own thread (libnghttp2 over OpenSSL, blocking I/O).
class Http2Server {
public:
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers; // lower-case names
        int connection = 0;                                       // 0 for the first accepted
        std::optional<std::string> header(const std::string& lowerName) const;
    };
    struct Answer {
        enum class Cut {
            None,
            ResetStream,  // RST_STREAM (INTERNAL_ERROR); the connection serves on
            BreakSession, // GOAWAY (PROTOCOL_ERROR) naming no stream done; the peer leaves
        };
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers; // Content-Length is added
        std::string body;
        Cut cut = Cut::None;
        std::size_t cutAfter = 0; // body bytes sent before the cut
    };
    using Script = std::function<Answer(const Request&, int index)>;

    explicit Http2Server(Script script);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    QString url(const QString& path) const;
    std::vector<Request> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zubrik::test
