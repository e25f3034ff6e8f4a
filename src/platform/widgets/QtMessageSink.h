#pragma once

#include "platform/MessageSink.h"

#include <QPointer>
#include <QWidget>

namespace zubrik {

// Real modal message boxes with a single OK button, over `parent`.
class QtMessageSink : public MessageSink {
public:
    explicit QtMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void show(const QString& text, const QString& title, BoxStyle style) override;
    void show(const QString& text, const QString& title, BoxStyle style,
              const QString& detail) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace zubrik
