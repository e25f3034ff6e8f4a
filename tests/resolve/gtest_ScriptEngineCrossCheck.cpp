// The reply reader against a real JavaScript engine (duktape): for thousands
// of generated replies, `var data = <reply>;` followed by each evaluator's
// expressions must give what JsonReply gives, and the evaluators must end
// the way the engine-driven algorithm ends.

#include "app/FakeParseView.h"
#include "resolve/JsonReply.h"
#include "resolve/ReplyEvaluation.h"
#include "app/ReplyEvaluators.h"
#include "support/RecordingMessageSink.h"

#include <duktape.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace zubrik;
using zubrik::test::FakeParseView;
using zubrik::test::RecordingMessageSink;
using zubrik::test::ShownBox;
using Kind = JsonValue::Kind;

namespace {

// Counts of generated JSON replies and of non-JSON texts; the summary divides evaluations by 4
// because each JSON reply is evaluated with all four expressions.
constexpr int kJsonReplies = 6000;
constexpr int kOtherTexts = 600;

// ---------------------------------------------------------------------------
// Reply generator

struct Reply {
    // Kept as UTF-8 bytes; it is converted to QString for the reader and passed as bytes to the
    // engine.
    std::string text; // UTF-8
    // True for json() output, false for other() output, which the tests treat as refused texts.
    bool json = true;
    // Set by key() from the unescaped name, so escaped spellings of "__proto__" count too.
    bool proto = false; // some key reads "__proto__"
};

// Used both as echoed IDs inside replies and as IDs handed to the evaluators, so matches and
// misses both occur; the list includes an empty ID, digits only, case variants and non-ASCII.
const char* const kIds[] = {"6722937568188438787", "abc", "ABC", "0", "", "1.50", "视频7"};

// Every choice comes from the seeded engine in call order, so the same seed and call sequence give
// the same replies on each run.
class ReplyGenerator {
public:
    explicit ReplyGenerator(uint64_t seed) : rng_(seed) {}

    // Clears the flag so it describes this reply only; one in ten replies is a random value, four
    // in ten an item reply and five in ten a feed reply.
    Reply json() {
        proto_ = false;
        // A leading byte order mark may be skipped by a JSON reader, and a
        // script engine reads it as white space.
        std::string text = chance(2) ? "\xEF\xBB\xBF" : "";
        text += ws();
        switch (pick(10)) {
        case 0:
            text += value(3);
            break;
        case 1:
        case 2:
        case 3:
        case 4:
            text += itemReply();
            break;
        default:
            text += feedReply();
            break;
        }
        text += ws();
        return {text, true, proto_};
    }

