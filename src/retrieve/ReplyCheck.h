#pragma once

#include "platform/Result.h"
#include "platform/net/HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace zubrik {

// What a reply tells of the body a download fetches: its length and what ties
// a later range reply to this very body.
struct BodyIdentity {
    std::int64_t length = -1; // -1: not announced
    QByteArray etag;          // a strong ETag, when sent
    QByteArray lastModified;  // when sent
    bool acceptsRanges = false;

    // What a range request names in If-Range and a range reply must repeat:
    // the ETag, else the Last-Modified date; empty when nothing ties one
    // reply to another (a weak ETag cannot).
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }

    static BodyIdentity of(const HttpReplyInfo& info);
};

// What one request asked for: the body from `from` up to `to` (exclusive; -1
// for its end), with a Range header or without one (then `from` is 0).
struct AskedRange {
    std::int64_t from = 0;
    std::int64_t to = -1;
    bool ranged = false;
    bool operator==(const AskedRange&) const = default;
};

// "bytes <first>-<last>/<total or *>", or "bytes */<total>" (then first and
// last are -1). Strict: digits only, nothing that overflows.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1; // -1: "*"
};
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// How a reply's head fits what its request asked for and the body the
// download began with (`began`; an empty identity before the first reply).
struct ReplyVerdict {
    enum class Kind {
        WholeBody, // the body from its first byte; `identity` tells of it
        Range,     // the bytes asked for from `asked.from` up to `end`
        Misfit,    // a range reply that does not fit, or of another body: `failure` says which
        Refused,   // an error status, a web page, an empty body: `failure`
    };
    Kind kind = Kind::Refused;
    std::int64_t end = -1; // Range: one past the last byte it brings
    BodyIdentity identity; // WholeBody
    Failure failure;       // Misfit, Refused
};

// Every reply goes through here, once its head is in. A 206 fits when its
// Content-Range starts where asked, ends no later than asked (a server may
// send less, the rest is asked for again), names the same total, and repeats
// the validator the download began with; to a request without Range it fits
// only when it covers the whole body. A 200 is the whole body, also to a
// range request (the server ignored the range, or the body changed). A body
// in a content coding other than identity (gzip...) is refused: its bytes
// are not the file's.
ReplyVerdict checkReply(const HttpReplyInfo& info, const AskedRange& asked,
                        const BodyIdentity& began);

} // namespace zubrik
