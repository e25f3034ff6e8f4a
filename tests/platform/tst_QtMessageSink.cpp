// The real message box, as the program shows it: what a server or a link
// said reads as the characters it is, never as markup.
#include "platform/widgets/QtMessageSink.h"
#include "support/ShownText.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace zubrik;
using zubrik::test::shownText;

namespace {

// Runs `look` on the message box once it shows, then presses its OK button.
// Gives up (closing whatever modal window there is) after a few seconds.
void whenTheBoxShows(std::function<void(QMessageBox*)> look) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, look, tries = 0]() mutable {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible()) {
                poll->deleteLater();
                look(box);
                box->button(QMessageBox::Ok)->click();
                return;
            }
        }
        if (++tries > 500) {
            poll->deleteLater();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    poll->start();
}

} // namespace

class TestQtMessageSink : public QObject {
    Q_OBJECT
private slots:
    // Markup in the text and in the details shows as those characters, in
    // plain text format, unchanged; the title too.
    void serverTextIsPlainText() {
        const QString text = QStringLiteral("错误原因:<h1>x</h1>请致电 <b>400-000</b>");
        const QString detail = QStringLiteral("<a href=\"https://x.example\">y</a> &amp; <br>z");
        const QString title = QStringLiteral("<i>提示</i>");
        bool seen = false;
        whenTheBoxShows([&](QMessageBox* box) {
            seen = true;
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label != nullptr);
            QCOMPARE(shownText(label->text(), label->textFormat()), text);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->text(), text);
            QCOMPARE(box->windowTitle(), title);
            const auto* details = box->findChild<QTextEdit*>();
            QVERIFY(details != nullptr);
            QCOMPARE(details->toPlainText(), detail);
        });
        QWidget window;
        window.show();
        QtMessageSink(&window).show(text, title, BoxStyle::Information, detail);
        QVERIFY(seen);
    }
};

QTEST_MAIN(TestQtMessageSink)
#include "tst_QtMessageSink.moc"
