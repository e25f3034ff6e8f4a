/*
 * Judges the head of each HTTP reply against what its request asked for and the body the download
 * began with, and turns it into a ReplyVerdict. checkReply runs its checks in a fixed order: the
 * status, a web page's content type, the content codings, and then, for a 206 only, the parsed
 * Content-Range, its size against Content-Length, the validator and total of the body begun, and
 * last the bounds asked for. The local helpers build the Refused and Misfit verdicts; a Misfit
 * carries the Content-Range text and the status in its failure.
 */
#include "ReplyCheck.h"

#include "retrieve/PageSniff.h"

#include <limits>

namespace zubrik {

namespace {

// Strict decimal: empty text or any other character (a sign, a space) gives none, and so does a
// value past the int64 maximum, instead of wrapping.
std::optional<std::int64_t> digits(QByteArrayView text) {
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checked before multiplying. With the maximum 9223372036854775807 and a digit 8, value
        // may be at most 922337203685477579, since 922337203685477579 * 10 + 8 =
        // 9223372036854775798 still fits.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

ReplyVerdict refused(Failure failure) {
    ReplyVerdict verdict;
    verdict.kind = ReplyVerdict::Kind::Refused;
    verdict.failure = std::move(failure);
    return verdict;
}

ReplyVerdict misfit(FailureKind kind, const HttpReplyInfo& info) {
    ReplyVerdict verdict;
    verdict.kind = ReplyVerdict::Kind::Misfit;
    verdict.failure = fail(kind, QString::fromLatin1(info.header("content-range")), info.status);
    return verdict;
}

// The content codings the reply names other than identity, as sent; empty
// when the body is the file's bytes themselves.
QByteArray codingsOf(const HttpReplyInfo& info) {
    QByteArray codings;
    for (const auto& [name, value] : info.headers) {
        if (name != "content-encoding")
            continue;
        for (const QByteArray& coding : value.split(',')) {
            const QByteArray trimmed = coding.trimmed();
            if (trimmed.isEmpty() || trimmed.compare("identity", Qt::CaseInsensitive) == 0)
                continue;
            // Joins the codings of every Content-Encoding header: "gzip, identity" and a second
            // header "br" give "gzip, br".
            codings += (codings.isEmpty() ? "" : ", ") + trimmed;
        }
    }
    return codings;
}

ReplyVerdict wholeBody(const HttpReplyInfo& info, std::int64_t length) {
    // Only an announced zero is refused; -1 (not announced) passes as a whole body of unknown
    // length.
    if (length == 0)
        return refused(fail(FailureKind::EmptyBody));
    ReplyVerdict verdict;
    verdict.kind = ReplyVerdict::Kind::WholeBody;
    verdict.identity = BodyIdentity::of(info);
    // Overrides the Content-Length taken by of(), because a 206 covering the whole body passes its
    // Content-Range total here.
    verdict.identity.length = length;
    return verdict;
}

} // namespace

BodyIdentity BodyIdentity::of(const HttpReplyInfo& info) {
    BodyIdentity identity;
    identity.length = info.contentLength;
    const QByteArray etag = info.header("etag");
    // A weak ETag says two bodies are alike, not byte for byte the same.
    if (!etag.startsWith("W/"))
        identity.etag = etag;
    identity.lastModified = info.header("last-modified");
    // Lowercased, so "Bytes" counts; "none" or no header gives false.
    identity.acceptsRanges = info.header("accept-ranges").toLower().contains("bytes");
    return identity;
}

std::optional<ContentRange> parseContentRange(QByteArrayView value) {
    value = value.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    // Skips the six characters of "bytes ".
    const QByteArrayView text = value.sliced(6).trimmed();
    const qsizetype slash = text.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArrayView bounds = text.first(slash);
    const QByteArrayView total = text.sliced(slash + 1);
    ContentRange range;
    if (total != "*") {
        const std::optional<std::int64_t> size = digits(total);
        if (!size)
            return std::nullopt;
        range.total = *size;
    }
    if (bounds == "*")
        return range.total >= 0 ? std::optional(range) : std::nullopt;
    const qsizetype dash = bounds.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const std::optional<std::int64_t> first = digits(bounds.first(dash));
    const std::optional<std::int64_t> last = digits(bounds.sliced(dash + 1));
    // Inclusive bounds within the total: "bytes 0-99/100" passes, "bytes 0-100/100" gives none.
    if (!first || !last || *last < *first || (range.total >= 0 && *last >= range.total))
        return std::nullopt;
    range.first = *first;
    range.last = *last;
    return range;
}

ReplyVerdict checkReply(const HttpReplyInfo& info, const AskedRange& asked,
                        const BodyIdentity& began) {
    // A 416 is a misfit only when a Range was sent; otherwise it falls to the status check below.
    if (info.status == 416 && asked.ranged)
        return misfit(FailureKind::BadRange, info);
    if (info.status < 200 || info.status > 299)
        return refused(fail(FailureKind::HttpStatus, {}, info.status));
    if (isPageContentType(info.contentType))
        return refused(fail(FailureKind::RefusedContent, QString::fromLatin1(info.contentType)));
    // The download asks for identity; a server that still codes the body
    // would have the coded bytes saved as the video.
    if (const QByteArray codings = codingsOf(info); !codings.isEmpty())
        return refused(fail(FailureKind::CodedBody, QString::fromLatin1(codings)));
    // Any other 2xx, a 200 to a range request included, is the whole body, sized by
    // Content-Length.
    if (info.status != 206)
        return wholeBody(info, info.contentLength);

    const std::optional<ContentRange> range = parseContentRange(info.header("content-range"));
    if (!range || range->first < 0)
        return misfit(FailureKind::BadRange, info);
    // Bounds are inclusive: "100-199" is 100 bytes.
    const std::int64_t size = range->last - range->first + 1;
    if (info.contentLength >= 0 && info.contentLength != size)
        return misfit(FailureKind::BadRange, info);
    if (!asked.ranged) {
        // Sent a part of the body although the whole was asked for: only the
        // whole body from its first byte will do.
        if (range->first != 0 || range->total < 0 || range->last + 1 != range->total)
            return misfit(FailureKind::BadRange, info);
        return wholeBody(info, range->total);
    }
    // Of the body the download began with: the same validator, the same total.
    const QByteArray validator = began.validator();
    if (!validator.isEmpty()) {
        // Reads the header of the same kind as the validator: the ETag when the download began
        // with a strong one, else Last-Modified.
        const QByteArray repeated =
            began.etag.isEmpty() ? info.header("last-modified") : info.header("etag");
        if (repeated != validator)
            return misfit(FailureKind::BodyChanged, info);
    }
    // A total of "*" (-1) also fails against a known length.
    if (began.length >= 0 && range->total != began.length)
        return misfit(FailureKind::BodyChanged, info);
    // asked.to is exclusive. If 1000 to 2000 is asked, "1000-1999" fits, and so does a shorter
    // "1000-1499" (end 1500). "1000-2000" and "999-1999" are misfits.
    const bool fits = range->first == asked.from && (asked.to < 0 || range->last < asked.to) &&
                      (range->total < 0 || range->last < range->total);
    if (!fits)
        return misfit(FailureKind::BadRange, info);
    ReplyVerdict verdict;
    verdict.kind = ReplyVerdict::Kind::Range;
    verdict.end = range->last + 1;
    // Keeps the identity the download began with; only a length still unknown is filled in from
    // the total.
    verdict.identity = began;
    if (verdict.identity.length < 0)
        verdict.identity.length = range->total;
    return verdict;
}

} // namespace zubrik
