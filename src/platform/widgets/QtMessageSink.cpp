#include "QtMessageSink.h"

#include <QMessageBox>

namespace zubrik {

void QtMessageSink::show(const QString& text, const QString& title, BoxStyle style) {
    const auto icon = style == BoxStyle::Information ? QMessageBox::Information : QMessageBox::NoIcon;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent_.data());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace zubrik
