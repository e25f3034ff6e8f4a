// Any bytes as a range reply's head and as events of a download's range
// plan: the reply check gives a verdict that fits what was asked, and the
// plan never leaves a gap, never hands out a byte twice, and never takes a
// byte written twice.

#include "FuzzSupport.h"

#include "retrieve/RangePlan.h"
#include "retrieve/ReplyCheck.h"
#include "retrieve/RetryBudget.h"

#include <QByteArray>

#include <algorithm>
#include <string_view>
#include <vector>

using namespace zubrik;
using namespace zubrik::fuzz;

namespace {

// Reads the input front to back; past its end every read gives 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The reader never fails: an input too short for its reads behaves as if padded with zero
    // bytes, so every prefix of an input still drives both checks.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int64_t number() { // 0 to 65535, so ranges stay small enough to check byte by byte
        return static_cast<std::int64_t>(byte()) << 8 | byte();
    }
    // Only the event loop in runThePlan stops on this; the reply check reads a fixed shape however
    // little input is left.
    bool empty() const { return at_ >= size_; }
    // Up to the next 0 byte (or the end).
    QByteArray text() {
        const std::size_t from = at_;
        while (at_ < size_ && data_[at_] != 0)
            ++at_;
        const QByteArray taken(reinterpret_cast<const char*>(data_ + from),
                               static_cast<qsizetype>(at_ - from));
        // The 0 terminator is consumed but not kept, so the next read starts after it; at the end
        // of the input nothing is skipped.
        if (at_ < size_)
            ++at_;
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A head of "HTTP/1.1 <status> ..." and "Name: value" lines.
HttpReplyInfo parseHead(const QByteArray& head) {
    HttpReplyInfo info;
    const QList<QByteArray> lines = head.split('\n');
    // The status is the second space-separated word of the first line, e.g. "HTTP/1.1 416 Range
    // Not Satisfiable" gives 416.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    bool ok = false;
    info.status = first.value(1).toLong(&ok);
    // A head without a readable status is treated as 206, so even heads with no status line reach
    // the range path of checkReply.
    if (!ok)
        info.status = 206;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines with no colon, or with one at the very start (an empty name), are skipped; only
        // the first colon splits, so a value may hold further colons.
        if (colon <= 0)
            continue;
        // Names are trimmed and lowercased, so "Content-Length" and " content-length" both match
        // the comparisons below.
        const QByteArray name = lines[i].first(colon).trimmed().toLower();
        const QByteArray value = lines[i].sliced(colon + 1).trimmed();
        if (name == "content-length")
            info.contentLength = value.toLongLong(&ok) >= 0 && ok ? value.toLongLong() : -1;
        if (name == "content-type")
            info.contentType = value;
        // Every named line is kept, duplicates included, in the order sent.
        info.headers.append({name, value});
    }
    return info;
}

void checkTheReply(Bytes& in) {
    // One flag byte shapes the request: bit 0 a Range request, bit 1 a closed end, bit 2 a known
    // length, bits 3 and 4 validators from the first reply.
    const std::uint8_t flags = in.byte();
    AskedRange asked;
    asked.ranged = flags & 1;
    asked.from = asked.ranged ? in.number() : 0;
    // A closed end lies at least one past from, e.g. from 10 and n 0 give to 11, so a closed
    // request never asks for nothing; -1 leaves it open.
    asked.to = flags & 2 ? asked.from + 1 + in.number() : -1;
    BodyIdentity began;
    began.length = flags & 4 ? in.number() : -1;
    if (flags & 8)
        began.etag = "\"v1\"";
    if (flags & 16)
        began.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    // The input up to the next 0 byte is the head; everything after it drives the plan.
    const HttpReplyInfo info = parseHead(in.text());
    const ReplyVerdict verdict = checkReply(info, asked, began);
    switch (verdict.kind) {
    case ReplyVerdict::Kind::Range:
        require(asked.ranged, "a range verdict for a request without Range");
        require(info.status == 206, "a range verdict for a status other than 206");
        require(verdict.end > asked.from, "a range that brings nothing");
        require(asked.to < 0 || verdict.end <= asked.to, "a range past what was asked");
        require(verdict.identity.length < 0 || verdict.end <= verdict.identity.length,
                "a range past the body's end");
        // When the first reply fixed a length, a range of a body of any other length must not be
        // accepted.
        require(began.length < 0 || verdict.identity.length == began.length,
                "a range of a body of another length");
        break;
    case ReplyVerdict::Kind::WholeBody:
        require(info.status >= 200 && info.status <= 299, "a whole body with an error status");
        // An unknown length (-1) passes; only a known length of 0 is rejected.
        require(verdict.identity.length != 0, "an empty body taken");
        break;
    case ReplyVerdict::Kind::Misfit:
    case ReplyVerdict::Kind::Refused:
        break;
    }
    (void)parseContentRange(info.header("content-range"));
    // Date is passed alongside Retry-After; whenever a wait comes back, it must not be negative.
    if (const auto seconds = retryAfterSeconds(info.header("retry-after").toStdString(),
                                               info.header("date").toStdString()))
        require(*seconds >= 0, "a negative wait");
}

