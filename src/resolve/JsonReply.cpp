// The access rules: how a chain walks the validated tree as JavaScript would.
// Reading values exactly as written is left to JsonText.
#include "resolve/JsonReply.h"

#include "resolve/JsonText.h"

#include <QStringEncoder>

#include <simdjson.h>

#include <charconv>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zubrik {
namespace {

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

using JsonText::kProto;
using JsonText::utf8Text;

// Parser buffers of replies up to this size are kept for the next reply on
// the same thread; a bigger reply releases them so it does not pin memory.
constexpr size_t kKeptCapacity = size_t{4} << 20;

struct Buffers {
    std::vector<char> utf8; // the reply as UTF-8, followed by simdjson's padding
    dom::parser validating;
    ondemand::parser literals;
};

// One set of buffers per thread, lent to one reply at a time.
thread_local std::unique_ptr<Buffers> spareBuffers;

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

} // namespace

struct JsonReply::Parsed {
    std::unique_ptr<Buffers> buffers;
    size_t length = 0;
    dom::element root;
    bool compiles = false;
    bool neutralised = false; // the tree was built from a neutralised copy

    // The value at `trail` exactly as written in the reply.
    std::optional<std::string_view> rawToken(std::span<const size_t> trail) const {
        return JsonText::rawToken(buffers->literals, {buffers->utf8.data(), length},
                                  buffers->utf8.size(), trail);
    }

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
        JsonText::neutralise(copy.data(), p.length);
        error = p.buffers->validating.parse(copy.data(), p.length, false).get(p.root);
        p.neutralised = true;
    }
    if (error)
        return;
    const std::string_view text(utf8.data(), p.length);
    if (JsonText::mayNameProto(text) && (p.root.is_object() || p.root.is_array()) &&
        hasDoubleProto(p.root))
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
            const auto raw = parsed_->rawToken(cursor.trail);
            return raw ? JsonValue{Kind::String, JsonText::decodeString(*raw)} : JsonValue{};
        }
        const std::string_view utf8 = cursor.value.get_string().value_unsafe();
        return {Kind::String, utf8Text(utf8)};
    }
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: {
        const auto raw = parsed_->rawToken(cursor.trail);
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
