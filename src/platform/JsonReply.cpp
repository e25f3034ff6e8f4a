#include "platform/JsonReply.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <simdjson.h>

#include <charconv>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zubrik {
namespace {

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

// Parser buffers of replies up to this size are kept for the next reply on
// the same thread; a bigger reply releases them so it does not pin memory.
constexpr size_t kKeptCapacity = size_t{4} << 20;

constexpr std::string_view kProto = "__proto__";

struct Buffers {
    std::vector<char> utf8; // the reply as UTF-8, followed by simdjson's padding
    dom::parser validating;
    ondemand::parser literals;
};

// One set of buffers per thread, lent to one reply at a time.
thread_local std::unique_ptr<Buffers> spareBuffers;

// A string value's text. Unlike QString::fromUtf8 this keeps a leading
// U+FEFF: inside a string it is a character like any other.
QString utf8Text(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

// `key` as an array index, when it is one ("0", "7", not "07" or "x").
std::optional<size_t> arrayIndex(std::string_view key) {
    if (key.empty() || (key.size() > 1 && key.front() == '0'))
        return std::nullopt;
    size_t index = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return index;
}

// A script engine refuses an object literal that names "__proto__" twice.
bool hasDoubleProto(dom::element value) {
    if (value.is_array()) {
        for (dom::element child : dom::array(value)) {
            if ((child.is_array() || child.is_object()) && hasDoubleProto(child))
                return true;
        }
        return false;
    }
    int protos = 0;
    for (dom::key_value_pair field : dom::object(value)) {
        if (field.key == kProto && ++protos > 1)
            return true;
        if ((field.value.is_array() || field.value.is_object()) && hasDoubleProto(field.value))
            return true;
    }
    return false;
}

// Calls found(at) for every place where `needle` (two bytes or longer) starts
// in `text`, until found returns true. Filters 16 places at a time on the
// needle's first and last byte, so the common bytes of JSON text ('_', '\\')
// cost almost nothing; only the rare places where both match are compared.
template <class Found> bool findEach(std::string_view text, std::string_view needle, Found found) {
    const size_t last = needle.size() - 1;
    if (text.size() < needle.size())
        return false;
    const size_t end = text.size() - last; // places where the needle fits
    size_t at = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i final = _mm_set1_epi8(needle.back());
    for (; at + 16 <= end; at += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(text.data() + at);
        const auto* to = reinterpret_cast<const __m128i*>(text.data() + at + last);
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(from), first),
                                                     _mm_cmpeq_epi8(_mm_loadu_si128(to), final))));
        while (mask != 0) {
            const size_t place = at + size_t(__builtin_ctz(mask));
            if (text.compare(place, needle.size(), needle) == 0 && found(place))
                return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; at < end; ++at) {
        if (text.compare(at, needle.size(), needle) == 0 && found(at))
            return true;
    }
    return false;
}

// Whether any key could read "__proto__": written plainly, or with one of
// its letters escaped (\u005f, \u0070, \u006f, ...). Spares the full scan
// for the common reply.
bool mayNameProto(std::string_view text) {
    if (findEach(text, kProto, [](size_t) { return true; }))
        return true;
    return findEach(text, "\\u00", [text](size_t at) {
        return at + 4 < text.size() && text[at + 4] >= '5' && text[at + 4] <= '7';
    });
}

// Where a chain has got to. `trail` holds the ordinal of each child taken
// from the root, so the same value can be found again in the raw text.
struct Cursor {
    enum class State { Element, Character, Undefined };
    State state = State::Element;
    dom::element value;
    // A one-character string cut out of a string. (After neutralising, a
    // lone surrogate in it reads U+FFFD; no evaluated chain ends there.)
    QString character;
    std::vector<size_t> trail;
};

void elementAt(dom::array array, size_t index, Cursor& cursor) {
    dom::element element;
    if (array.at(index).get(element)) {
        cursor.state = Cursor::State::Undefined;
        return;
    }
    cursor.value = element;
    cursor.trail.push_back(index);
}

// Own member (the last of that name), else along the "__proto__" chain.
void memberOf(dom::object object, std::string_view key, Cursor& cursor) {
    for (;;) {
        std::optional<dom::element> own, proto;
        size_t ownAt = 0, protoAt = 0, at = 0;
        for (dom::key_value_pair field : object) {
            if (field.key == kProto) {
                proto = field.value;
                protoAt = at;
            } else if (field.key == key) {
                own = field.value;
                ownAt = at;
            }
            ++at;
        }
        if (own) {
            cursor.value = *own;
            cursor.trail.push_back(ownAt);
            return;
        }
        // A "__proto__" value that is neither object nor array (null
        // included) leaves no prototype with members of its own.
        if (!proto || !(proto->is_object() || proto->is_array())) {
            cursor.state = Cursor::State::Undefined;
            return;
        }
        cursor.trail.push_back(protoAt);
        if (proto->is_array()) {
            const auto index = arrayIndex(key);
            if (!index) {
                cursor.state = Cursor::State::Undefined;
                return;
            }
            elementAt(dom::array(*proto), *index, cursor);
            return;
        }
        object = dom::object(*proto);
    }
}

