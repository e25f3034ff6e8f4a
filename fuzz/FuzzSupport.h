#pragma once

// Small pieces shared by the fuzz targets: a window view and a message sink
// that only record, and the text an input stands for.

#include "platform/MessageSink.h"
#include "app/ParseView.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zubrik::fuzz {

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void require(bool condition, const char* what, const QString& detail = {}) {
    if (!condition)
        broken(what, detail);
}

// The input as text. An even first byte reads the rest as UTF-8 (as a reply
// or a pasted link arrives); an odd one as raw UTF-16 code units, so lone
// surrogates and every control character can be reached too.
inline QString inputText(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return {};
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    if ((data[0] & 1) == 0)
        return QString::fromUtf8(rest, qsizetype(n));
    std::vector<char16_t> units(n / 2);
    if (!units.empty())
        std::memcpy(units.data(), rest, units.size() * sizeof(char16_t));
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

struct Box {
    QString text;
    QString title;
    BoxStyle style;
};

class RecordingSink : public MessageSink {
public:
    void show(const QString& text, const QString& title, BoxStyle style) override {
        boxes.push_back({text, title, style});
    }
    std::vector<Box> boxes;
};

class RecordingView : public ParseView {
public:
    QString shareLink() const override { return link; }
    QString parseCaption() const override { return caption; }
    void setParseCaption(const QString& c) override { caption = c; }
    void setWindowCaption(const QString& c) override { windowCaption = c; }
    QString contentId() const override { return id; }
    void setContentId(const QString& value) override { id = value; }
    void setResultText(const QString& text) override {
        result = text;
        ++resultWrites;
    }

    QString link;
    QString caption = QStringLiteral("解析");
    QString windowCaption = QStringLiteral("Zubrik视频解析");
    QString id;
    QString result = QStringLiteral("earlier result");
    int resultWrites = 0;
};

} // namespace zubrik::fuzz
