#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zubrik {

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    QString url;
    QByteArray body;           // sent on both methods; a GET with a body carries it too
    QList<QByteArray> headers; // "Name: value", the agent included
    // A reply whose Content-Length announces more fails at once as too large.
    std::int64_t maxBodyBytes = -1;
};

// The final reply (after any redirects) as its head tells it.
struct HttpReplyInfo {
    long status = 0;
    QByteArray contentType;                           // as sent, empty when none
    std::int64_t contentLength = -1;                  // of this reply's body; -1: not announced
    int httpVersion = 0;                              // 10, 11, 20, 30; 0: not known
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case

    // The value of the first header named `lowerName` as stored (HttpTransfer
    // stores each value trimmed of white space); empty when none.
    QByteArray header(QByteArrayView lowerName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerName)
                return value;
        }
        return {};
    }
};

// Where one transfer's reply goes. A failure from either call ends the
// transfer with that failure.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    // The final reply's head, once, as soon as it is whole (before its first
    // body byte, which may be long in coming).
    virtual Status reply(const HttpReplyInfo& info) = 0;
    virtual Status body(const char* data, std::size_t size) = 0;
};

} // namespace zubrik
