/*
 * Each table row pairs a reply text with a chain of steps after `data` and the kind and text that
 * `var data = <reply>;` followed by `data.<chain>` gives in JavaScript; JsonReply::evaluate must
 * give the same. Kind::Failed covers both a reply that does not compile and an expression that
 * would throw, such as reading a member of undefined or null. The remaining tests check that
 * replies alive at once, or built one after another on one thread, keep their own data, and that
 * "__proto__" keys are recognised at many byte offsets and in escaped spellings.
 */
#include "resolve/JsonReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zubrik;
using Kind = JsonValue::Kind;

namespace {

// "a.b[0].c" as steps after `data`; names point into `chain`, which lives on.
std::vector<JsonStep> steps(std::string_view chain) {
    // Walks the chain once: a '.' is skipped, "[n]" becomes an index step through std::stoi, and
    // any other run up to the next '.' or '[' becomes a name step. For example "a[0].b" gives name
    // a, at 0, name b, and the empty chain gives no steps, so evaluate reads `data` itself.
    std::vector<JsonStep> out;
    size_t i = 0;
    while (i < chain.size()) {
        if (chain[i] == '.') {
            ++i;
        } else if (chain[i] == '[') {
            const size_t close = chain.find(']', i);
            // The digits between the brackets run from i + 1 to just before close; for "[12]" at i
            // they are the two characters "12".
            out.push_back(JsonStep::at(std::stoi(std::string(chain.substr(i + 1, close - i - 1)))));
            i = close + 1;
        } else {
            const size_t end = chain.find_first_of(".[", i);
            out.push_back(JsonStep::name(chain.substr(i, end - i)));
            // find_first_of gives npos after the last name, which ends the loop; otherwise i stops
            // on the delimiter, which the next pass handles.
            i = end == std::string_view::npos ? chain.size() : end;
        }
    }
    return out;
}

// nested(2) is "[[]]"; the table uses nested(2000) to build a well-formed but deeply nested reply
// that is expected to come out as Failed.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// text holds a string's UTF-16 content or a number exactly as the reply wrote it ("1.50", "1E+2");
// it is empty for every other kind.
struct Case {
    std::string reply;
    const char* chain;
    Kind kind;
    QString text;
};

// What `var data = <reply>;` followed by `data.<chain>` gives in JavaScript.
const Case kCases[] = {
    // duplicates: the last one counts
    {R"({"a":1,"a":"two"})", "a", Kind::String, "two"},
    {R"({"a":{"b":"x"},"a":{}})", "a.b", Kind::Undefined, {}},
    // [0] on array, object, string
    {R"({"a":[7,8]})", "a[0]", Kind::Number, "7"},
    {R"({"a":[]})", "a[0]", Kind::Undefined, {}},
    {R"({"a":[]})", "a[0].b", Kind::Failed, {}},
    {R"({"a":{"0":"zero","1":"one"}})", "a[0]", Kind::String, "zero"},
    {R"({"a":{"00":"x"}})", "a[0]", Kind::Undefined, {}},
    {R"({"a":"xy"})", "a[0]", Kind::String, "x"},
    {R"({"a":"xy"})", "a[0][0]", Kind::String, "x"},
    {R"({"a":"xy"})", "a[0].b", Kind::Undefined, {}},
    {R"({"a":""})", "a[0]", Kind::Undefined, {}},
    {R"({"a":""})", "a[0].b", Kind::Failed, {}},
    {"{\"a\":\"\xF0\x9F\x98\x80\"}", "a[0]", Kind::String, QString(QChar(0xD83D))},
    {R"({"a":5})", "a[0]", Kind::Undefined, {}},
    // members of undefined, null and primitives
    {R"({})", "a.b", Kind::Failed, {}},
    {R"({"a":null})", "a.b", Kind::Failed, {}},
    {R"({"a":null})", "a[0]", Kind::Failed, {}},
    {R"({"a":3})", "a.b", Kind::Undefined, {}},
    {R"({"a":"s"})", "a.b", Kind::Undefined, {}},
    {R"({"a":true})", "a.b", Kind::Undefined, {}},
    {R"({"a":[1]})", "a.b", Kind::Undefined, {}},
    {R"([1])", "a", Kind::Undefined, {}},
    {R"("text")", "a", Kind::Undefined, {}},
    {R"(null)", "a", Kind::Failed, {}},
    // "__proto__" supplies the prototype
    {R"({"__proto__":{"a":"p"}})", "a", Kind::String, "p"},
    {R"({"a":"own","__proto__":{"a":"p"}})", "a", Kind::String, "own"},
    {R"({"__proto__":{"__proto__":{"a":{"b":"deep"}}}})", "a.b", Kind::String, "deep"},
    {R"({"\u005f_proto__":{"a":"escaped"}})", "a", Kind::String, "escaped"},
    {R"({"__proto__":["e"]})", "a", Kind::Undefined, {}},
    {R"({"x":{"__proto__":["e"]}})", "x[0]", Kind::String, "e"},
    {R"({"__proto__":null})", "a", Kind::Undefined, {}},
    {R"({"__proto__":{"a":1}})", "__proto__", Kind::Undefined, {}},
    {R"({"__proto__":5,"b":1})", "b", Kind::Number, "1"},
    {R"({"__proto__":{},"__proto__":{}})", "a", Kind::Failed, {}},
    {R"({"a":"ok","z":[{"__proto__":1,"\u005f_proto__":2}]})", "a", Kind::Failed, {}},
    {R"({"a":"ok","__proto__":{"__proto__":{}}})", "a", Kind::String, "ok"},
    // numbers as written
    {R"({"a":6722937568188438787})", "a", Kind::Number, "6722937568188438787"},
    {R"({"a":12345678901234567890})", "a", Kind::Number, "12345678901234567890"},
    {R"({"a" : 1.50 , "b":2})", "a", Kind::Number, "1.50"},
    {R"({"a":-0})", "a", Kind::Number, "-0"},
    {R"({"a":1E+2})", "a", Kind::Number, "1E+2"},
    {"{\"a\":1,\"b\":2,\"a\":3.0\n}", "a", Kind::Number, "3.0"},
    {R"({"x":"1","__proto__":{"a":[ 0.10 ,2]}})", "a[0]", Kind::Number, "0.10"},
    {R"({"a":{"0":{"b":[1,2]},"0":{"b":[3e1]}}})", "a[0].b[0]", Kind::Number, "3e1"},
    // numbers and strings a script engine takes but simdjson alone refuses
    {R"({"a":123456789012345678901234,"b":"x"})", "a", Kind::Number, "123456789012345678901234"},
    {R"({"a":-9223372036854775809})", "a", Kind::Number, "-9223372036854775809"},
    {R"({"n":1e400,"a":{"b":"ok"}})", "a.b", Kind::String, "ok"},
    {R"({"a":"x\ud800y","b":1e999})", "a", Kind::String,
     QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y")},
    {R"({"k\udc00":1,"a":["\ud83d\ude00\n",2e400]})", "a[0]", Kind::String, QStringLiteral("😀\n")},
    {R"({"a":1e400,"b":01})", "a", Kind::Failed, {}},
    {R"({"a":"\ud800","b":1.})", "a", Kind::Failed, {}},
    {R"({"a":"\ud800\x"})", "a", Kind::Failed, {}},
    // other kinds and strings
    {R"({"a":true})", "a", Kind::Boolean, {}},
    {R"({"a":null})", "a", Kind::Null, {}},
    {R"({"a":{}})", "a", Kind::Object, {}},
    {R"({"a":[]})", "a", Kind::Array, {}},
    {R"({"a":"\u4e2d\n\"\/"})", "a", Kind::String, QStringLiteral("中\n\"/")},
    {R"({"a":""})", "a", Kind::String, {}},
    // the reply itself is one number or string
    {"3", "", Kind::Number, "3"},
    {" -1.50e3 ", "", Kind::Number, "-1.50e3"},
    {R"("plain")", "", Kind::String, "plain"},
    {R"("x\ud800")", "", Kind::String, QStringLiteral("x") + QChar(0xD800)},
    {"123456789012345678901234", "", Kind::Number, "123456789012345678901234"},
    // a leading U+FEFF is part of the string, raw or escaped
    {"{\"a\":\"\xEF\xBB\xBFx\"}", "a", Kind::String, QChar(0xFEFF) + QStringLiteral("x")},
    {R"({"a":"\ufeffx"})", "a", Kind::String, QChar(0xFEFF) + QStringLiteral("x")},
    {R"({"a":"\ufeffx"})", "a[0]", Kind::String, QString(QChar(0xFEFF))},
    {"{\"a\":\"\\ud800\xEF\xBB\xBFx\",\"b\":1e999}", "a", Kind::String,
     QChar(0xD800) + (QChar(0xFEFF) + QStringLiteral("x"))},
    // replies that do not compile
    {"", "a", Kind::Failed, {}},
    {"   ", "a", Kind::Failed, {}},
    {"<html><body>502</body></html>", "a", Kind::Failed, {}},
    {R"({"a":1)", "a", Kind::Failed, {}},
    {R"({"a":1} x)", "a", Kind::Failed, {}},
    {R"({"a":1};)", "a", Kind::Failed, {}},
    {R"({'a':1})", "a", Kind::Failed, {}},
    {"{\"a\":1,\"b\":" + nested(2000) + "}", "a", Kind::Failed, {}},
};