    // Texts that are not JSON; some of them are still valid scripts.
    Reply other() {
        // Served one per call, in order, before any generated broken text.
        static const char* const kFixed[] = {
            "",
            "   ",
            "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>",
            "{data:{feed_id:\"abc\",media:{url:\"u\"}}}",
            "{'data':{'feed_id':'abc'}}",
            "{\"data\":{\"feed_id\":\"abc\",}}",
            "[1,2,]",
            "{\"data\":{\"feed_id\":0x10}}",
            "{\"data\":{\"feed_id\":012}}",
            "{\"data\":{\"feed_id\":.5}}",
            "{\"data\":{\"feed_id\":+1}}",
            "{\"data\":{\"feed_id\":1.}}",
            "{\"data\":{\"feed_id\":NaN}}",
            "{\"data\":{\"feed_id\":Infinity}}",
            "{\"data\":{\"feed_id\":undefined}}",
            "{\"data\":{\"feed_id\":\"a\tb\"}}",
            "{\"data\":{\"feed_id\":\"a\nb\"}}",
            "{\"data\":{\"feed_id\":\"\\x41\"}}",
            "{\"data\":{\"feed_id\":\"\\u12\"}}",
            "{\"data\":{\"feed_id\":\"\\q\"}}",
            "{\"data\":/*c*/{\"feed_id\":\"abc\"}}",
            "{\"data\":{\"feed_id\":\"abc\"}}\n// trailer",
            "{\"data\":{}};data={\"data\":{\"feed_id\":\"abc\",\"media\":{\"url\":\"u\"}}}",
            "(function(){return {\"data\":{\"feed_id\":\"abc\"}}})()",
            "{\"a\":1}{\"b\":2}",
            "{\"a\" 1}",
            "{\"a\":1",
            "}",
            "nul",
            "True",
            "\"unterminated",
            "'single'",
            "{\"data\":{\"feed_id\":\"abc\"}}\xC2\xA0",
            "\v{\"data\":{}}",
        };
        constexpr size_t kFixedCount = sizeof(kFixed) / sizeof(kFixed[0]);
        // Counts calls to other(); the first kFixedCount calls return the fixed texts, later ones
        // a damaged JSON reply.
        const size_t n = fixedNext_++;
        if (n < kFixedCount)
            return {kFixed[n], false, false};
        // A JSON object or array cut short, or followed by stray text.
        Reply whole;
        // Retried until the text starts with '{' or '[' (no mark, no leading space, not a scalar)
        // and has no "__proto__" key, so cutting or appending cannot leave valid JSON.
        do {
            whole = json();
        } while (whole.text.find_first_of("{[") != 0 || whole.proto);
        // Trailing white space is dropped so the last byte is the closing bracket.
        while (!whole.text.empty() &&
               std::string_view(" \t\r\n").find(whole.text.back()) != std::string_view::npos)
            whole.text.pop_back();
        // pick(size) is at most size - 1, so the cut always removes at least the closing bracket;
        // 0 leaves an empty text.
        if (chance(50))
            return {whole.text.substr(0, pick(whole.text.size())), false, false};
        static const char* const kTails[] = {"x", ",", "}", "]", "\"", ";1", " 0", "{}"};
        // Each tail adds text after a complete value, which JSON does not allow.
        return {whole.text + kTails[pick(std::size(kTails))], false, false};
    }

private:
    // Gives 0 to n - 1 by remainder; n of 0 returns 0 instead of dividing by zero.
    size_t pick(size_t n) { return n == 0 ? 0 : size_t(rng_() % n); }
    // True for percent out of 100 draws, e.g. chance(2) on two values in a hundred.
    bool chance(int percent) { return pick(100) < size_t(percent); }

    // Half the entries are empty, so half the gaps carry no white space; the rest use only the
    // four white-space characters JSON allows.
    std::string ws() {
        static const char* const kSpaces[] = {"", "", "", "", "", " ", "\n", "\t", "\r\n", "  "};
        return kSpaces[pick(std::size(kSpaces))];
    }

    // Half the time a fixed literal; otherwise an optional minus, one to eight digits (one to
    // forty with a 20 percent chance), an optional fraction of one to twenty digits and an
    // optional exponent, e.g. "-37.05e+12".
    std::string number() {
        static const char* const kFixed[] = {"0",
                                             "-0",
                                             "-0.0",
                                             "0e0",
                                             "0.000",
                                             "1",
                                             "-1",
                                             "1.50",
                                             "1e2",
                                             "1E+2",
                                             "2.5e-3",
                                             "1e400",
                                             "-1e400",
                                             "1e-400",
                                             "4.9e-324",
                                             "1e308",
                                             "9007199254740993",
                                             "1.7976931348623157e308",
                                             "123456789012345678901234567890",
                                             "6722937568188438787",
                                             "0.1",
                                             "100",
                                             "-12.5E-0"};
        if (chance(50))
            return kFixed[pick(std::size(kFixed))];
        std::string n = chance(30) ? "-" : "";
        const size_t digits = 1 + pick(chance(20) ? 40 : 8);
        // The first digit is never zero, so a generated number never has the leading zero JSON
        // forbids.
        n += char('1' + pick(9));
        for (size_t i = 1; i < digits; ++i)
            n += char('0' + pick(10));
        if (chance(30)) {
            n += '.';
            for (size_t i = 0, f = 1 + pick(20); i < f; ++i)
                n += char('0' + pick(10));
        }
        if (chance(20)) {
            n += chance(50) ? 'e' : 'E';
            if (chance(50))
                n += chance(50) ? '-' : '+';
            // The exponent is 0 to 399 half the time, so some numbers overflow or underflow a
            // double.
            n += std::to_string(pick(chance(50) ? 400 : 30));
        }
        return n;
    }

    std::string hexUnit(unsigned unit) {
        static const char* const kLower = "0123456789abcdef";
        static const char* const kUpper = "0123456789ABCDEF";
        const char* hex = chance(50) ? kLower : kUpper;
        std::string out = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(unit >> shift) & 0xF];
        return out;
    }

