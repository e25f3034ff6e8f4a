#pragma once

#include "platform/MessageSink.h"

#include <QList>
#include <QString>

#include <functional>

namespace zubrik::test {

struct ShownBox {
    QString text;
    QString title;
    BoxStyle style = BoxStyle::Plain;
    QString detail = {}; // the detailed text; empty when the box has none
    bool operator==(const ShownBox&) const = default;
};

// Records every box instead of showing it; the box counts as closed at once.
// onShow, when set, runs while the "box is open" (before show() returns).
class RecordingMessageSink : public MessageSink {
public:
    void show(const QString& text, const QString& title, BoxStyle style) override {
        show(text, title, style, QString());
    }
    void show(const QString& text, const QString& title, BoxStyle style,
              const QString& detail) override {
        boxes.append({text, title, style, detail});
        if (onShow)
            onShow(boxes.back());
    }
    QList<ShownBox> boxes;
    std::function<void(const ShownBox&)> onShow;
};

} // namespace zubrik::test
