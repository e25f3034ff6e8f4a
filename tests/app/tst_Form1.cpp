#include "app/DownloadStrip.h"
#include "app/Form1.h"
#include "resolve/ServiceHosts.h"
#include "support/Pixels.h"

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>

using zubrik::DownloadItem;
using zubrik::DownloadProgress;
using zubrik::DownloadStrip;
using zubrik::Form1;
using zubrik::test::hasPixel;

using Items = std::vector<DownloadItem>;
Q_DECLARE_METATYPE(Items)

namespace {

QPoint centreOf(const QWidget* w) {
    return w->rect().center();
}

// The running downloads summed as the download command sums them.
DownloadProgress progressOf(const Items& items) {
    DownloadProgress p;
    p.running = int(items.size());
    p.items = items;
    std::int64_t total = 0;
    bool known = true;
    for (const DownloadItem& item : items) {
        p.received += item.received;
        p.bytesPerSecond += item.bytesPerSecond;
        known = known && item.total >= 0;
        total += std::max<std::int64_t>(item.total, 0);
    }
    if (known && !items.empty())
        p.total = total;
    return p;
}

DownloadItem item(std::int64_t received, std::int64_t total, double speed, int waitSeconds = 0) {
    DownloadItem i;
    i.name = QStringLiteral("21_05_07.mp4");
    i.received = received;
    i.total = total;
    i.bytesPerSecond = speed;
    i.retryAttempt = waitSeconds > 0 ? 2 : 0;
    i.retrySecondsLeft = waitSeconds;
    return i;
}

} // namespace

class TestForm1 : public QObject {
    Q_OBJECT

    std::unique_ptr<Form1> form;

    void showForm() {
        form = std::make_unique<Form1>();
        form->showCentred();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

private slots:
    void init() { showForm(); }
    void cleanup() { form.reset(); }

    void startState_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");

        const QString link = QStringLiteral("https://") + zubrik::ServiceHosts::builtIn().item +
                             QStringLiteral("/item/6722937568188438787?app_id=1319\x1E"
                                            "app=super\x1Ftimestamp=1565336871&user_id=");
        // Label1 sizes itself to its caption: only its position is fixed.
        QTest::newRow("Label1") << "Label1"
                                << "QLabel"
                                << "Form1"
                                << "分享地址：" << QRect(8, 32, -1, -1);
        QTest::newRow("Text1") << "Text1"
                               << "QLineEdit"
                               << "Form1" << link << QRect(64, 24, 249, 25);
        QTest::newRow("Command1") << "Command1"
                                  << "QPushButton"
                                  << "Form1"
                                  << "解析" << QRect(216, 56, 97, 33);
        QTest::newRow("Frame1") << "Frame1"
                                << "QGroupBox"
                                << "Form1"
                                << "解析地址 By Nadrin" << QRect(8, 96, 305, 121);
        QTest::newRow("Text2") << "Text2"
                               << "QPlainTextEdit"
                               << "Frame1"
                               << "" << QRect(8, 16, 289, 97);
        QTest::newRow("Command2") << "Command2"
                                  << "QPushButton"
                                  << "Form1"
                                  << "访问" << QRect(112, 56, 97, 33);
        QTest::newRow("Command3") << "Command3"
                                  << "QPushButton"
                                  << "Form1"
                                  << "下载" << QRect(8, 56, 97, 33);
        QTest::newRow("Label2") << "Label2"
                                << "QLabel"
                                << "Form1"
                                << "点击文本清除分享地址" << QRect(176, 8, 137, 17);
    }

