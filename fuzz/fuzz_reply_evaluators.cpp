// Any bytes as a service reply: both evaluators end in exactly one outcome,
// and the JSON reader answers every access chain consistently.

#include "FuzzSupport.h"

#include "resolve/JsonReply.h"
#include "app/ReplyEvaluators.h"
#include "resolve/ReplyEvaluation.h"

#include <QRegularExpression>

#include <array>
#include <cstring>
#include <span>
#include <vector>

using namespace zubrik;
using namespace zubrik::fuzz;

namespace {

using Step = JsonStep;
constexpr Step kZero[] = {Step::at(0)};
// `data` itself, `data[0]`, and every chain the evaluators read.
const std::array<std::span<const Step>, 6> kChains = {
    std::span<const Step>(), itemReplyPaths().echo, itemReplyPaths().url,
    feedReplyPaths().echo,   feedReplyPaths().url,  kZero};

const QString kNoUrl = QStringLiteral("出错，未获取到解析的URL地址！");
const QString kItemMismatch = QStringLiteral(
    "item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");
const QString kFeedMismatch = QStringLiteral(
    "feed_id内容与获取的内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");

using Evaluator = void (*)(const QString&, ParseView&, MessageSink&);

struct Outcome {
    QString box; // empty when the URL was shown
    QString result;
    bool operator==(const Outcome&) const = default;
};

Outcome evaluateOnce(Evaluator evaluator, const QString& mismatch, const QString& reply,
                     const QString& contentId) {
    RecordingView view;
    view.id = contentId;
    RecordingSink sink;
    evaluator(reply, view, sink);

    require(sink.boxes.size() + std::size_t(view.resultWrites) == 1, "exactly one outcome",
            QString::number(sink.boxes.size()) + QLatin1Char('/') +
                QString::number(view.resultWrites));
    require(view.id == contentId && view.caption == QStringLiteral("解析"),
            "an evaluator changes nothing but the result box");
    if (view.resultWrites == 1) {
        require(!view.result.isEmpty(), "an empty URL is never shown");
        return {{}, view.result};
    }
    const Box& box = sink.boxes.front();
    require(box.style == BoxStyle::Plain, "evaluator boxes are plain");
    require((box.text == mismatch && box.title == QStringLiteral("错误")) ||
                (box.text == kNoUrl && box.title == QStringLiteral("Error")),
            "box text and title", box.text + QLatin1Char('|') + box.title);
    require(view.result == QStringLiteral("earlier result"), "a box leaves the result box");
    return {box.text, {}};
}

void checkEvaluator(Evaluator evaluator, const QString& mismatch, const QString& reply,
                    const QString& contentId) {
    const Outcome first = evaluateOnce(evaluator, mismatch, reply, contentId);
    // Nothing may carry over from one evaluation to the next.
    require(evaluateOnce(evaluator, mismatch, reply, contentId) == first,
            "the same reply gives the same outcome");
}

const QRegularExpression
    kJsonNumber(QStringLiteral(R"(\A-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?\z)"));

void checkValue(const JsonReply& reply, std::span<const Step> chain, const JsonValue& value) {
    using Kind = JsonValue::Kind;
    if (!reply.compiles())
        require(value.kind == Kind::Failed, "nothing reads from a reply that does not compile");
    if (value.kind == Kind::Number)
        require(kJsonNumber.match(value.text).hasMatch(), "a number is its JSON literal",
                value.text);
    else if (value.kind != Kind::String)
        require(value.text.isEmpty(), "only strings and numbers carry text");
    if (value.kind == Kind::Failed && reply.compiles())
        require(!chain.empty(), "the whole reply always reads");
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.kind == b.kind && a.text == b.text;
}

void checkJsonReply(QStringView text) {
    const JsonReply reply(text);
    std::array<JsonValue, kChains.size()> values;
    for (std::size_t i = 0; i < kChains.size(); ++i) {
        values[i] = reply.evaluate(kChains[i]);
        checkValue(reply, kChains[i], values[i]);
    }
    // A second reader alive at the same time gets buffers of its own and
    // must see the same values; the first must still read the same too.
    const JsonReply twin(text);
    require(twin.compiles() == reply.compiles(), "compiles is stable");
    for (std::size_t i = 0; i < kChains.size(); ++i) {
        require(twin.evaluate(kChains[i]) == values[i], "a second reader agrees");
        require(reply.evaluate(kChains[i]) == values[i], "evaluate is repeatable");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reply as WebRequest hands it over: the body decoded as UTF-8.
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& id : {QStringLiteral("6722937568188438787"), QString()})
        checkEvaluator(zu_JSON数据, kItemMismatch, reply, id);
    for (const QString& id : {QStringLiteral("4388235736617455616"), QString()})
        checkEvaluator(mei_JSON数据, kFeedMismatch, reply, id);

    checkJsonReply(reply);
    // The same bytes as UTF-16 code units reach lone surrogates and text
    // that UTF-8 decoding would have replaced.
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    checkJsonReply(QStringView(units.data(), qsizetype(units.size())));
    return 0;
}
