/*
 * Runs resolveShareLink over a table of share links with a request callback that records each
 * method and URL asked for and returns the row's canned reply. A row without a reply must cause no
 * request at all. The single resolving row checks the service, the ID cut from the link, the video
 * address taken from the reply and the exact detail request made; every other row checks the
 * failure kind and code.
 */
#include "resolve/LinkResolver.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace zubrik;

namespace {

const ServiceHosts kHosts{QStringLiteral("item.test"), QStringLiteral("feed.test")};
const QString kId = QStringLiteral("6722937568188438787");
const QString kItemLink = QStringLiteral("https://item.test/item/") + kId + QStringLiteral("?app_id=1");
const QString kFeedLink = QStringLiteral("https://feed.test/s?feed_id=") + kId + QStringLiteral("&root_id=9");
const QString kItemReply = QStringLiteral(
    R"({"data":{"item":{"item_id_str":"6722937568188438787","origin_video_download":{"url_list":[{"url":"https://v.test/1.mp4"}]}}}})");

struct Case {
    const char* name;
    QString link;
    std::optional<Result<QString>> reply; // none: no request may be made
    std::optional<FailureKind> failure;   // none: resolves
    // The expected failure().code: 503 for the status row, the numeric value of Service::Feed for
    // the ID mismatch row, and 0 wherever it is left out.
    long code = 0;
};

const Case kCases[] = {
    {"item link resolves", kItemLink, Result<QString>(kItemReply), {}},
    {"no host", QStringLiteral("https://other.test/item/1"), {}, FailureKind::NotAShareLink},
    {"host but nothing to cut", QStringLiteral("https://item.test/"), {}, FailureKind::NotAShareLink},
    {"request fails", kItemLink, Result<QString>(Failure{FailureKind::Resolve, {}}),
     FailureKind::Resolve},
    {"status other than 200", kItemLink, Result<QString>(Failure{FailureKind::HttpStatus, {}, 503}),
     FailureKind::HttpStatus, 503},
    {"reply about another ID", kFeedLink,
     Result<QString>(QStringLiteral(R"({"data":{"feed_id":"1","media":{"url":"u"}}})")),
     FailureKind::IdMismatch, static_cast<long>(Service::Feed)},
    {"reply without an address", kItemLink,
     Result<QString>(QStringLiteral(R"({"data":{"item":{"item_id_str":"6722937568188438787"}}})")),
     FailureKind::NoVideoAddress},
};

TEST(LinkResolver, OneLinkAsAValue) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        const Result<ResolvedLink> result = resolveShareLink(
            c.link, kHosts, [&](const QString& method, const QString& url, const QString&) {
                asked << method + QLatin1Char(' ') + url;
                // Rows with no reply hand back a Setup failure if a request is made anyway, and
                // the request count checked next turns that into a test failure.
                return c.reply.value_or(Result<QString>(Failure{FailureKind::Setup, {}}));
            });
        // Exactly one request when the row has a reply, none otherwise, so links that are rejected
        // up front never reach the network.
        EXPECT_EQ(asked.size(), c.reply ? 1 : 0);
        if (!c.failure) {
            ASSERT_TRUE(result.ok()) << result.debugText().toStdString();
            EXPECT_EQ(result.value().service, Service::Item);
            EXPECT_EQ(result.value().contentId, kId);
            EXPECT_EQ(result.value().videoAddress, QStringLiteral("https://v.test/1.mp4"));
            // The one request is a GET on the item host's detail endpoint with the ID from the
            // link and source=share; the link's own app_id query does not carry over.
            EXPECT_EQ(asked.value(0),
                      QStringLiteral("GET https://item.test/bds/webapi/item/detail/?item_id=") +
                          kId + QStringLiteral("&source=share"));
            // The resolving row skips the failure checks below.
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.kind(), *c.failure);
        EXPECT_EQ(result.failure().code, c.code);
    }
}

} // namespace
