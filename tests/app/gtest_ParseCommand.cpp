/*
 * Tests the parse command against a fake view, a recording message sink and a stub request
 * function that logs its call and returns a canned reply. Each Harness::run clears the log, runs
 * the command on one link and returns the log. The expectations can therefore check the exact
 * order of the caption, ID, window, request, result and box lines. The hosts are local addresses,
 * matched exactly, port included.
 */
#include "app/FakeParseView.h"
#include "app/ParseCommand.h"
#include "support/RecordingMessageSink.h"

#include <gtest/gtest.h>

using namespace zubrik;
using zubrik::test::FakeParseView;
using zubrik::test::RecordingMessageSink;

namespace {

// The item links' host comes first and the feed links' host second, as the item and feed tests use
// them.
const ServiceHosts kHosts{QStringLiteral("127.0.0.1:8443"), QStringLiteral("127.0.0.1:9443")};
const QString kId = QStringLiteral("6722937568188438787");
// A U+001E character follows the query. The expected ID and request show that only the ID in the
// path is used.
const QString kItemLink = QStringLiteral("https://127.0.0.1:8443/item/") + kId +
                          QStringLiteral("?app_id=1319") + QChar(0x1E) +
                          QStringLiteral("app=super");
const QString kItemReply = QStringLiteral(
    R"({"data":{"item":{"item_id_str":"6722937568188438787","origin_video_download":{"url_list":[{"url":"https://v.test/1.mp4"}]}}}})");
// The box logged for refused text: the message, the title, then BoxStyle cast to int, which is 0
// for the plain style.
const QString kRefused = QStringLiteral("box 请输入正确的需要解析地址 | 解析地址 | 0");

// Runs the command against a fake window, a recording message sink and a
// fake request; everything observable lands in one ordered log.
struct Harness {
    FakeParseView view;
    RecordingMessageSink messages;
    QString reply;
    int requests = 0;
    // The stub counts its calls, so tests can prove that refused text sends no request.
    ParseCommand command{view, messages, kHosts,
                         [this](const QString& method, const QString& url, const QString& body) {
                             ++requests;
                             view.log
                                 << QStringLiteral("request %1 %2 [%3]").arg(method, url, body);
                             return reply;
                         }};

    Harness() {
        // Boxes go into the view's own log, so they interleave with view changes in call order.
        messages.onShow = [this](const test::ShownBox& box) {
            view.log << QStringLiteral("box %1 | %2 | %3")
                            .arg(box.text, box.title)
                            .arg(static_cast<int>(box.style));
        };
    }
    QStringList run(const QString& link) {
        view.link = link;
        // Cleared before each run, so the returned log holds only this run's lines.
        view.log.clear();
        command.run();
        return view.log;
    }
};

TEST(ParseCommand, ItemLinkRunsTheWholeRoadInOrder) {
    Harness h;
    h.reply = kItemReply;
    const QStringList log = h.run(kItemLink);
    // For an item link, the caption, ID and window caption change before the request; the result
    // and the final caption follow it.
    EXPECT_EQ(log, (QStringList{
                       QStringLiteral("caption 解析Z"),
                       QStringLiteral("contentId ") + kId,
                       QStringLiteral("window Z解析/item_id：") + kId,
                       QStringLiteral("request GET https://127.0.0.1:8443/bds/webapi/item/detail/"
                                      "?item_id=6722937568188438787&source=share []"),
                       QStringLiteral("result https://v.test/1.mp4"),
                       QStringLiteral("caption 解析完成"),
                   }))
        << log.join('\n').toStdString();
}

TEST(ParseCommand, FeedLinkUsesTheFeedRoad) {
    Harness h;
    h.reply = QStringLiteral(
        R"({"data":{"feed_id":"4388235736617455616","media":{"url":"https://v.test/2.mp4"}}})");
    // A feed link takes its ID from the feed_id query parameter and builds its request from the
    // feed host with a fixed query.
    const QStringList log =
        h.run(QStringLiteral("https://127.0.0.1:9443/s?feed_id=4388235736617455616&lang=zh"));
    EXPECT_EQ(log, (QStringList{
                       QStringLiteral("caption 解析M"),
                       QStringLiteral("contentId 4388235736617455616"),
                       QStringLiteral("window M解析/feed_id：4388235736617455616"),
                       QStringLiteral("request GET https://127.0.0.1:9443/api/feed/show.json"
                                      "?feed_id=4388235736617455616&client_id=6996738379"
                                      "&version=8.2.0&device_id=33b025d6952094-689057fcac12fe-"
                                      "79647a3b-2073600-16c759e429aa2b&client_language=zh-Hans []"),
                       QStringLiteral("result https://v.test/2.mp4"),
                       QStringLiteral("caption 解析完成"),
                   }))
        << log.join('\n').toStdString();
}

// A failed request arrives as empty text: the evaluator's box, then the final caption.
TEST(ParseCommand, FailedRequestStillEvaluatesAndFinishes) {
    Harness h;
    // No reply is set, so the stub returns empty text. The old result must survive the failure.
    h.view.result = QStringLiteral("old");
    const QStringList log = h.run(kItemLink);
    ASSERT_EQ(log.size(), 6);
    EXPECT_TRUE(log[4].startsWith(QStringLiteral("box item_id_str内容与item_id内容不相符")));
    EXPECT_TRUE(log[4].endsWith(QStringLiteral("| 错误 | 0")));
    EXPECT_EQ(log[5], QStringLiteral("caption 解析完成"));
    EXPECT_EQ(h.view.result, QStringLiteral("old"));
}

TEST(ParseCommand, UnrecognisedTextAfterASuccessChangesNothing) {
    Harness h;
    h.reply = kItemReply;
    h.run(kItemLink);
    // A copy of the view after one success, compared field by field after each refused text.
    const FakeParseView before = h.view;
    // Empty text, another host and a port one digit short are all unrecognised, so each logs only
    // the refusal box.
    for (const QString& text : {QString(), QStringLiteral("https://127.0.0.2:8443/item/1"),
                                QStringLiteral("https://127.0.0.1:844/item/1")}) {
        EXPECT_EQ(h.run(text), QStringList{kRefused}) << text.toStdString();
        EXPECT_EQ(h.view.caption, before.caption);
        EXPECT_EQ(h.view.windowCaption, before.windowCaption);
        EXPECT_EQ(h.view.id, before.id);
        EXPECT_EQ(h.view.result, before.result);
    }
    // Only the first, successful run sent a request.
    EXPECT_EQ(h.requests, 1);
}

// A known host but nothing to cut: refused like unknown text, no request,
// and the button reads as it did before the click.
TEST(ParseCommand, LinkWithNothingToCutIsRefused) {
    Harness h;
    h.reply = kItemReply;
    h.run(kItemLink);
    for (const QString& text : {QStringLiteral("https://127.0.0.1:8443/share/1"),
                                QStringLiteral("https://127.0.0.1:8443/item/"),
                                QStringLiteral("https://127.0.0.1:9443/s?feed_id=")}) {
        const QStringList log = h.run(text);
        // A recognised host still moves the button: its service caption, then the done caption,
        // and only then the refusal box.
        ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
        EXPECT_TRUE(log[0] == QStringLiteral("caption 解析Z") ||
                    log[0] == QStringLiteral("caption 解析M"));
        EXPECT_EQ(log[1], QStringLiteral("caption 解析完成"));
        EXPECT_EQ(log[2], kRefused);
        // The ID, the window caption and the result keep the earlier success's values.
        EXPECT_EQ(h.view.id, kId);
        EXPECT_EQ(h.view.windowCaption, QStringLiteral("Z解析/item_id：") + kId);
        EXPECT_EQ(h.view.result, QStringLiteral("https://v.test/1.mp4"));
    }
    EXPECT_EQ(h.requests, 1);

    // A fresh harness has had no success, so after the refusal its caption goes back to the idle
    // text.
    Harness fresh;
    fresh.run(QStringLiteral("https://127.0.0.1:8443/item/"));
    EXPECT_EQ(fresh.view.caption, QStringLiteral("解析"));
}

// An empty ID still goes out; the ID is escaped only inside the address.
TEST(ParseCommand, IdGoesIntoTheAddressEscapedButIsKeptAsCut) {
    Harness h;
    // Nothing after "item/" before the query: the ID is stored empty and sent as "item_id=" with
    // no value.
    QStringList log = h.run(QStringLiteral("https://127.0.0.1:8443/item/?app_id=1"));
    EXPECT_EQ(h.view.id, QString());
    EXPECT_EQ(log[2], QStringLiteral("window Z解析/item_id："));
    EXPECT_EQ(log[3], QStringLiteral("request GET https://127.0.0.1:8443/bds/webapi/item/detail/"
                                     "?item_id=&source=share []"));

    // The space, the CJK character, "&" and "=" are percent-encoded in the request, while the view
    // and the window caption keep the raw text.
    log = h.run(QStringLiteral("https://127.0.0.1:8443/item/7 8中&x=1"));
    EXPECT_EQ(h.view.id, QStringLiteral("7 8中&x=1"));
    EXPECT_EQ(log[2], QStringLiteral("window Z解析/item_id：7 8中&x=1"));
    EXPECT_EQ(log[3], QStringLiteral("request GET https://127.0.0.1:8443/bds/webapi/item/detail/"
                                     "?item_id=7%208%E4%B8%AD%26x%3D1&source=share []"));
}

} // namespace