    void startState() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, container);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);

        auto* w = form->findChild<QWidget*>(name);
        QVERIFY(w != nullptr);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        QCOMPARE(w->parentWidget()->objectName(), container);
        QVERIFY(w->isVisible());
        QVERIFY(w->toolTip().isEmpty());

        QString actual;
        if (auto* label = qobject_cast<QLabel*>(w))
            actual = label->text();
        else if (auto* line = qobject_cast<QLineEdit*>(w))
            actual = line->text();
        else if (auto* button = qobject_cast<QPushButton*>(w))
            actual = button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            actual = box->title();
        else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            actual = edit->toPlainText();
        if (name == "Text1") {
            QVERIFY2(actual.startsWith(text), qPrintable(actual));
            // user_id is followed by 12 digits, then the remaining parameters.
            const QString rest = actual.mid(text.size());
            QCOMPARE(rest.size(), 12 + 58);
            QVERIFY(
                std::all_of(rest.begin(), rest.begin() + 12, [](QChar c) { return c.isDigit(); }));
            QCOMPARE(rest.mid(12),
                     QStringLiteral("&carrier_region=cn&region=cn&language=zh&utm_source=weixin"));
            QCOMPARE(actual, Form1::sampleLink(zubrik::ServiceHosts::builtIn().item));
            QVERIFY(!actual.contains(QLatin1Char('\n')));
        } else {
            QCOMPARE(actual, text);
        }

        if (geometry.width() < 0)
            QCOMPARE(w->geometry(), QRect(geometry.topLeft(), w->sizeHint()));
        else
            QCOMPARE(w->geometry(), geometry);
    }

    void windowProperties() {
        QCOMPARE(form->windowTitle(), QStringLiteral("Zubrik视频解析"));
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(form->size(), QSize(319, 220));
        QCOMPARE(form->minimumSize(), QSize(319, 220));
        QCOMPARE(form->maximumSize(), QSize(319, 220));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form->windowIcon().isNull());
        QVERIFY(form->windowIcon().availableSizes().contains(QSize(128, 128)));
        QVERIFY(form->ContentId.isEmpty());
        QCOMPARE(QApplication::focusWidget(), form->Text1());
        // Centred on the screen.
        const QRect screen = form->screen()->availableGeometry();
        QVERIFY(qAbs(form->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(form->geometry().center().y() - screen.center().y()) <= 1);
        // Text2 has no scroll bars.
        QCOMPARE(form->Text2()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->Text2()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!form->downloadStrip()->isVisible());
    }

    // Created in this order, so they also stack in it.
    void creationOrder() {
        QStringList names;
        for (QObject* child : form->children())
            if (child->isWidgetType() && child != form->downloadStrip())
                names << child->objectName();
        QCOMPARE(names, QStringList({"Command3", "Command2", "Frame1", "Command1", "Text1",
                                     "Label2", "Label1"}));
    }

    void colours() {
        QCOMPARE(form->Label2()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(form->Frame1()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        // And that is what gets painted.
        const QImage hint = form->Label2()->grab().toImage();
        QVERIFY(hasPixel(hint, QColor(255, 0, 0), hint.rect()));
        const QImage frame = form->Frame1()->grab().toImage();
        QVERIFY(hasPixel(frame, QColor(0, 0, 0), QRect(0, 0, frame.width(), 16)));
    }

    // Tab walks Text1, Command1, Text2, Command2, Command3 and round again.
    void tabOrder() {
        const QList<QWidget*> expected = {form->Command1(), form->Text2(), form->Command2(),
                                          form->Command3(), form->Text1()};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QCOMPARE(form->Label1()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->Label2()->focusPolicy(), Qt::NoFocus);
    }

    // A mouse click empties Text1 every time, also right after a paste;
    // reaching it by Tab leaves the text, and nothing else changes.
    void clickClearsText1() {
        QLineEdit* text1 = form->Text1();
        form->ContentId = QStringLiteral("123");
        form->setResultText(QStringLiteral("https://video.example/v.mp4"));
        form->setParseCaption(QStringLiteral("解析完成"));
        form->setWindowCaption(QStringLiteral("Z解析/item_id：123"));

        // Keyboard first: Tab away and back, then paste; the text stays.
        const QString sample = text1->text();
        QTest::keyClick(text1, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), text1);
        QCOMPARE(text1->text(), sample);

        QTest::mouseClick(text1, Qt::LeftButton, {}, centreOf(text1));
        QCOMPARE(text1->text(), QString());

        QGuiApplication::clipboard()->setText(QStringLiteral("https://pasted.example/item/1"));
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(text1, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(text1->text(), QStringLiteral("https://pasted.example/item/1"));
            QTest::mouseClick(text1, Qt::LeftButton, {}, centreOf(text1));
            QCOMPARE(text1->text(), QString());
        }
        // Typing is left alone, and a long paste is kept whole.
        QTest::keyClicks(text1, QStringLiteral("abc"));
        QCOMPARE(text1->text(), QStringLiteral("abc"));
        const QString longLink = QStringLiteral("https://a.example/item/") + QString(40000, 'x');
        QGuiApplication::clipboard()->setText(longLink);
        QTest::keyClick(text1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(text1->text(), QStringLiteral("abc") + longLink);

        QCOMPARE(form->ContentId, QStringLiteral("123"));
        QCOMPARE(form->resultText(), QStringLiteral("https://video.example/v.mp4"));
        QCOMPARE(form->parseCaption(), QStringLiteral("解析完成"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Z解析/item_id：123"));
        QCOMPARE(form->Command3()->text(), QStringLiteral("下载"));
    }

    // No default or cancel button: Enter and Escape press nothing, and
    // Enter in Text2 starts a new line.
    void enterAndEscapePressNothing() {
        int presses = 0;
        form->setCommandHandlers([&] { ++presses; }, [&] { ++presses; }, [&] { ++presses; });
        for (QPushButton* b : {form->Command1(), form->Command2(), form->Command3()}) {
            QVERIFY(!b->isDefault());
            QVERIFY(!b->autoDefault());
        }
        for (QWidget* target :
             {static_cast<QWidget*>(form->Text1()), static_cast<QWidget*>(form->Text2())}) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        }
        QCOMPARE(presses, 0);
        QVERIFY(form->isVisible());
        QCOMPARE(form->resultText(), QStringLiteral("\n\n"));

        form->Text2()->clear();
        QTest::keyClicks(form->Text2(), QStringLiteral("a"));
        QTest::keyClick(form->Text2(), Qt::Key_Return);
        QTest::keyClicks(form->Text2(), QStringLiteral("b"));
        QCOMPARE(form->resultText(), QStringLiteral("a\nb"));
    }

    // At start the sample link is selected with the caret at its start, so
    // the link's beginning shows and a keyboard paste replaces the sample.
    void pasteAtStartReplacesTheSample() {
        QLineEdit* text1 = form->Text1();
        QCOMPARE(text1->selectedText(), text1->text());
        QCOMPARE(text1->cursorPosition(), 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("https://pasted.example/item/1"));
        QTest::keyClick(text1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(text1->text(), QStringLiteral("https://pasted.example/item/1"));
    }

    void enterOnFocusedButtonPressesIt_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("handler");
        QTest::newRow("Return on 解析") << "Command1" << int(Qt::Key_Return) << "parse";
        QTest::newRow("keypad Enter on 解析") << "Command1" << int(Qt::Key_Enter) << "parse";
        QTest::newRow("Return on 访问") << "Command2" << int(Qt::Key_Return) << "open";
        QTest::newRow("keypad Enter on 下载") << "Command3" << int(Qt::Key_Enter) << "download";
        QTest::newRow("Space on 下载") << "Command3" << int(Qt::Key_Space) << "download";
    }

    // Enter or Return on a focused button presses it once, as Space does;
    // a key held down does not press again.
    void enterOnFocusedButtonPressesIt() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(QString, handler);
        QStringList ran;
        form->setCommandHandlers([&] { ran << "parse"; }, [&] { ran << "open"; },
                                 [&] { ran << "download"; });
        auto* target = form->findChild<QPushButton*>(button);
        target->setFocus();
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCOMPARE(ran, QStringList{handler});

        QTest::keyPress(target, Qt::Key(key), modifiers);
        QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(target, &repeat);
        QTest::keyRelease(target, Qt::Key(key), modifiers);
        QCOMPARE(ran, (QStringList{handler, handler}));
    }

    // Each button runs its own handler, once per click.
    void buttonsRunTheirHandlers() {
        QStringList ran;
        form->setCommandHandlers([&] { ran << "parse"; }, [&] { ran << "open"; },
                                 [&] { ran << "download"; });
        QTest::mouseClick(form->Command1(), Qt::LeftButton);
        QTest::mouseClick(form->Command2(), Qt::LeftButton);
        QTest::mouseClick(form->Command3(), Qt::LeftButton);
        QCOMPARE(ran, QStringList({"parse", "open", "download"}));
    }

    void closeRunsUnloadHandler() {
        int unloads = 0;
        form->setUnloadHandler([&] { ++unloads; });
        QVERIFY(form->close());
        QCOMPARE(unloads, 1);
        QVERIFY(!form->isVisible());
    }

    // The views the commands use map onto the controls.
    void viewAccessors() {
        form->Text1()->setText(QStringLiteral("link"));
        QCOMPARE(form->shareLink(), QStringLiteral("link"));
        form->setResultText(QStringLiteral("r"));
        QCOMPARE(form->Text2()->toPlainText(), QStringLiteral("r"));
        QCOMPARE(form->resultText(), QStringLiteral("r"));
        form->setContentId(QStringLiteral("42"));
        QCOMPARE(form->ContentId, QStringLiteral("42"));
        QCOMPARE(form->contentId(), QStringLiteral("42"));
        form->setDownloadCaption(QStringLiteral("下载中.."));
        QCOMPARE(form->Command3()->text(), QStringLiteral("下载中.."));
        form->setParseCaption(QStringLiteral("解析Z"));
        QCOMPARE(form->Command1()->text(), QStringLiteral("解析Z"));
        form->setWindowCaption(QStringLiteral("M解析/feed_id：1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("M解析/feed_id：1"));
    }

    void downloadProgress_data() {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("text"); // with room for everything

        constexpr std::int64_t MB = 1 << 20;
        constexpr std::int64_t GB = 1ll << 30;
        QTest::newRow("known size")
            << Items{item(5 * MB, 10 * MB, 1536)} << "50% 1.5 KB/s 剩余 56:53";
        QTest::newRow("unknown size") << Items{item(900, -1, 0)} << "900 B 0 B/s";
        QTest::newRow("empty body announced") << Items{item(0, 0, 0)} << "0 B 0 B/s";
        QTest::newRow("more than announced") << Items{item(300, 200, 10)} << "100% 10 B/s";
        QTest::newRow("waiting to retry") << Items{item(1 * MB, 4 * MB, 0, 3)} << "25% 3秒后重试";
        QTest::newRow("two") << Items{item(2 * GB, 2 * GB, 0), item(1 * GB, 2 * GB, 4.5 * MB)}
                             << "2个 75% 4.5 MB/s 剩余 3:48";
        QTest::newRow("two, one waiting")
            << Items{item(1 * MB, 2 * MB, 0, 7), item(1 * MB, 2 * MB, MB)}
            << "2个 50% 7秒后重试 1.0 MB/s 剩余 0:02";
        Items twelve(12, item(1023 * GB / 12, 2047 * GB / 12, 1000.0 * 1024 / 12));
        twelve[3].retrySecondsLeft = 30;
        QTest::newRow("twelve, long figures") << twelve << "12个 49% 30秒后重试 1000.0 KB/s";
    }

    // The strip's line leaves figures out, least useful first, rather than
    // cut off with "…", however narrow; the percentage and a waiting retry
    // stay. Every download has its line in the tool tip. No control moves.
    void downloadProgress() {
        QFETCH(Items, items);
        QFETCH(QString, text);
        const DownloadProgress p = progressOf(items);
        QLabel* label = form->progressLabel();
        const QFontMetrics metrics = label->fontMetrics();
        QCOMPARE(DownloadStrip::fittingText(p, metrics, 1000), text);
        const QString amount =
            text.section(QLatin1Char(' '), p.running > 1 ? 1 : 0, p.running > 1 ? 1 : 0);
        for (const int width : {label->width(), 90, 50}) {
            const QString fitted = DownloadStrip::fittingText(p, metrics, width);
            QVERIFY2(!fitted.contains(QChar(0x2026)), qPrintable(fitted));
            QVERIFY2(fitted.contains(amount), qPrintable(fitted));
            if (width >= 90) {
                QVERIFY2(metrics.horizontalAdvance(fitted) <= width, qPrintable(fitted));
                if (text.contains(QStringLiteral("秒后重试")))
                    QVERIFY2(fitted.contains(QStringLiteral("秒后重试")), qPrintable(fitted));
            }
        }

        QList<QRect> before;
        for (QWidget* w : form->findChildren<QWidget*>())
            if (!form->downloadStrip()->isAncestorOf(w) && w != form->downloadStrip())
                before << w->geometry();
        form->showDownloadProgress(p);
        QVERIFY(label->isVisible());
        QVERIFY(form->downloadStrip()->stopButton()->isVisible());
        QVERIFY(form->downloadStrip()->bar()->isVisible());
        // The bar shows what arrived of what was announced (to its resolution),
        // and keeps moving without a size.
        const QProgressBar* bar = form->downloadStrip()->bar();
        if (p.total && *p.total > 0) {
            const double shown = double(bar->value()) / bar->maximum();
            const double share = std::min(1.0, double(p.received) / double(*p.total));
            QVERIFY2(std::abs(shown - share) <= 1.0 / bar->maximum(),
                     qPrintable(QStringLiteral("%1 shown for %2").arg(shown).arg(share)));
        } else {
            QCOMPARE(bar->maximum(), 0);
        }
        QCOMPARE(label->text(), DownloadStrip::fittingText(p, metrics, label->width()));
        QCOMPARE(form->downloadStrip()->toolTip().count(QStringLiteral("21_05_07.mp4")),
                 int(items.size()));
        const QRect strip = form->downloadStrip()->geometry();
        QVERIFY(!strip.intersects(form->Label2()->geometry()));
        QVERIFY(!strip.intersects(form->Text1()->geometry()));
        QVERIFY(!strip.intersects(form->Label1()->geometry()));
        QVERIFY(form->rect().contains(strip));

        form->showDownloadProgress({});
        QVERIFY(!form->downloadStrip()->isVisible());
        QList<QRect> after;
        for (QWidget* w : form->findChildren<QWidget*>())
            if (!form->downloadStrip()->isAncestorOf(w) && w != form->downloadStrip())
                after << w->geometry();
        QCOMPARE(after, before);
    }

    // The stop button and the strip's context menu both ask to stop; a
    // saved file's name asks, on a click, to be shown.
    void stripHandlers() {
        int stops = 0;
        QStringList revealed;
        form->setDownloadStripHandlers([&] { ++stops; },
                                       [&](const QString& path) { revealed << path; });
        form->showDownloadProgress(progressOf({item(1, 2, 0)}));
        QTest::mouseClick(form->downloadStrip()->stopButton(), Qt::LeftButton);
        QCOMPARE(form->downloadStrip()->actions().size(), 1);
        form->downloadStrip()->actions().front()->trigger();
        QCOMPARE(stops, 2);

        form->showDownloadProgress({});
        QTest::mouseClick(form->progressLabel(), Qt::LeftButton);
        QCOMPARE(revealed, QStringList{}); // nothing saved yet
        form->showSavedFile(QStringLiteral("/home/u/zubrik/21_05_07 (2).mp4"));
        QVERIFY(form->progressLabel()->isVisible());
        QCOMPARE(form->progressLabel()->text(), QStringLiteral("已保存：21_05_07 (2).mp4"));
        QVERIFY(!form->downloadStrip()->stopButton()->isVisible());
        QTest::mouseClick(form->progressLabel(), Qt::LeftButton);
        QCOMPARE(revealed, QStringList{QStringLiteral("/home/u/zubrik/21_05_07 (2).mp4")});
    }
};

QTEST_MAIN(TestForm1)
#include "tst_Form1.moc"