    // The body of a string literal holding `plain`, some ASCII characters
    // written as escapes.
    std::string spell(std::string_view plain, int escapePercent) {
        std::string out;
        for (const char c : plain) {
            if (c == '"' || c == '\\')
                out += chance(50) ? std::string{'\\', c} : hexUnit(unsigned(c));
            else if (static_cast<unsigned char>(c) < 0x80 && chance(escapePercent))
                out += c == '/' && chance(50) ? std::string("\\/") : hexUnit(unsigned(c));
            else
                out += c;
        }
        return out;
    }

    // The pieces are already JSON string text, including lone and reversed surrogate escapes and
    // raw U+2028, U+2029, U+FEFF and DEL.
    std::string stringBody() {
        static const char* const kPieces[] = {"abc",
                                              "6722937568188438787",
                                              "https://v.example.test/v/1.mp4?a=1&b=2",
                                              " ",
                                              "\\\"",
                                              "\\\\",
                                              "\\/",
                                              "\\b",
                                              "\\f",
                                              "\\n",
                                              "\\r",
                                              "\\t",
                                              "\\u0000",
                                              "\\u001f",
                                              "\\u00e9",
                                              "\\u4e2d",
                                              "\\uFFFF",
                                              "\\uD83D\\uDE00",
                                              "\\ud800",
                                              "\\udfff",
                                              "\\uDBFF\\u0041",
                                              "\\udc00\\ud800",
                                              "\xE8\xA7\x86\xE9\xA2\x91",
                                              "\xF0\x9F\x98\x80",
                                              "\xC3\xA9",
                                              "\xE2\x80\xA8",
                                              "\xE2\x80\xA9",
                                              "\xEF\xBB\xBF",
                                              "\x7F",
                                              "'",
                                              "<>&",
                                              "__proto__"};
        std::string body;
        // pick(1) is 0, so a fifth of bodies are empty; otherwise zero to four pieces are joined.
        for (size_t i = 0, n = pick(chance(20) ? 1 : 5); i < n; ++i)
            body += kPieces[pick(std::size(kPieces))];
        return body;
    }

    std::string string() { return '"' + stringBody() + '"'; }

    // The flag is set from the plain name before spelling, since an escaped key must still be left
    // out of the engine comparison.
    std::string key(std::string_view name) {
        if (name == "__proto__")
            proto_ = true;
        return '"' + spell(name, 8) + '"';
    }

    // Names the evaluators read, plus keys differing only in case, index-like keys such as "0",
    // "00" and "-0", and names like "length" and "constructor" that a script engine resolves on
    // arrays, strings or objects without an own member.
    std::string randomKey() {
        static const char* const kKeys[] = {"data",
                                            "item",
                                            "item_id_str",
                                            "origin_video_download",
                                            "url_list",
                                            "url",
                                            "feed_id",
                                            "media",
                                            "0",
                                            "00",
                                            "1",
                                            "-0",
                                            "0.0",
                                            "x",
                                            "",
                                            "Data",
                                            "URL",
                                            "status_code",
                                            "length",
                                            "__proto",
                                            "constructor"};
        // Rare: such replies cannot be compared with this engine (see below).
        if (chance(1))
            return "__proto__";
        return kKeys[pick(std::size(kKeys))];
    }

    // At depth 0 only the six scalar cases are drawn, which ends the recursion; above it, two in
    // nine draws give an object and one in nine an array.
    std::string value(int depth) {
        const size_t kinds = depth > 0 ? 9 : 6;
        switch (pick(kinds)) {
        case 0:
            return "null";
        case 1:
            return chance(50) ? "true" : "false";
        case 2:
        case 3:
            return number();
        case 4:
        case 5:
            return string();
        case 6:
        case 7: {
            std::vector<std::pair<std::string, std::string>> members;
            // Zero to four members, each one level shallower.
            for (size_t i = 0, n = pick(5); i < n; ++i)
                members.emplace_back(randomKey(), value(depth - 1));
            return object(members);
        }
        default: {
            std::vector<std::string> elements;
            for (size_t i = 0, n = pick(4); i < n; ++i)
                elements.push_back(value(depth - 1));
            return array(elements);
        }
        }
    }