void runThePlan(Bytes& in) {
    // Lengths stay below 65536, so every byte can be tracked one by one in writes.
    const std::int64_t length = in.number();
    // largest and smallestSteal are at least 1, so the plan is never given a zero limit.
    const std::int64_t largest = 1 + in.number();
    const std::int64_t smallestSteal = 1 + in.byte();
    // A prefix, when chosen, is clamped to the length and counts as already written, hence the 1s
    // filled into writes.
    const std::int64_t prefix = in.byte() & 1 ? std::min(length, in.number()) : 0;
    RangePlan plan(length, largest, smallestSteal, prefix);
    std::vector<std::uint8_t> writes(static_cast<std::size_t>(length), 0);
    std::fill(writes.begin(), writes.begin() + prefix, 1);
    std::vector<RangePlan::ClaimId> held;
    // Each event is an op byte, then (when claims are held) a byte choosing one of them, then any
    // operands the op reads.
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        // The chooser byte is read before the op is known, so it is consumed even by ops that do
        // not use it.
        const std::size_t which = held.empty() ? 0 : in.byte() % held.size();
        // Op modulo 7: 0 next, 1 claimFrom, 5 claimAt, 6 race a held claim, 2 advance, 3 complete
        // or release, 4 release.
        switch (op % 7) {
        case 0:
            if (const auto claim = plan.next())
                held.push_back(claim->id);
            break;
        case 1:
            // Positions are taken modulo length+1, so length itself, one past the last byte, can
            // be asked for too.
            if (const auto claim = plan.claimFrom(in.number() % (length + 1)))
                held.push_back(claim->id);
            break;
        case 5:
            if (const auto claim = plan.claimAt(in.number() % (length + 1)))
                held.push_back(claim->id);
            break;
        case 6:
            if (!held.empty()) {
                if (const auto claim = plan.race(held[which]))
                    held.push_back(claim->id);
            }
            break;
        case 2:
            if (!held.empty()) {
                // Bytes behind the claim's front (a race partner's) are not new.
                const RangePlan::ClaimId id = held[which];
                const std::int64_t at = plan.position(id);
                const std::int64_t bytes = std::min<std::int64_t>(in.byte(), plan.end(id) - at);
                // Counting starts at the later of position and front, e.g. position 40, front 50
                // and 20 bytes count only 50..59.
                for (std::int64_t b = std::max(at, plan.front(id)); b < at + bytes; ++b)
                    require(++writes[static_cast<std::size_t>(b)] == 1, "a byte written twice");
                plan.advance(id, bytes);
            }
            break;
        default:
            if (!held.empty()) {
                // complete is only tried on a whole claim, otherwise the claim is released;
                // afterwards every id the plan no longer holds leaves held, which may be more than
                // the one acted on.
                if (op % 7 == 3 && plan.whole(held[which]))
                    plan.complete(held[which]);
                else
                    plan.release(held[which]);
                std::erase_if(held, [&](RangePlan::ClaimId id) { return !plan.holds(id); });
            }
            break;
        }
        // Checked after every event, so the failure is reported on the event that first breaks the
        // plan.
        require(plan.consistent(), "a gap or an overlap in the plan");
    }
    // Whatever is left can still be handed out: nothing is stranded.
    for (const RangePlan::ClaimId id : held)
        plan.release(id);
    // guard bounds the drain: more than length+1 handouts fail the run instead of looping forever.
    std::int64_t guard = 0;
    while (const auto claim = plan.next()) {
        plan.advance(claim->id, claim->range.size());
        plan.complete(claim->id);
        require(++guard <= length + 1, "the plan hands out work forever");
    }
    require(plan.done(), "bytes left that nobody can claim");
}

} // namespace

// The reply check reads first and the plan gets whatever input follows, so one input drives both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    checkTheReply(in);
    runThePlan(in);
    return 0;
}