// Each kCases entry becomes its own test instance, so one failing row does not hide the others.
class JsonReplyTable : public testing::TestWithParam<Case> {};

TEST_P(JsonReplyTable, EvaluatesLikeAScriptEngine) {
    const Case& c = GetParam();
    const JsonReply reply(QString::fromUtf8(c.reply));
    const std::vector<JsonStep> chain = steps(c.chain);
    const JsonValue value = reply.evaluate(chain);
    // The streamed reply and chain name the failing row, since a parameterised test shows only its
    // index.
    EXPECT_EQ(value.kind, c.kind) << c.reply << "  data." << c.chain;
    // Both sides are turned into std::string so a mismatch prints readable text; a lone surrogate
    // such as U+D800 still compares as its own UTF-16 unit before conversion only if the
    // conversions agree, which they do for equal inputs.
    EXPECT_EQ(value.text.toStdString(), c.text.toStdString()) << c.reply;
}

INSTANTIATE_TEST_SUITE_P(Replies, JsonReplyTable, testing::ValuesIn(kCases));

// Two replies alive on one thread do not share buffers.
TEST(JsonReply, OverlappingRepliesStayApart) {
    // Both replies are built before either is evaluated; if they shared a buffer, the first would
    // read 22.
    const JsonReply first(QStringLiteral(R"({"a":11})"));
    const JsonReply second(QStringLiteral(R"({"a":22})"));
    const auto chain = steps("a");
    EXPECT_EQ(first.evaluate(chain).text.toStdString(), "11");
    EXPECT_EQ(second.evaluate(chain).text.toStdString(), "22");
}

