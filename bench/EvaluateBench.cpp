// Reply evaluation: both evaluators on a 1 MiB reply of their service,
// against the same two expressions evaluated by a JavaScript engine (duktape)
// after `var data = <reply>;`. Prints throughput (median of several runs) and,
// last, the ratio ours / engine.
#include "platform/MessageSink.h"
#include "app/ParseView.h"
#include "app/ReplyEvaluators.h"

#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zubrik;

namespace {

// Each reply is built to come out near this size, but filler stops only after passing its target,
// so a reply runs slightly over or under; the rates use the reply's real size.
constexpr size_t kReplySize = size_t{1} << 20;
constexpr int kRuns = 7;
const std::string kId = "7291847561029384756";
const std::string kUrl = "https://v.example.test/video/tos/cn/7291847561029384756.mp4?a=1&br=1080";

// Counts every message the evaluator shows, so main can require that a correct reply shows none.
class SilentSink : public MessageSink {
public:
    void show(const QString&, const QString&, BoxStyle) override { ++shown; }
    int shown = 0;
};

// Keeps only the content ID and the result text: main sets the ID in advance, and the evaluator's
// result is compared with kUrl; every other caption is dropped or returned empty.
class BenchView : public ParseView {
public:
    QString shareLink() const override { return {}; }
    QString parseCaption() const override { return {}; }
    void setParseCaption(const QString&) override {}
    void setWindowCaption(const QString&) override {}
    QString contentId() const override { return id; }
    void setContentId(const QString& value) override { id = value; }
    void setResultText(const QString& text) override { result = text; }
    QString id;
    QString result;
};

// Realistic filler: comment-like objects with text, counters and nested users.
std::string filler(std::mt19937& rng, size_t bytes) {
    // Entries with backslashes are already JSON escapes in the output, so the text stays valid
    // JSON while the evaluators still meet escapes, multi-byte UTF-8 and quotes.
    static const char* const kWords[] = {"视频", "好看",  "hello",   "the",
                                         "city", "night", "😀",       "music",
                                         "\\n",  "dance", "\\u4e2d", "\\\"ok\\\""};
    std::string out = "[";
    while (out.size() < bytes) {
        // Comma before every object but the first; the size is 1 while only the opening bracket is
        // there.
        if (out.size() > 1)
            out += ',';
        std::string text;
        // Between 3 and 14 words, each followed by a space.
        for (size_t w = 0, n = 3 + rng() % 12; w < n; ++w)
            text += std::string(kWords[rng() % std::size(kWords)]) + ' ';
        // Each object starts with a comma-free number pair as its ID and mixes strings, integers,
        // a decimal, false, null, a nested object and an empty array.
        out += R"({"cid":")" + std::to_string(rng()) + std::to_string(rng()) + R"(","text":")" +
               text + R"(","create_time":)" + std::to_string(1600000000 + rng() % 100000000) +
               R"(,"digg_count":)" + std::to_string(rng() % 100000) + R"(,"score":)" +
               std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000) +
               R"(,"is_author_digged":false,"reply_comment":null,"user":{"uid":")" +
               std::to_string(rng()) + R"(","nickname":"user)" + std::to_string(rng() % 9999) +
               R"(","avatar_thumb":{"url_list":["https://p.example.test/avatar/)" +
               std::to_string(rng()) + R"(.jpeg"],"width":720,"height":720}},"label_list":[]})";
    }
    return out + "]";
}

std::string itemReply() {
    // A fixed seed gives the same reply on every run.
    std::mt19937 rng(1);
    // The two halves leave room for the wrapping keys, so the whole stays near kReplySize; the
    // wanted item sits after one large array and before another, inside the item itself.
    const std::string half = filler(rng, kReplySize / 2 - 256);
    return R"({"status_code":0,"extra":{"now":1700000000000,"logid":"20231111"},"comments":)" +
           half + R"(,"data":{"item":{"item_id_str":")" + kId +
           R"(","desc":"一段描述","origin_video_download":{"url_list":[{"url":")" + kUrl +
           R"("},{"url":"https://backup.example.test/v.mp4"}],"width":1080,"height":1920},)" +
           R"("related":)" + filler(rng, kReplySize / 2 - 512) + "}}}";
}

std::string feedReply() {
    // A different seed from itemReply, so the two replies do not share their filler.
    std::mt19937 rng(2);
    const std::string half = filler(rng, kReplySize / 2 - 256);
    // Here the feed ID and the URL come after the comments, and the recommend array follows the
    // whole data object.
    return R"({"code":200,"message":"ok","data":{"feed_id":")" + kId + R"(","comments":)" + half +
           R"(,"media":{"url":")" + kUrl +
           R"(","duration":15.2,"width":720},"author":{"id":42,"name":"作者"}},"recommend":)" +
           filler(rng, kReplySize / 2 - 256) + "}";
}

using Clock = std::chrono::steady_clock;