    // White space may follow each element and the opening bracket, matching what a JSON reader
    // accepts.
    std::string array(const std::vector<std::string>& elements) {
        std::string out = "[" + ws();
        for (size_t i = 0; i < elements.size(); ++i)
            out += (i ? "," + ws() : "") + elements[i] + ws();
        return out + "]";
    }

    // An object of the given members, with noise members and duplicate keys
    // mixed in now and then.
    std::string object(std::vector<std::pair<std::string, std::string>> members) {
        // The noise member can land at any of size + 1 positions, the end included.
        if (chance(30))
            members.insert(members.begin() + std::ptrdiff_t(pick(members.size() + 1)),
                           {randomKey(), value(1)});
        // The duplicate copies a key and either its value or a new one; the last occurrence is the
        // one a script engine keeps.
        if (!members.empty() && chance(10)) {
            const auto dup = members[pick(members.size())];
            members.insert(members.begin() + std::ptrdiff_t(pick(members.size() + 1)),
                           {dup.first, chance(50) ? dup.second : value(1)});
        }
        if (chance(2)) { // deep nesting beside the real members
            // Between 1 and 300 levels of empty arrays.
            const size_t depth = 1 + pick(300);
            members.emplace_back("deep", std::string(depth, '[') + std::string(depth, ']'));
        }
        std::string out = "{" + ws();
        // key() is called for every member, so a "__proto__" anywhere in the object sets the flag.
        for (size_t i = 0; i < members.size(); ++i) {
            out += (i ? "," + ws() : "") + key(members[i].first) + ws() + ":" + ws() +
                   members[i].second + ws();
        }
        return out + "}";
    }

    // The real member, most of the time; else missing, null or anything.
    std::optional<std::string> perturb(std::string real) {
        // Out of 100 rolls: 82 keep the real member, 6 drop it, 4 make it null, 1 hides it behind
        // a "__proto__" key and 7 replace it with a random value.
        const size_t roll = pick(100);
        if (roll < 82)
            return real;
        if (roll < 88)
            return std::nullopt;
        if (roll < 92)
            return "null";
        if (roll < 93) // the real member reached through the prototype
            return object({{"__proto__", real}});
        return value(2);
    }

    using Members = std::vector<std::pair<std::string, std::string>>;
    // A nullopt value leaves the member out, so the key is absent from the reply.
    static void add(Members& members, const char* name, std::optional<std::string> v) {
        if (v)
            members.emplace_back(name, *v);
    }

    // A third of echoes are a known ID with 5 percent escapes, the rest a number, a string or any
    // value, so the echo does not always match and is not always text.
    std::string echo() {
        switch (pick(6)) {
        case 0:
        case 1:
            return '"' + spell(kIds[pick(std::size(kIds))], 5) + '"';
        case 2:
            return number();
        case 3:
            return string();
        default:
            return value(1);
        }
    }

    // The fixed URL has a query and a quote, so escaped and unescaped forms must decode alike.
    std::string url() {
        if (chance(60))
            return '"' + spell("https://v.example.test/video/7.mp4?x=1&y=\"2\"", 5) + '"';
        return chance(50) ? string() : value(1);
    }

    // Six of the eight shapes break the path to [0].url in different ways: an empty list, null
    // first, strings, an object keyed "0", a string or anything; the remaining two give a real
    // list.
    std::string urlList() {
        switch (pick(8)) {
        case 0:
            return "[]";
        case 1:
            return array({"null", object({{"url", url()}})});
        case 2:
            return array({string(), string()});
        case 3:
            return object({{"0", object({{"url", url()}})}});
        case 4:
            return string();
        case 5:
            return value(2);
        default: {
            Members first;
            add(first, "url", perturb(url()));
            std::vector<std::string> elements{object(first)};
            for (size_t i = 0, n = pick(3); i < n; ++i)
                elements.push_back(object({{"url", url()}}));
            return array(elements);
        }
        }
    }

    std::string itemReply() {
        Members download, item, data, top;
        // Built from the inside out; each level goes through perturb, so any step on the
        // evaluators' path can be absent, null or of another type.
        add(download, "url_list", perturb(urlList()));
        add(item, "item_id_str", perturb(echo()));
        add(item, "origin_video_download", perturb(object(download)));
        add(data, "item", perturb(object(item)));
        top.emplace_back("status_code", "0");
        add(top, "data", perturb(object(data)));
        return object(top);
    }

