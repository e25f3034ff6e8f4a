/*
 * Byte-level helpers for reply text that simdjson's parsed values cannot serve. neutralise
 * rewrites a copy of the reply in place, keeping every byte position, so that oversized numbers
 * and lone surrogate escapes pass validation. Because positions are kept, rawToken can then walk
 * the original text with the on-demand parser, following the child ordinals of a trail, and return
 * a value's literal. decodeString turns such a literal into a QString, and mayNameProto is a fast
 * pre-check that decides whether the costly "__proto__" scan is needed. findEach does the
 * substring search, sixteen places at a time when SSE2 is available.
 */
#include "resolve/JsonText.h"

#include <QStringDecoder>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>

namespace zubrik::JsonText {
namespace {

namespace ondemand = simdjson::ondemand;

// Calls found(at) for every place where `needle` (two bytes or longer) starts
// in `text`, until found returns true. Filters 16 places at a time on the
// needle's first and last byte, so the common bytes of JSON text ('_', '\\')
// cost almost nothing; only the rare places where both match are compared.
template <class Found> bool findEach(std::string_view text, std::string_view needle, Found found) {
    const size_t last = needle.size() - 1;
    // This check must come first: with a shorter text, the subtraction below would wrap around.
    if (text.size() < needle.size())
        return false;
    // A 10-byte text with the 9-byte "__proto__" gives last = 8 and end = 2, so the needle is
    // tried at places 0 and 1.
    const size_t end = text.size() - last; // places where the needle fits
    size_t at = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i final = _mm_set1_epi8(needle.back());
    // The second load starts `last` bytes later and reaches at + 15 + last, which is below end +
    // last, the text size, so it stays inside the text.
    for (; at + 16 <= end; at += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(text.data() + at);
        const auto* to = reinterpret_cast<const __m128i*>(text.data() + at + last);
        // Bit k is set when byte at+k matches the needle's first byte and byte at+k+last matches
        // its last byte.
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(from), first),
                                                     _mm_cmpeq_epi8(_mm_loadu_si128(to), final))));
        while (mask != 0) {
            // ctz picks the lowest set bit, so places are reported in increasing order; `mask &=
            // mask - 1` then clears that bit.
            const size_t place = at + size_t(__builtin_ctz(mask));
            if (text.compare(place, needle.size(), needle) == 0 && found(place))
                return true;
            mask &= mask - 1;
        }
    }
#endif
    // Handles the places left over after the last full block, or every place when SSE2 is not
    // available.
    for (; at < end; ++at) {
        if (text.compare(at, needle.size(), needle) == 0 && found(at))
            return true;
    }
    return false;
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
    // The comma operator steps past the '.' before requiring at least one digit.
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
    // The result lies in 0..0xFFFF; a short text, a different escape or a non-hex digit gives -1.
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

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The on-demand parser's raw token includes the whitespace that follows the value.
std::string_view withoutTrailingSpace(std::string_view raw) {
    while (!raw.empty() && isJsonSpace(raw.back()))
        raw.remove_suffix(1);
    return raw;
}

} // namespace

QString utf8Text(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

void neutralise(char* text, size_t length) {
    const std::string_view view(text, length);
    size_t i = 0;
    // Strings are skipped up to their closing quote, so digits inside a string are never taken for
    // a number.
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
                    // The 6-byte replacement overwrites exactly the 6-byte escape; i += 5 plus the
                    // loop's ++i moves past it.
                    std::memcpy(text + i, "\\ufffd", 6);
                    i += 5;
                } else {
                    // Stepping over the escaped character keeps \" from ending the string.
                    ++i; // the escaped character; malformed ones stay for the parser
                }
            }
            // Moves past the closing quote.
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const size_t n = numberLength(view.substr(i));
            if (n == 0)
                return; // leave the malformed number for the parser to refuse
            // "1e400" becomes "0" followed by four spaces; simdjson accepts a 0, and the spaces
            // count as whitespace.
            text[i] = '0';
            std::memset(text + i + 1, ' ', n - 1);
            i += n;
        } else {
            ++i;
        }
    }
}

// raw[0] is the opening quote; `plain` marks where the current unescaped run starts, and flush
// decodes that run as UTF-8.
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
            // The code unit is added as it stands, so a lone surrogate survives, and a pair
            // becomes two units that form one character.
            out += QChar(char16_t(escapedUnit(raw, i)));
            i += 6;
        } else {
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            // The string was already validated, so `e` is one of the eight letters in `from`.
            out += QLatin1Char(to[from.find(e)]);
            i += 2;
        }
        plain = i;
    }
    flush();
    return out;
}

bool mayNameProto(std::string_view text) {
    if (findEach(text, kProto, [](size_t) { return true; }))
        return true;
    // The header's escapes of the key's letters all have 5, 6 or 7 as the fifth character; a false
    // match only costs the full scan.
    return findEach(text, "\\u00", [text](size_t at) {
        return at + 4 < text.size() && text[at + 4] >= '5' && text[at + 4] <= '7';
    });
}

// A second walk, lazy this time: the validated tree keeps only converted values.
std::optional<std::string_view> rawToken(ondemand::parser& parser, std::string_view text,
                                         size_t capacity, std::span<const size_t> trail) {
    ondemand::document document;
    // The padding after `text` must lie within `capacity`; iterate fails otherwise.
    if (parser.iterate(text.data(), text.size(), capacity).get(document))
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
    // Each ordinal counts every field in order, duplicates and "__proto__" included, in the same
    // way that JsonReply's trail counts them.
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
        // A trail that goes past a scalar, or that names more children than exist, leaves found
        // false.
        if (!found)
            return std::nullopt;
    }
    return withoutTrailingSpace(value.raw_json_token());
}

} // namespace zubrik::JsonText