// Applies one step; false when the step fails (a member of undefined or null).
bool step(Cursor& cursor, const JsonStep& step) {
    if (cursor.state == Cursor::State::Undefined)
        return false;
    const std::string key = step.index >= 0 ? std::to_string(step.index) : std::string(step.member);
    const auto index = arrayIndex(key);
    if (cursor.state == Cursor::State::Character) {
        if (index != size_t{0})
            cursor.state = Cursor::State::Undefined;
        return true;
    }
    switch (cursor.value.type()) {
    case dom::element_type::NULL_VALUE:
        return false;
    case dom::element_type::OBJECT:
        memberOf(dom::object(cursor.value), key, cursor);
        return true;
    case dom::element_type::ARRAY:
        if (index)
            elementAt(dom::array(cursor.value), *index, cursor);
        else
            cursor.state = Cursor::State::Undefined;
        return true;
    case dom::element_type::STRING: {
        const std::string_view utf8 = cursor.value.get_string().value_unsafe();
        const QString text = utf8Text(utf8);
        if (index && *index < size_t(text.size())) {
            cursor.character = text.mid(qsizetype(*index), 1);
            cursor.state = Cursor::State::Character;
        } else {
            cursor.state = Cursor::State::Undefined;
        }
        return true;
    }
    default: // numbers and booleans have no members of their own
        cursor.state = Cursor::State::Undefined;
        return true;
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the JSON number at `text` (-?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?), or 0.
size_t numberLength(std::string_view text) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    if (i < text.size() && text[i] == '.' && !(++i, digits()))
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return 0;
    }
    return i;
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the escape "\uXXXX" at `at`, or -1.
int escapedUnit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        const int h = hexValue(text[k]);
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

bool isHigh(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A script engine reads numbers of any size and strings holding lone
// surrogate escapes; simdjson refuses both. In `text` every valid number
// becomes "0" padded with spaces and every lone surrogate escape becomes
// "\ufffd", keeping all positions, so the structure can be validated; the
// values themselves are then read from the original text.
void neutralise(char* text, size_t length) {
    const std::string_view view(text, length);
    size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < length && text[i] != '"'; ++i) {
                if (text[i] != '\\')
                    continue;
                const int unit = escapedUnit(view, i);
                if (isHigh(unit) && isLow(escapedUnit(view, i + 6))) {
                    i += 11;
                } else if (isHigh(unit) || isLow(unit)) {
                    std::memcpy(text + i, "\\ufffd", 6);
                    i += 5;
                } else {
                    ++i; // the escaped character; malformed ones stay for the parser
                }
            }
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const size_t n = numberLength(view.substr(i));
            if (n == 0)
                return; // leave the malformed number for the parser to refuse
            text[i] = '0';
            std::memset(text + i + 1, ' ', n - 1);
            i += n;
        } else {
            ++i;
        }
    }
}

// The text of the JSON string literal at the start of `raw` (already validated).
QString decodeString(std::string_view raw) {
    QString out;
    size_t i = 1, plain = 1;
    const auto flush = [&] { out += utf8Text(raw.substr(plain, i - plain)); };
    while (i < raw.size() && raw[i] != '"') {
        if (raw[i] != '\\') {
            ++i;
            continue;
        }
        flush();
        const char e = raw[i + 1];
        if (e == 'u') {
            out += QChar(char16_t(escapedUnit(raw, i)));
            i += 6;
        } else {
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            out += QLatin1Char(to[from.find(e)]);
            i += 2;
        }
        plain = i;
    }
    flush();
    return out;
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view withoutTrailingSpace(std::string_view raw) {
    while (!raw.empty() && isJsonSpace(raw.back()))
        raw.remove_suffix(1);
    return raw;
}

// The value at `trail` exactly as written, found with a second, lazy walk
// over the text (the validated tree keeps only converted values).
std::optional<std::string_view> rawToken(Buffers& buffers, size_t length,
                                         const std::vector<size_t>& trail) {
    ondemand::document document;
    if (buffers.literals.iterate(buffers.utf8.data(), length, buffers.utf8.size()).get(document))
        return std::nullopt;
    std::string_view raw;
    if (trail.empty()) {
        // A reply that is one number or string is a scalar document, which
        // has no value to walk from: read its token directly.
        if (document.raw_json_token().get(raw))
            return std::nullopt;
        return withoutTrailingSpace(raw);
    }
    ondemand::value value;
    if (document.get_value().get(value))
        return std::nullopt;
    for (const size_t wanted : trail) {
        ondemand::json_type type;
        if (value.type().get(type))
            return std::nullopt;
        size_t at = 0;
        bool found = false;
        if (type == ondemand::json_type::object) {
            ondemand::object object;
            if (value.get_object().get(object))
                return std::nullopt;
            for (auto field : object) {
                if (at++ == wanted) {
                    found = !field.value().get(value);
                    break;
                }
            }
        } else if (type == ondemand::json_type::array) {
            ondemand::array array;
            if (value.get_array().get(array))
                return std::nullopt;
            for (auto element : array) {
                if (at++ == wanted) {
                    found = !element.get(value);
                    break;
                }
            }
        }
        if (!found)
            return std::nullopt;
    }
    return withoutTrailingSpace(value.raw_json_token());
}

} // namespace