    // status_code stays out of this shape; "code" is added after data, as noise beside the path.
    std::string feedReply() {
        Members media, data, top;
        add(media, "url", perturb(url()));
        add(data, "feed_id", perturb(echo()));
        add(data, "media", perturb(object(media)));
        add(top, "data", perturb(object(data)));
        top.emplace_back("code", "200");
        return object(top);
    }

    // A 64-bit Mersenne twister seeded once per generator.
    std::mt19937_64 rng_;
    bool proto_ = false;
    size_t fixedNext_ = 0;
};

// ---------------------------------------------------------------------------
// The engine

struct HeapDeleter {
    // Destroys the whole engine heap when the owning pointer goes out of scope.
    void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};
using Heap = std::unique_ptr<duk_context, HeapDeleter>;

// Duktape hands out strings in its own UTF-8 flavour, where a surrogate is
// one three-byte sequence of its own; each code point becomes UTF-16 here.
QString fromEngine(const char* s, size_t n) {
    QString out;
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte; 0xED starts a three-byte sequence.
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Masks off the length bits so only the code point's payload remains.
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // Stops at n, so a sequence cut by the end reads no further.
        for (size_t k = 1; k < len && i + k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        // Code points past U+FFFF become a surrogate pair, e.g. U+1F600 gives D83D DE00; a
        // surrogate the engine stored alone, such as ED A0 80, stays one unit, D800.
        if (cp > 0xFFFF) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
    }
    return out;
}

// A number is kept as the engine's double and compared through the engine's own string form, not
// as text.
struct EngineValue {
    Kind kind = Kind::Failed;
    QString text;
    double number = 0;
};

// `var data = <reply>;` in a fresh engine; false when it does not compile.
bool load(duk_context* ctx, const std::string& reply) {
    const std::string script = "var data = " + reply + ";";
    // The engine leaves either the result or the error on its stack; it is popped in both cases so
    // the stack stays balanced.
    const bool ok = duk_peval_lstring(ctx, script.data(), script.size()) == 0;
    duk_pop(ctx);
    return ok;
}

// Runs one expression in the heap that already holds `data`; an error, e.g. a member read on
// undefined, leaves the default Kind::Failed.
EngineValue evaluate(duk_context* ctx, const char* expression) {
    EngineValue v;
    if (duk_peval_string(ctx, expression) != 0) {
        duk_pop(ctx);
        return v;
    }
    switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_UNDEFINED:
        v.kind = Kind::Undefined;
        break;
    case DUK_TYPE_NULL:
        v.kind = Kind::Null;
        break;
    case DUK_TYPE_BOOLEAN:
        v.kind = Kind::Boolean;
        break;
    case DUK_TYPE_NUMBER:
        v.kind = Kind::Number;
        v.number = duk_get_number(ctx, -1);
        break;
    case DUK_TYPE_STRING: {
        duk_size_t n = 0;
        const char* s = duk_get_lstring(ctx, -1, &n);
        v.kind = Kind::String;
        v.text = fromEngine(s, n);
        break;
    }
    case DUK_TYPE_OBJECT:
        // Arrays and objects share one engine type, so duk_is_array splits them.
        v.kind = duk_is_array(ctx, -1) ? Kind::Array : Kind::Object;
        break;
    default:
        v.kind = Kind::Failed; // buffers, pointers: a JSON reply holds none
        break;
    }
    duk_pop(ctx);
    return v;
}

// Whether `literal` denotes the number the engine holds: String(value)
// against String(Number(literal)), both in the engine.
bool sameNumber(duk_context* ctx, double value, const QString& literal) {
    // The engine's string for its own number, e.g. "1.5" or "Infinity".
    duk_push_number(ctx, value);
    const std::string engine = duk_to_string(ctx, -1);
    // The reader's literal goes through the engine's Number conversion and back to string, so
    // "1.50" and "1.5" both give "1.5".
    duk_push_string(ctx, literal.toStdString().c_str());
    duk_to_number(ctx, -1);
    const std::string ours = duk_to_string(ctx, -1);
    // Pops both pushed values.
    duk_pop_2(ctx);
    return engine == ours;
}

