/*
 * Table-driven tests for the two reply evaluators: zu_JSON数据 reads item replies and mei_JSON数据
 * reads feed replies. Each case builds a reply text with the helpers below and sets a content ID
 * on a FakeParseView. It then expects one of three outcomes: the URL written to the result with
 * one log line, a mismatch box, or a no-URL box. Each case runs twice on the same view and sink,
 * so any state kept between calls would show up. A separate test checks that the URL text arrives
 * unchanged after JSON unescaping.
 */
#include "app/FakeParseView.h"
#include "app/ReplyEvaluators.h"
#include "support/RecordingMessageSink.h"

#include <gtest/gtest.h>

#include <string>

using namespace zubrik;
using zubrik::test::FakeParseView;
using zubrik::test::RecordingMessageSink;
using zubrik::test::ShownBox;

namespace {

// Each road has its own mismatch text, while the no-URL text is shared by both; the expected box
// titles also differ between these two outcomes.
const QString kItemMismatch = QStringLiteral(
    "item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");
const QString kFeedMismatch = QStringLiteral(
    "feed_id内容与获取的内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");
const QString kNoUrl = QStringLiteral("出错，未获取到解析的URL地址！");
// With 19 digits this ID is past the range a double holds exactly (about 9.007e15), so a numeric
// echo can only match if it is compared by its digits.
const QString kId = QStringLiteral("6722937568188438787");
const std::string kUrl = "https://v.example.test/video/1.mp4";

enum class Road { Item, Feed };
enum class Outcome { Url, Mismatch, NoUrl };

// An item reply with the given JSON texts for the echo and the URL list.
std::string itemReply(const std::string& echo, const std::string& urlList) {
    // The echo and the URL list are spliced in as raw JSON, so callers pass the quotes themselves;
    // this lets a case give the echo as a string, number, literal, object or array.
    return R"({"status_code":0,"data":{"item":{"item_id_str":)" + echo +
           R"(,"origin_video_download":{"url_list":)" + urlList + "}}}}";
}
std::string itemOk(const std::string& echo) {
    // Only the first element's url counts, and the second element, "other", is there to show that.
    return itemReply(echo, R"([{"url":")" + kUrl + R"("},{"url":"other"}])");
}
std::string feedReply(const std::string& echo, const std::string& url) {
    // The url is also raw JSON, so callers wrap a real address in quotes and can pass 12, null or
    // {} unquoted.
    return R"({"data":{"feed_id":)" + echo + R"(,"media":{"url":)" + url + "}}}";
}

struct Case {
    const char* name;
    Road road;
    QString contentId;
    std::string reply;
    Outcome outcome;
};

// The expected outcomes make several rules visible. The echo must match the ID as exact text, so
// "abC" against "abc", a leading U+FEFF, and 1.5 against 1.50 all mismatch. A missing or
// unreadable echo passes only when the ID is empty, and then the URL decides: an empty reply gives
// NoUrl with an empty ID but Mismatch with kId. A non-string echo never matches, not even an empty
// ID or the ID "true".
const Case kCases[] = {
    {"item success", Road::Item, kId, itemOk("\"6722937568188438787\""), Outcome::Url},
    {"feed success", Road::Feed, kId, feedReply("\"6722937568188438787\"", '"' + kUrl + '"'),
     Outcome::Url},
    {"echo differs in case", Road::Item, "abC", itemOk("\"abc\""), Outcome::Mismatch},
    {"echo differs", Road::Feed, kId, feedReply("\"6722937568188438788\"", '"' + kUrl + '"'),
     Outcome::Mismatch},
    {"echo as 19-digit number", Road::Item, kId, itemOk("6722937568188438787"), Outcome::Url},
    {"echo number keeps its digits", Road::Feed, "1.50", feedReply("1.50", '"' + kUrl + '"'),
     Outcome::Url},
    {"echo number is not rounded", Road::Feed, "1.5", feedReply("1.50", '"' + kUrl + '"'),
     Outcome::Mismatch},
    {"echo with a leading U+FEFF", Road::Item, kId, itemOk("\"\\ufeff6722937568188438787\""),
     Outcome::Mismatch},
    {"echo true vs empty ID", Road::Item, "", itemOk("true"), Outcome::Mismatch},
    {"echo null vs empty ID", Road::Item, "", itemOk("null"), Outcome::Mismatch},
    {"echo object vs empty ID", Road::Item, "", itemOk("{}"), Outcome::Mismatch},
    {"echo array vs empty ID", Road::Feed, "", feedReply("[]", '"' + kUrl + '"'),
     Outcome::Mismatch},
    {"echo true vs ID true", Road::Item, "true", itemOk("true"), Outcome::Mismatch},
    {"no echo, empty ID, URL decides", Road::Item, "",
     R"({"data":{"item":{"origin_video_download":{"url_list":[{"url":"u"}]}}}})", Outcome::Url},
    {"no echo, empty ID, no URL", Road::Feed, "", R"({"data":{}})", Outcome::NoUrl},
    {"no echo", Road::Item, kId, R"({"data":{"item":{}}})", Outcome::Mismatch},
    {"empty url_list", Road::Item, kId, itemReply('"' + kId.toStdString() + '"', "[]"),
     Outcome::NoUrl},
    {"first element without url", Road::Item, kId,
     itemReply('"' + kId.toStdString() + '"', R"([{"uri":"x"},{"url":"second"}])"), Outcome::NoUrl},
    {"url empty text", Road::Feed, kId, feedReply('"' + kId.toStdString() + '"', "\"\""),
     Outcome::NoUrl},
    {"url a number", Road::Feed, kId, feedReply('"' + kId.toStdString() + '"', "12"),
     Outcome::NoUrl},
    {"url null", Road::Feed, kId, feedReply('"' + kId.toStdString() + '"', "null"), Outcome::NoUrl},
    {"url an object", Road::Feed, kId, feedReply('"' + kId.toStdString() + '"', "{}"),
     Outcome::NoUrl},
    {"url_list an object with member 0", Road::Item, kId,
     itemReply('"' + kId.toStdString() + '"', R"({"0":{"url":"u0"}})"), Outcome::Url},
    {"url_list a string", Road::Item, kId, itemReply('"' + kId.toStdString() + '"', R"("abc")"),
     Outcome::NoUrl},
    {"duplicate echo: last counts", Road::Item, kId,
     R"({"data":{"item":{"item_id_str":"1","origin_video_download":{"url_list":[{"url":"u"}]},"item_id_str":"6722937568188438787"}}})",
     Outcome::Url},
    {"duplicate echo: last differs", Road::Item, kId,
     R"({"data":{"item":{"item_id_str":"6722937568188438787","item_id_str":"1","origin_video_download":{"url_list":[{"url":"u"}]}}}})",
     Outcome::Mismatch},
    {"member of null, empty ID", Road::Feed, "", R"({"data":null})", Outcome::NoUrl},
    {"member of null", Road::Feed, kId, R"({"data":null})", Outcome::Mismatch},
    {"member of a string", Road::Feed, "", R"({"data":"text"})", Outcome::NoUrl},
    {"reply through __proto__", Road::Feed, kId,
     R"({"__proto__":)" + feedReply('"' + kId.toStdString() + '"', '"' + kUrl + '"') + "}",
     Outcome::Url},
    {"two __proto__ keys", Road::Item, kId,
     itemOk('"' + kId.toStdString() + '"').insert(1, R"("x":{"__proto__":{},"__proto__":{}},)"),
     Outcome::Mismatch},
    {"empty reply", Road::Item, kId, "", Outcome::Mismatch},
    {"empty reply, empty ID", Road::Item, "", "", Outcome::NoUrl},
    {"HTML page", Road::Feed, kId, "<!DOCTYPE html><html><body>error</body></html>",
     Outcome::Mismatch},
    {"truncated", Road::Item, kId, itemOk('"' + kId.toStdString() + '"').substr(0, 60),
     Outcome::Mismatch},
    {"trailing garbage", Road::Item, kId, itemOk('"' + kId.toStdString() + '"') + "x",
     Outcome::Mismatch},
    {"script, not data", Road::Feed, kId,
     "(function(){return " + feedReply('"' + kId.toStdString() + '"', '"' + kUrl + '"') + "})()",
     Outcome::Mismatch},
    {"feed reply to item evaluator", Road::Item, kId,
     feedReply('"' + kId.toStdString() + '"', '"' + kUrl + '"'), Outcome::Mismatch},
    {"item reply to feed evaluator", Road::Feed, kId, itemOk('"' + kId.toStdString() + '"'),
     Outcome::Mismatch},
    {"2000 levels deep", Road::Item, kId,
     itemOk('"' + kId.toStdString() + '"')
         .insert(1, R"("deep":)" + std::string(2000, '[') + std::string(2000, ']') + ","),
     Outcome::Mismatch},
    {"20 MB reply", Road::Item, kId,
     itemOk('"' + kId.toStdString() + '"')
         .insert(1, R"("pad":")" + std::string(20 << 20, 'p') + "\","),
     Outcome::Url},
};