struct JsonReply::Parsed {
    std::unique_ptr<Buffers> buffers;
    size_t length = 0;
    dom::element root;
    bool compiles = false;
    bool neutralised = false; // the tree was built from a neutralised copy

    ~Parsed() {
        if (!spareBuffers && buffers->validating.capacity() <= kKeptCapacity &&
            buffers->literals.capacity() <= kKeptCapacity &&
            buffers->utf8.size() <= 3 * kKeptCapacity + simdjson::SIMDJSON_PADDING)
            spareBuffers = std::move(buffers);
    }
};

JsonReply::JsonReply(QStringView reply) : parsed_(std::make_unique<Parsed>()) {
    Parsed& p = *parsed_;
    p.buffers = spareBuffers ? std::move(spareBuffers) : std::make_unique<Buffers>();
    std::vector<char>& utf8 = p.buffers->utf8;

    QStringEncoder encoder(QStringEncoder::Utf8);
    const size_t needed = size_t(encoder.requiredSpace(reply.size())) + simdjson::SIMDJSON_PADDING;
    if (utf8.size() < needed)
        utf8.resize(needed);
    p.length = size_t(encoder.appendToBuffer(utf8.data(), reply) - utf8.data());

    // Validates the whole document; an empty or malformed reply, trailing
    // text, or nesting deeper than the parser allows, all fail here.
    simdjson::error_code error =
        p.buffers->validating.parse(utf8.data(), p.length, false).get(p.root);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR) {
        std::vector<char> copy(utf8.begin(), utf8.begin() + std::ptrdiff_t(needed));
        neutralise(copy.data(), p.length);
        error = p.buffers->validating.parse(copy.data(), p.length, false).get(p.root);
        p.neutralised = true;
    }
    if (error)
        return;
    const std::string_view text(utf8.data(), p.length);
    if (mayNameProto(text) && (p.root.is_object() || p.root.is_array()) && hasDoubleProto(p.root))
        return;
    p.compiles = true;
}

JsonReply::~JsonReply() = default;

bool JsonReply::compiles() const {
    return parsed_->compiles;
}

JsonValue JsonReply::evaluate(std::span<const JsonStep> chain) const {
    using Kind = JsonValue::Kind;
    if (!parsed_->compiles)
        return {};
    Cursor cursor;
    cursor.value = parsed_->root;
    for (const JsonStep& s : chain) {
        if (!step(cursor, s))
            return {Kind::Failed, {}};
    }
    switch (cursor.state) {
    case Cursor::State::Undefined:
        return {Kind::Undefined, {}};
    case Cursor::State::Character:
        return {Kind::String, cursor.character};
    case Cursor::State::Element:
        break;
    }
    switch (cursor.value.type()) {
    case dom::element_type::STRING: {
        if (parsed_->neutralised) {
            const auto raw = rawToken(*parsed_->buffers, parsed_->length, cursor.trail);
            return raw ? JsonValue{Kind::String, decodeString(*raw)} : JsonValue{};
        }
        const std::string_view utf8 = cursor.value.get_string().value_unsafe();
        return {Kind::String, utf8Text(utf8)};
    }
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: {
        const auto raw = rawToken(*parsed_->buffers, parsed_->length, cursor.trail);
        if (!raw || raw->empty())
            return {};
        return {Kind::Number, QString::fromLatin1(raw->data(), qsizetype(raw->size()))};
    }
    case dom::element_type::BOOL:
        return {Kind::Boolean, {}};
    case dom::element_type::NULL_VALUE:
        return {Kind::Null, {}};
    case dom::element_type::OBJECT:
        return {Kind::Object, {}};
    case dom::element_type::ARRAY:
        return {Kind::Array, {}};
    }
    return {};
}

} // namespace zubrik
