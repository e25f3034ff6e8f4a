/*
 * Tests checkReply, which judges an HTTP reply against the range that was asked for and the
 * identity noted from the body's first reply. Its verdict is a whole body, a fitting range with
 * the offset it ends at, a misfit, or a refusal, each with a failure kind. The Verdicts table
 * walks each case through the same loop. The other tests check BodyIdentity::of, which reads that
 * identity from a first reply, and parseContentRange, which the range checks rest on.
 */
#include "retrieve/ReplyCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

using namespace zubrik;
using Kind = ReplyVerdict::Kind;

namespace {

// Builds a reply with the status, headers and Content-Length it is given; -1 is the default
// length, used where no length is given. Headers stay in the order passed, so later checks see
// them as a server would send them.
HttpReplyInfo reply(long status, std::vector<std::pair<QByteArray, QByteArray>> headers,
                    std::int64_t contentLength = -1) {
    HttpReplyInfo info;
    info.status = status;
    info.contentLength = contentLength;
    for (auto& [name, value] : headers) {
        // The match is exact, so only a lowercase "content-type" fills contentType; the table's
        // rows always use lowercase names.
        if (name == "content-type")
            info.contentType = value;
        info.headers.append({name, value});
    }
    return info;
}

// Maps a verdict kind to a word so that EXPECT_STREQ failures print which verdict came out rather
// than an enum's number; "?" covers a value outside the four enumerators.
const char* name(Kind kind) {
    switch (kind) {
    case Kind::WholeBody:
        return "whole body";
    case Kind::Range:
        return "range";
    case Kind::Misfit:
        return "misfit";
    case Kind::Refused:
        return "refused";
    }
    return "?";
}

// One table case: the row name becomes the trace on failure, `began` is the identity from the
// first reply, and `kind` is the expected verdict.
struct Row {
    const char* name;
    HttpReplyInfo info;
    AskedRange asked;
    BodyIdentity began;
    Kind kind;
    std::int64_t end = -1;                             // Range
    std::optional<FailureKind> failure = std::nullopt; // Misfit, Refused
};

} // namespace

