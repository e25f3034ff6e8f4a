#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <span>
#include <string_view>

namespace zubrik {

// One step of a property access chain such as `data.item.url_list[0].url`:
// a member by name, or an index in brackets.
struct JsonStep {
    std::string_view member; // used when index < 0
    int index = -1;

    static constexpr JsonStep name(std::string_view n) { return {n, -1}; }
    static constexpr JsonStep at(int i) { return {{}, i}; }
};

// The value an access chain gives, in JavaScript's terms.
struct JsonValue {
    enum class Kind {
        Failed,    // the reply does not compile, or a member of undefined/null was read
        Undefined, // no such member or element
        String,
        Number,
        Boolean,
        Null,
        Object,
        Array,
    };
    Kind kind = Kind::Failed;
    // A string's text, or a number's literal exactly as written in the reply
    // (never a rounded double). Empty for every other kind.
    QString text;
};

// A service reply read as the program `var data = <reply>;` would see it,
// without ever running it: the reply must be one valid JSON document, read
// with simdjson. Access chains then follow JavaScript's rules: of duplicate
// keys the last one counts, a "__proto__" key supplies the object's
// prototype, `[i]` reaches array elements, object members named "i" and the
// characters of a string, and reading a member of undefined or null fails.
// Member names must not be properties that JavaScript's built-in prototypes
// supply (such as "length" or "toString"); they are not modelled.
class JsonReply {
public:
    explicit JsonReply(QStringView reply);
    ~JsonReply();
    JsonReply(const JsonReply&) = delete;
    JsonReply& operator=(const JsonReply&) = delete;

    // False when the reply is not a JSON document a script engine would accept.
    bool compiles() const;

    // Evaluates `data` followed by the chain. Failed when the reply does not compile.
    JsonValue evaluate(std::span<const JsonStep> chain) const;

    struct Parsed;

private:
    std::unique_ptr<Parsed> parsed_;
};

} // namespace zubrik