// A reply larger than the kept buffers, then a small one on the same thread.
TEST(JsonReply, HugeReplyThenSmallOne) {
    // A string value of 20 Mi 'x' characters, large enough that the reply cannot fit in any small
    // buffer a reader keeps between replies.
    const QString filler(20 * 1024 * 1024, QLatin1Char('x'));
    {
        const JsonReply huge(QStringLiteral(R"({"pad":")") + filler +
                             QStringLiteral(R"(","a":7})"));
        // Evaluated inside the block, so the huge reply is destroyed before the small one is built
        // on the same thread.
        EXPECT_EQ(huge.evaluate(steps("a")).text.toStdString(), "7");
    }
    const JsonReply small(QStringLiteral(R"({"a":8})"));
    EXPECT_EQ(small.evaluate(steps("a")).text.toStdString(), "8");
}

// "__proto__" keys are found wherever they stand in a long reply, plain or
// escaped, at every offset against the scanner's 16-byte steps.
TEST(JsonReply, ProtoKeysFoundAtEveryOffset) {
    // pad runs 0 to 39, shifting the key one byte each time across more than two 16-byte steps,
    // and each of the three key spellings is tried at every shift.
    const auto chain = steps("a");
    for (int pad = 0; pad < 40; ++pad) {
        const QString padding(pad, QLatin1Char('_'));
        for (const QString& key : {QStringLiteral("__proto__"), QStringLiteral(R"(\u005f_proto__)"),
                                   QStringLiteral(R"(__pr\u006fto__)")}) {
            SCOPED_TRACE(pad);
            // With the key as the only prototype source, "a" is not an own member, so "p" can only
            // come from the prototype the key sets.
            const JsonReply inherited(
                QStringLiteral(R"({"pad":"%1","%2":{"a":"p"}})").arg(padding, key));
            EXPECT_EQ(inherited.evaluate(chain).text.toStdString(), "p") << key.toStdString();
            // The key plus a plain "__proto__" puts two prototype keys in one literal, which a
            // script engine refuses; the reader must refuse the reply whichever spelling the first
            // one takes.
            const JsonReply twice(
                QStringLiteral(R"({"pad":"%1","%2":{},"__proto__":{},"a":1})").arg(padding, key));
            EXPECT_FALSE(twice.compiles()) << key.toStdString();
        }
    }
}

} // namespace
