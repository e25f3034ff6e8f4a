/*
 * A test double for the parse view. Its getters return fields the test sets, and each setter
 * stores its value and appends a tagged line to one shared log. That lets a test check both the
 * final state and the exact order of changes. PrintTo lets gtest print QString values as quoted
 * UTF-8 in failure messages.
 */
#pragma once

#include "app/ParseView.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zubrik::test {

// The parse command's view of the window, logging every change in order.
class FakeParseView : public ParseView {
public:
    QString shareLink() const override { return link; }
    QString parseCaption() const override { return caption; }
    void setParseCaption(const QString& c) override {
        caption = c;
        log << QStringLiteral("caption ") + c;
    }
    void setWindowCaption(const QString& c) override {
        windowCaption = c;
        log << QStringLiteral("window ") + c;
    }
    QString contentId() const override { return id; }
    void setContentId(const QString& value) override {
        id = value;
        log << QStringLiteral("contentId ") + value;
    }
    void setResultText(const QString& text) override {
        result = text;
        log << QStringLiteral("result ") + text;
    }

    QString link;
    // Starts as the idle button caption, so a test can tell whether a run left it untouched.
    QString caption = QStringLiteral("解析");
    QString windowCaption = QStringLiteral("Zubrik视频解析");
    QString id;
    QString result;
    // Lines are tagged "caption", "window", "contentId" or "result" and kept in call order.
    QStringList log;
};

} // namespace zubrik::test