TEST(ReplyCheckTest, Verdicts) {
    // `tagged` is tied by an ETag, `dated` only by its Last-Modified date, `untied` by neither;
    // all three are 1000 bytes and accept ranges.
    const BodyIdentity tagged{1000, "\"v1\"", "Wed, 21 Oct 2015 07:28:00 GMT", true};
    const BodyIdentity dated{1000, "", "Wed, 21 Oct 2015 07:28:00 GMT", true};
    const BodyIdentity untied{1000, "", "", true};
    const BodyIdentity none;
    // `whole` asks no Range; `middle` asks bytes 200 up to but not including 700, so a reply of
    // "bytes 200-699" fits it and ends at 700, while "bytes 200-700" is one byte too many; `rest`
    // asks from 200 to the end.
    const AskedRange whole{0, -1, false};
    const AskedRange middle{200, 700, true};
    const AskedRange rest{200, -1, true};
    const QByteArray etag = "etag";
    const QByteArray range = "content-range";
    const QByteArray date = "last-modified";
    const QByteArray coding = "content-encoding";
    const std::vector<Row> rows = {
        // The whole body.
        {"200", reply(200, {{etag, "\"v1\""}}, 1000), whole, none, Kind::WholeBody},
        {"200 to a range request: the server sent it all", reply(200, {}, 1000), middle, tagged,
         Kind::WholeBody},
        {"empty 200", reply(200, {}, 0), whole, none, Kind::Refused, -1, FailureKind::EmptyBody},
        {"empty 200 to a resume", reply(200, {{etag, "\"v1\""}}, 0), rest, tagged, Kind::Refused,
         -1, FailureKind::EmptyBody},
        {"206 to a request without Range, covering it all",
         reply(206, {{range, "bytes 0-999/1000"}}, 1000), whole, none, Kind::WholeBody},
        {"206 to a request without Range, a part only",
         reply(206, {{range, "bytes 200-699/1000"}}, 500), whole, none, Kind::Misfit, -1,
         FailureKind::BadRange},
        {"206 to a request without Range, from 0 but short",
         reply(206, {{range, "bytes 0-499/1000"}}, 500), whole, none, Kind::Misfit, -1,
         FailureKind::BadRange},
        // Ranges that fit.
        {"206 as asked", reply(206, {{range, "bytes 200-699/1000"}, {etag, "\"v1\""}}, 500), middle,
         tagged, Kind::Range, 700},
        {"206 shorter than asked: the rest is asked for again",
         reply(206, {{range, "bytes 200-299/1000"}, {etag, "\"v1\""}}, 100), middle, tagged,
         Kind::Range, 300},
        {"206 up to the end of an open range",
         reply(206, {{range, "bytes 200-999/1000"}, {etag, "\"v1\""}}), rest, tagged, Kind::Range,
         1000},
        {"206 tied by its date",
         reply(206, {{range, "bytes 200-699/1000"}, {date, dated.lastModified}}), middle, dated,
         Kind::Range, 700},
        {"206 with both, only the date changed: the ETag decides",
         reply(206, {{range, "bytes 200-699/1000"}, {etag, "\"v1\""}, {date, "Thu, 22 Oct 2015"}}),
         middle, tagged, Kind::Range, 700},
        {"206 of a body nothing ties", reply(206, {{range, "bytes 200-699/1000"}}), middle, untied,
         Kind::Range, 700},
        {"206 naming its total after a body of unknown length",
         reply(206, {{range, "bytes 200-999/1000"}, {etag, "\"v1\""}}), rest,
         BodyIdentity{-1, "\"v1\"", "", false}, Kind::Range, 1000},
        // Another body.
        {"206 with a new ETag (If-Range ignored)",
         reply(206, {{range, "bytes 200-699/1000"}, {etag, "\"v2\""}}), middle, tagged,
         Kind::Misfit, -1, FailureKind::BodyChanged},
        {"206 without the ETag", reply(206, {{range, "bytes 200-699/1000"}}), middle, tagged,
         Kind::Misfit, -1, FailureKind::BodyChanged},
        {"206 with a new date",
         reply(206, {{range, "bytes 200-699/1000"}, {date, "Thu, 22 Oct 2015"}}), middle, dated,
         Kind::Misfit, -1, FailureKind::BodyChanged},
        {"206 with another total", reply(206, {{range, "bytes 200-699/2000"}, {etag, "\"v1\""}}),
         middle, tagged, Kind::Misfit, -1, FailureKind::BodyChanged},
        {"206 with an unknown total for a known length",
         reply(206, {{range, "bytes 200-699/*"}, {etag, "\"v1\""}}), middle, tagged, Kind::Misfit,
         -1, FailureKind::BodyChanged},
        // Ranges that do not fit.
        {"206 starting elsewhere", reply(206, {{range, "bytes 0-499/1000"}, {etag, "\"v1\""}}),
         middle, tagged, Kind::Misfit, -1, FailureKind::BadRange},
        {"206 one byte past what was asked",
         reply(206, {{range, "bytes 200-700/1000"}, {etag, "\"v1\""}}), middle, tagged,
         Kind::Misfit, -1, FailureKind::BadRange},
        {"206 ending past what was asked",
         reply(206, {{range, "bytes 200-799/1000"}, {etag, "\"v1\""}}), middle, tagged,
         Kind::Misfit, -1, FailureKind::BadRange},
        {"206 whose length disagrees with its range",
         reply(206, {{range, "bytes 200-699/1000"}, {etag, "\"v1\""}}, 400), middle, tagged,
         Kind::Misfit, -1, FailureKind::BadRange},
        {"206 without Content-Range", reply(206, {{etag, "\"v1\""}}), middle, tagged, Kind::Misfit,
         -1, FailureKind::BadRange},
        {"416 to a range request", reply(416, {{range, "bytes */1000"}}), rest, tagged,
         Kind::Misfit, -1, FailureKind::BadRange},
        // Refused.
        {"416 to a request without Range", reply(416, {}), whole, none, Kind::Refused, -1,
         FailureKind::HttpStatus},
        {"404", reply(404, {}), whole, none, Kind::Refused, -1, FailureKind::HttpStatus},
        {"503 to a resume", reply(503, {}), rest, tagged, Kind::Refused, -1,
         FailureKind::HttpStatus},
        {"a web page", reply(200, {{"content-type", "text/html; charset=utf-8"}}, 1000), whole,
         none, Kind::Refused, -1, FailureKind::RefusedContent},
        {"a web page for a range",
         reply(206, {{"content-type", "text/html"}, {range, "bytes 200-699/1000"}}), middle, tagged,
         Kind::Refused, -1, FailureKind::RefusedContent},
        // A content coding: the bytes are not the file's, whatever they unpack to.
        {"gzip", reply(200, {{coding, "gzip"}}, 1000), whole, none, Kind::Refused, -1,
         FailureKind::CodedBody},
        {"gzip for a range", reply(206, {{coding, "GZIP"}, {range, "bytes 200-699/1000"}}), middle,
         tagged, Kind::Refused, -1, FailureKind::CodedBody},
        {"identity, then br", reply(200, {{coding, "identity, br"}}, 1000), whole, none,
         Kind::Refused, -1, FailureKind::CodedBody},
        {"identity named", reply(200, {{coding, " Identity "}}, 1000), whole, none,
         Kind::WholeBody},
    };
    // Each row runs alone against the same fixed identities; SCOPED_TRACE names the row in any
    // failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReplyVerdict verdict = checkReply(row.info, row.asked, row.began);
        EXPECT_STREQ(name(verdict.kind), name(row.kind));
        // An end is only expected for a fitting range; for other kinds the row's -1 is never
        // compared.
        if (row.kind == Kind::Range) {
            EXPECT_EQ(verdict.end, row.end);
        }
        // Only rows that name a failure check it, so WholeBody and Range rows leave
        // verdict.failure unchecked.
        if (row.failure) {
            EXPECT_STREQ(kindName(verdict.failure.kind), kindName(*row.failure));
        }
        // A refusal for its status must carry that status as its code, e.g. 404 for the "404" row
        // and 503 for the resume.
        if (row.kind == Kind::Refused && row.failure == FailureKind::HttpStatus) {
            EXPECT_EQ(verdict.failure.code, row.info.status);
        }
    }
}