// Duktape refuses a raw U+2028 or U+2029 inside a string literal, which
// ECMAScript 2019 allows. In JSON they can only stand inside strings, where
// the escape means the same; the engine gets the escape.
std::string forEngine(std::string text) {
    for (const auto& [raw, escaped] :
         {std::pair{"\xE2\x80\xA8", "\\u2028"}, std::pair{"\xE2\x80\xA9", "\\u2029"}}) {
        // The search resumes where the escape was written, which contains no raw separator, so the
        // loop ends.
        for (size_t at = text.find(raw); at != std::string::npos; at = text.find(raw, at))
            text.replace(at, 3, escaped);
    }
    return text;
}

// ---------------------------------------------------------------------------
// The expressions

// The engine runs the script text; our reader walks the steps the evaluators
// themselves use, so a slip in either shows as a difference.
struct Expression {
    const char* script;
    std::span<const JsonStep> steps; // after `data`
};

// The item echo and URL come first, then the feed echo and URL; the evaluator test picks them in
// those pairs by index.
const std::array<Expression, 4> kExpressions = {{
    {"data.data.item.item_id_str", zubrik::itemReplyPaths().echo},
    {"data.data.item.origin_video_download.url_list[0].url", zubrik::itemReplyPaths().url},
    {"data.data.feed_id", zubrik::feedReplyPaths().echo},
    {"data.data.media.url", zubrik::feedReplyPaths().url},
}};

// In the order of Kind's values; the kinds counters in the first test are indexed the same way.
const char* kindName(Kind kind) {
    static const char* const kNames[] = {"failed",  "undefined", "string", "number",
                                         "boolean", "null",      "object", "array"};
    return kNames[int(kind)];
}

std::string describe(const JsonValue& v) {
    return std::string(kindName(v.kind)) + (v.text.isEmpty() ? "" : " " + v.text.toStdString());
}
// A number is shown in the engine's string form, the same form sameNumber compares.
std::string describe(duk_context* ctx, const EngineValue& v) {
    std::string out = kindName(v.kind);
    if (v.kind == Kind::String)
        out += " " + v.text.toStdString();
    if (v.kind == Kind::Number) {
        duk_push_number(ctx, v.number);
        out += std::string(" ") + duk_to_string(ctx, -1);
        duk_pop(ctx);
    }
    return out;
}

// Kinds must match; strings must be equal UTF-16, numbers must denote the same value, and other
// kinds carry nothing more to compare.
bool agree(duk_context* ctx, const EngineValue& engine, const JsonValue& ours) {
    if (engine.kind != ours.kind)
        return false;
    if (engine.kind == Kind::String)
        return engine.text == ours.text;
    if (engine.kind == Kind::Number)
        return sameNumber(ctx, engine.number, ours.text);
    return true;
}

std::vector<Reply> generateReplies() {
    // A fixed seed, so every run checks the same replies; JSON replies come first, then the other
    // texts.
    ReplyGenerator generator(0x5eed'2023'0a11ULL);
    std::vector<Reply> replies;
    for (int i = 0; i < kJsonReplies; ++i)
        replies.push_back(generator.json());
    for (int i = 0; i < kOtherTexts; ++i)
        replies.push_back(generator.other());
    return replies;
}

// Built once on first use and shared by both tests.
const std::vector<Reply>& replies() {
    static const std::vector<Reply> all = generateReplies();
    return all;
}

// ES2015 lets a "__proto__" key set the object's prototype (and refuses it
// twice in one literal); duktape makes it a plain own member instead. The
// reader follows the standard, so those replies are left out here; the
// JsonReply and evaluator tables cover them.
bool comparable(const Reply& r) {
    // Only the generator's flag decides; the fixed non-JSON texts never set it.
    return !r.proto;
}