// The fixture has no state of its own and exists only to carry the Case parameter.
class EvaluatorTable : public testing::TestWithParam<Case> {};

TEST_P(EvaluatorTable, ShowsTheUrlOrOneBox) {
    const Case& c = GetParam();
    FakeParseView view;
    view.id = c.contentId;
    // The preset text lets the failure outcomes prove that the result is left untouched.
    view.result = QStringLiteral("earlier result");
    RecordingMessageSink messages;
    const QString reply = QString::fromStdString(c.reply);

    // The same reply twice gives the same outcome: nothing is kept between calls.
    for (int round = 0; round < 2; ++round) {
        // The log and the boxes are cleared each round so that the second round's checks see only
        // that round's effects, while the view's result carries over.
        view.log.clear();
        messages.boxes.clear();
        if (c.road == Road::Item)
            zu_JSON数据(reply, view, messages);
        else
            mei_JSON数据(reply, view, messages);

        // No outcome may change the content ID the view holds.
        EXPECT_EQ(view.id, c.contentId);
        switch (c.outcome) {
        case Outcome::Url:
            EXPECT_TRUE(messages.boxes.isEmpty());
            // ASSERT stops the test here, so front() is never called on an empty log.
            ASSERT_EQ(view.log.size(), 1);
            EXPECT_TRUE(view.log.front().startsWith(QStringLiteral("result ")));
            EXPECT_FALSE(view.result.isEmpty());
            break;
        case Outcome::Mismatch:
            EXPECT_TRUE(view.log.isEmpty());
            ASSERT_EQ(messages.boxes.size(), 1);
            // ShownBox is compared whole: text, title and style must all match, and the text
            // depends on the road.
            EXPECT_EQ(messages.boxes.front(),
                      (ShownBox{c.road == Road::Item ? kItemMismatch : kFeedMismatch,
                                QStringLiteral("错误"), BoxStyle::Plain}));
            EXPECT_EQ(view.result.toStdString(), "earlier result");
            break;
        case Outcome::NoUrl:
            EXPECT_TRUE(view.log.isEmpty());
            ASSERT_EQ(messages.boxes.size(), 1);
            EXPECT_EQ(messages.boxes.front(),
                      (ShownBox{kNoUrl, QStringLiteral("Error"), BoxStyle::Plain}));
            EXPECT_EQ(view.result.toStdString(), "earlier result");
            break;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so every other
// character becomes '_'; for example, "20 MB reply" becomes "20_MB_reply". The cast to unsigned
// char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Replies, EvaluatorTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The URL goes into the result box exactly as the reply has it.
TEST(Evaluators, WriteTheUrlText) {
    FakeParseView view;
    view.id = kId;
    RecordingMessageSink messages;
    // The item path stores the first url_list element, which is kUrl.
    zu_JSON数据(QString::fromStdString(itemOk('"' + kId.toStdString() + '"')), view, messages);
    EXPECT_EQ(view.result.toStdString(), kUrl);
    mei_JSON数据(QString::fromStdString(feedReply('"' + kId.toStdString() + '"',
                                                  R"("https://v.test/视频?a=1\u0026b=\"2\"")")),
                 view, messages);
    EXPECT_EQ(view.result, QStringLiteral("https://v.test/视频?a=1&b=\"2\""));
    EXPECT_TRUE(messages.boxes.isEmpty());
}

} // namespace