// What the first reply tells of its body: a weak ETag ties nothing.
TEST(ReplyCheckTest, IdentityOfTheFirstReply) {
    // Wraps the headers in a 200 reply of 1000 bytes, so only the headers vary between the three
    // identities.
    const auto identity = [](std::vector<std::pair<QByteArray, QByteArray>> headers) {
        return BodyIdentity::of(reply(200, std::move(headers), 1000));
    };
    const BodyIdentity strong = identity({{"etag", "\"a\""},
                                          {"last-modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                                          {"accept-ranges", "bytes"}});
    EXPECT_EQ(strong.length, 1000);
    // With a strong ETag present, the ETag is the validator and the date is not.
    EXPECT_EQ(strong.validator(), QByteArray("\"a\""));
    EXPECT_TRUE(strong.acceptsRanges);
    const BodyIdentity weak =
        identity({{"etag", "W/\"a\""}, {"last-modified", "Wed, 21 Oct 2015 07:28:00 GMT"}});
    // A weak ETag (W/ prefix) is passed over and the Last-Modified date becomes the validator.
    EXPECT_EQ(weak.validator(), QByteArray("Wed, 21 Oct 2015 07:28:00 GMT"));
    // Without "accept-ranges: bytes" the body is taken not to accept ranges.
    EXPECT_FALSE(weak.acceptsRanges);
    // A weak ETag with no date leaves nothing to tie a resume to, so the validator is empty;
    // "accept-ranges: none" is also present.
    EXPECT_TRUE(identity({{"etag", "W/\"a\""}, {"accept-ranges", "none"}}).validator().isEmpty());
}

TEST(ReplyCheckTest, ContentRangeParsing) {
    struct Parsed {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> range; // first, last, total
    };
    const std::vector<Parsed> rows = {
        {"bytes 0-0/1", {{0, 0, 1}}},
        {"bytes 200-699/1000", {{200, 699, 1000}}},
        {" bytes 200-699/* ", {{200, 699, -1}}},
        {"bytes */1000", {{-1, -1, 1000}}},
        {"bytes 9223372036854775806-9223372036854775806/9223372036854775807",
         {{9223372036854775806, 9223372036854775806, 9223372036854775807}}},
        {"bytes 700-200/1000", std::nullopt},
        {"bytes 0-1000/1000", std::nullopt},
        {"bytes 0-99999999999999999999/1000", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes 0-9/", std::nullopt},
        {"bytes */*", std::nullopt},
        {"bytes 0-9", std::nullopt},
        {"items 0-9/10", std::nullopt},
        {"bytes 0 - 9/10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Parsed& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<ContentRange> parsed = parseContentRange(row.text);
        // ASSERT stops the row here on a mismatch, so the row's range is never dereferenced when
        // it holds no value.
        ASSERT_EQ(parsed.has_value(), row.range.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->first, (*row.range)[0]);
            EXPECT_EQ(parsed->last, (*row.range)[1]);
            EXPECT_EQ(parsed->total, (*row.range)[2]);
        }
    }
}
