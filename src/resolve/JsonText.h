#pragma once

#include <QString>

#include <simdjson.h>

#include <optional>
#include <span>
#include <string_view>

// Reading a reply's JSON text byte by byte, where simdjson's converted values
// are not enough: numbers and strings exactly as written, and the places that
// simdjson refuses but a script engine accepts. JsonReply applies the access
// rules on top.
namespace zubrik::JsonText {

inline constexpr std::string_view kProto = "__proto__";

// A string value's text. Unlike QString::fromUtf8 this keeps a leading
// U+FEFF: inside a string it is a character like any other.
QString utf8Text(std::string_view utf8);

// A script engine reads numbers of any size and strings holding lone
// surrogate escapes; simdjson refuses both. In `text` every valid number
// becomes "0" padded with spaces and every lone surrogate escape becomes
// "\ufffd", keeping all positions, so the structure can be validated; the
// values themselves are then read from the original text.
void neutralise(char* text, size_t length);

// The text of the JSON string literal at the start of `raw` (already validated).
QString decodeString(std::string_view raw);

// Whether any key could read "__proto__": written plainly, or with one of
// its letters escaped (\u005f, \u0070, \u006f, ...). Spares the full scan
// for the common reply.
bool mayNameProto(std::string_view text);

// The value at `trail` (the ordinal of each child taken from the root) exactly
// as written in `text`, found with a lazy walk over the text. `text` is
// followed by simdjson's padding within `capacity` bytes.
std::optional<std::string_view> rawToken(simdjson::ondemand::parser& parser, std::string_view text,
                                         size_t capacity, std::span<const size_t> trail);

} // namespace zubrik::JsonText