// Loads each comparable reply into a fresh engine and into JsonReply, then for JSON replies
// compares compile results and all four expressions, collecting differences instead of stopping at
// the first.
TEST(ScriptEngineCrossCheck, ExpressionsGiveTheEnginesValues) {
    int compared = 0, excluded = 0, jsonRefused = 0, scriptsRefused = 0;
    std::array<int, 8> kinds{};
    std::vector<std::string> faults;
    for (const Reply& r : replies()) {
        if (!comparable(r)) {
            ++excluded;
            continue;
        }
        // One heap per reply, so no earlier `data` survives into the next comparison.
        const Heap ctx(duk_create_heap_default());
        ASSERT_TRUE(ctx);
        // Only JSON replies get the separator escapes; other texts go to the engine as written.
        const bool engineCompiles = load(ctx.get(), r.json ? forEngine(r.text) : r.text);
        // The reader always gets the unaltered text.
        const JsonReply ours(QString::fromUtf8(r.text.data(), qsizetype(r.text.size())));

        if (!r.json) {
            // Not JSON: never read as data. The engine may still run it as a
            // script (unquoted keys, comments, code), which is just what the
            // reader must not do; what the engine refuses, the reader refuses too.
            EXPECT_FALSE(ours.compiles()) << r.text;
            // Counted only for the summary; the engine is allowed to run such a text.
            scriptsRefused += engineCompiles ? 0 : 1;
            for (const Expression& e : kExpressions)
                EXPECT_EQ(ours.evaluate(e.steps).kind, Kind::Failed) << r.text;
            continue;
        }
        // Every generated JSON reply is meant to compile as a script too.
        if (!engineCompiles)
            ++jsonRefused;
        if (ours.compiles() != engineCompiles)
            faults.push_back("compiles: engine " + std::to_string(engineCompiles) + " ours " +
                             std::to_string(ours.compiles()) + " for " + r.text);
        for (const Expression& e : kExpressions) {
            const EngineValue engine = evaluate(ctx.get(), e.script);
            const JsonValue mine = ours.evaluate(e.steps);
            ++compared;
            // Tallied by the engine's kind, so the check below can show that each kind occurred.
            ++kinds[size_t(engine.kind)];
            if (!agree(ctx.get(), engine, mine))
                faults.push_back(std::string(e.script) + ": engine " + describe(ctx.get(), engine) +
                                 ", ours " + describe(mine) + " for " + r.text);
        }
    }
    // Printed so a run shows how much was compared and how often each kind came up.
    std::cout << "compared " << compared << " evaluations of " << compared / 4 << " JSON replies; "
              << excluded << " replies with __proto__ keys left out; " << kOtherTexts
              << " other texts, " << scriptsRefused << " refused by the engine too\n";
    for (size_t k = 0; k < kinds.size(); ++k)
        std::cout << "  engine gave " << kindName(Kind(k)) << ": " << kinds[k] << "\n";
    EXPECT_EQ(jsonRefused, 0) << "the engine refused a generated JSON reply";
    // At most 30 differences are reported one by one; the count check reports the total.
    for (size_t k = 0; k < faults.size() && k < 30; ++k)
        ADD_FAILURE() << faults[k];
    EXPECT_EQ(faults.size(), 0u);
    // Every kind of value occurred, so no branch went unchecked.
    for (size_t k = 0; k < kinds.size(); ++k)
        EXPECT_GT(kinds[k], 0) << kindName(Kind(k));
}

// ---------------------------------------------------------------------------
// The evaluators end to end, against the algorithm driven by the engine:
// every step goes on after a failure, a failed read leaves an empty value.

const QString kItemMismatch = QStringLiteral(
    "item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");
// The box text expected when the feed echo differs from the ID, as the item text above is for the
// item echo.
const QString kFeedMismatch = QStringLiteral(
    "feed_id内容与获取的内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin");
// The box text expected when no usable URL was read.
const QString kNoUrl = QStringLiteral("出错，未获取到解析的URL地址！");

// The boxes shown plus the result left behind; the defaulted comparison checks both.
struct Outcome {
    QList<ShownBox> boxes;
    QString result;
    bool operator==(const Outcome&) const = default;
};

// The echo as text: a string is its text, a failed or undefined read empty
// text. A number counts as the literal the reply wrote (the reader's choice,
// checked against the engine's number above); a boolean, null, object or
// array matches no ContentId.
std::optional<QString> echoText(duk_context* ctx, const EngineValue& echo, const JsonValue& ours) {
    switch (echo.kind) {
    case Kind::Failed:
    case Kind::Undefined:
        return QString();
    case Kind::String:
        return echo.text;
    case Kind::Number:
        // The literal counts only when the reader also read a number denoting the engine's value;
        // otherwise a placeholder text stands in.
        if (ours.kind == Kind::Number && sameNumber(ctx, echo.number, ours.text))
            return ours.text;
        return QStringLiteral("(number the reader misread)");
    default:
        // A boolean, null, object or array yields nullopt, which reference treats as matching no
        // ID.
        return std::nullopt;
    }
}