// Median over kRuns runs of the bytes per second of `once`, each run
// repeating it until at least `runTime` has passed.
double medianRate(size_t bytes, const std::function<void()>& once, Clock::duration runTime) {
    std::vector<double> rates;
    // One untimed call, so the first timed run does not include first-use costs.
    once(); // warm up
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        size_t calls = 0;
        Clock::duration spent{};
        // A do-while makes at least one call per run, even when runTime is zero; for example 1 MiB
        // 300 times in 0.3 s gives about 1.05e9 bytes a second.
        do {
            once();
            ++calls;
            spent = Clock::now() - start;
        } while (spent < runTime);
        rates.push_back(double(bytes) * double(calls) /
                        std::chrono::duration<double>(spent).count());
    }
    std::sort(rates.begin(), rates.end());
    // With kRuns at 7, this is the fourth of the seven sorted rates.
    return rates[rates.size() / 2];
}

struct HeapDeleter {
    // Frees the engine's heap on every return from engineEvaluate.
    void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

// A fresh engine, the reply added as a script, the two expressions read.
bool engineEvaluate(const std::string& reply, const char* echo, const char* url) {
    const std::unique_ptr<duk_context, HeapDeleter> ctx(duk_create_heap_default());
    const std::string script = "var data = " + reply + ";";
    // The outcome of this script is not checked; it shows up when the two expressions fail or give
    // other strings.
    duk_peval_lstring_noresult(ctx.get(), script.data(), script.size());
    // duk_peval_string leaves its result or its error on top of the stack; the result is compared
    // with kId as a string, then popped.
    bool ok = duk_peval_string(ctx.get(), echo) == 0 && kId == duk_safe_to_string(ctx.get(), -1);
    duk_pop(ctx.get());
    ok = ok && duk_peval_string(ctx.get(), url) == 0 && kUrl == duk_safe_to_string(ctx.get(), -1);
    duk_pop(ctx.get());
    return ok;
}

// The two expressions are what the engine evaluates to give the same ID and URL that the evaluator
// checks and returns.
struct BenchedService {
    const char* name;
    std::string reply;
    void (*evaluator)(const QString&, ParseView&, MessageSink&);
    const char* echo;
    const char* url;
};

} // namespace

// Optional argument: milliseconds per run (default 300), e.g. short under a profiler.
int main(int argc, char** argv) {
    // The argument is read with atoi, so a non-number gives 0 ms: one call per run.
    const std::chrono::milliseconds runTime(argc > 1 ? std::atoi(argv[1]) : 300);
    const BenchedService services[] = {
        {"item (zu_JSON数据)", itemReply(), zu_JSON数据, "data.data.item.item_id_str",
         "data.data.item.origin_video_download.url_list[0].url"},
        {"feed (mei_JSON数据)", feedReply(), mei_JSON数据, "data.data.feed_id",
         "data.data.media.url"},
    };
    double oursTotal = 0, engineTotal = 0;
    for (const BenchedService& s : services) {
        const QString reply = QString::fromStdString(s.reply);
        BenchView view;
        view.id = QString::fromStdString(kId);
        SilentSink sink;
        // One check before any timing: the evaluator must put kUrl in the view and show no
        // message, and the engine must give both values; otherwise the program exits with status 1
        // and nothing is timed.
        s.evaluator(reply, view, sink);
        if (view.result != QString::fromStdString(kUrl) || sink.shown != 0 ||
            !engineEvaluate(s.reply, s.echo, s.url)) {
            std::fprintf(stderr, "%s: the reply does not give the URL\n", s.name);
            return 1;
        }
        // The same view and sink are reused, so each call overwrites the result.
        const double ours = medianRate(
            s.reply.size(), [&] { s.evaluator(reply, view, sink); }, runTime);
        const double engine = medianRate(
            s.reply.size(), [&] { engineEvaluate(s.reply, s.echo, s.url); }, runTime);
        std::printf("%-20s reply %zu bytes: ours %.2f GB/s, engine %.4f GB/s (%.1f MB/s)\n", s.name,
                    s.reply.size(), ours / 1e9, engine / 1e9, engine / 1e6);
        // Reciprocals summed for the harmonic mean below; rates of 1 and 3 GB/s give 2 / (1 + 1/3)
        // = 1.5 GB/s.
        oursTotal += 1 / ours;
        engineTotal += 1 / engine;
    }
    // Harmonic means: the same number of bytes through each evaluator.
    const double ours = 2 / oursTotal, engine = 2 / engineTotal;
    // The ratio of ours to the engine is printed last.
    std::printf("ours (both evaluators): %.2f GB/s (target >= 1 GB/s)\n", ours / 1e9);
    std::printf("engine (both expressions after var data = ...;): %.4f GB/s\n", engine / 1e9);
    std::printf("ratio ours/engine: %.1f (target >= 20)\n", ours / engine);
    return 0;
}
