#include "QtMessageSink.h"

#include <QMessageBox>

namespace zubrik {

void QtMessageSink::show(const QString& text, const QString& title, BoxStyle style) {
    show(text, title, style, QString());
}

void QtMessageSink::show(const QString& text, const QString& title, BoxStyle style,
                         const QString& detail) {
    const auto icon =
        style == BoxStyle::Information ? QMessageBox::Information : QMessageBox::NoIcon;
    QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent_.data());
    // Boxes carry what servers and links said (an address, a reason): read
    // as rich text, a reply could lay out a box of its own in ours.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    // Behind a "Show Details..." button; the box itself reads as before.
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}

} // namespace zubrik