// The outcome the evaluators must reach: a mismatch box and no result when the echo text is
// missing or differs from the ID, otherwise a no-URL box unless the URL reads as non-empty text,
// otherwise no box and the URL as result.
Outcome reference(duk_context* ctx, const Expression& echoExpr, const Expression& urlExpr,
                  const JsonReply& ours, const QString& contentId, const QString& mismatch) {
    const EngineValue echo = evaluate(ctx, echoExpr.script);
    const auto text = echoText(ctx, echo, ours.evaluate(echoExpr.steps));
    // A nullopt echo never equals an ID, even an empty one.
    if (!text || *text != contentId)
        return {{{mismatch, QStringLiteral("错误"), BoxStyle::Plain}}, {}};
    const EngineValue url = evaluate(ctx, urlExpr.script);
    // Only text is a URL.
    if (url.kind != Kind::String || url.text.isEmpty())
        return {{{kNoUrl, QStringLiteral("Error"), BoxStyle::Plain}}, {}};
    return {{}, url.text};
}

// Runs both evaluators on every third comparable reply against several IDs and compares the boxes
// and result with reference; the ID generator is seeded with 7, so the drawn IDs repeat across
// runs.
TEST(ScriptEngineCrossCheck, EvaluatorsEndAsTheEngineAlgorithmDoes) {
    const QString before = QStringLiteral("earlier result");
    int runs = 0;
    std::vector<std::string> faults;
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < replies().size(); i += 3) {
        const Reply& r = replies()[i];
        if (!comparable(r))
            continue;
        const Heap ctx(duk_create_heap_default());
        ASSERT_TRUE(ctx);
        // A text that is not JSON is never run, as if it did not compile;
        // the reference engine then has no `data` at all.
        if (r.json)
            load(ctx.get(), forEngine(r.text));
        const QString reply = QString::fromUtf8(r.text.data(), qsizetype(r.text.size()));
        const JsonReply ours(reply);
        // Each reply goes through both evaluators, whichever shape it was generated for.
        for (const bool item : {true, false}) {
            const Expression& echoExpr = kExpressions[item ? 0 : 2];
            const Expression& urlExpr = kExpressions[item ? 1 : 3];
            const QString mismatch = item ? kItemMismatch : kFeedMismatch;
            // IDs that match the echo, miss it by one letter's case, or are empty.
            const EngineValue echo = evaluate(ctx.get(), echoExpr.script);
            // Always the empty ID and one drawn from kIds; the echo text and a one-letter case
            // flip join them when the echo reads as text.
            QStringList ids{QString(), QString::fromUtf8(kIds[rng() % std::size(kIds)])};
            if (const auto text = echoText(ctx.get(), echo, ours.evaluate(echoExpr.steps))) {
                ids << *text;
                QString flipped = *text;
                for (QChar& c : flipped) {
                    // Only the first letter with distinct cases is flipped, e.g. "abc" becomes
                    // "Abc"; an ID of digits stays as it was, so the flipped entry repeats it.
                    if (c.isLetter() && c.toUpper() != c.toLower()) {
                        c = c.isUpper() ? c.toLower() : c.toUpper();
                        break;
                    }
                }
                ids << flipped;
            }
            for (const QString& id : ids) {
                const Outcome expected =
                    reference(ctx.get(), echoExpr, urlExpr, ours, id, mismatch);
                // The earlier result is placed in the view so that an evaluator which wrote a
                // result without logging shows up.
                FakeParseView view;
                view.id = id;
                view.result = before;
                RecordingMessageSink messages;
                (item ? zu_JSON数据 : mei_JSON数据)(reply, view, messages);
                // The result counts only when the view logged something; otherwise it counts as
                // empty.
                const Outcome actual{messages.boxes, view.log.isEmpty() ? QString() : view.result};
                ++runs;
                // Also a fault: a result changed without a log entry, or more than one log entry
                // for a single run.
                if (actual != expected || (view.log.isEmpty() && view.result != before) ||
                    view.log.size() > 1)
                    faults.push_back(std::string(item ? "zu" : "mei") + " with ID \"" +
                                     id.toStdString() + "\": " + r.text);
            }
        }
    }
    std::cout << "ran the evaluators " << runs << " times against the engine's outcome\n";
    for (size_t k = 0; k < faults.size() && k < 30; ++k)
        ADD_FAILURE() << faults[k];
    EXPECT_EQ(faults.size(), 0u);
}

} // namespace
