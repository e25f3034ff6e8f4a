/*
 * Drives Form1 under QtTest, checking its fixed layout, captions, colours, keyboard and mouse
 * behaviour, and the download strip that shows progress, notices and the last saved file. Each
 * test function gets a freshly created, centred and active Form1 from init(), and cleanup()
 * destroys it, so no window state passes between tests; only application-wide settings such as the
 * clipboard, style and style sheet are shared. Download figures are built with item and
 * waitingItem, summed by progressOf into a DownloadProgress, then passed either to DownloadStrip's
 * static text helpers or to form->showDownloadProgress. Colours grabbed from the window are judged
 * with the WCAG contrast helper, and accessibility trees are flattened into role-and-name strings
 * for comparison.
 */
#include "app/DownloadStrip.h"
#include "app/Form1.h"
#include "resolve/ServiceHosts.h"
#include "support/Pixels.h"
#include "support/ShownText.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>

using zubrik::DownloadId;
using zubrik::DownloadItem;
using zubrik::DownloadProgress;
using zubrik::DownloadStrip;
using zubrik::Form1;
using zubrik::test::hasPixel;
using zubrik::test::shownText;
using zubrik::test::withoutMnemonics;

using Items = std::vector<DownloadItem>;
// Registers the vector of items as a metatype so QTest data columns can carry whole download
// lists.
Q_DECLARE_METATYPE(Items)

namespace {

// Centre in the widget's own coordinates, which is what QTest's mouse functions expect for their
// position.
QPoint centreOf(const QWidget* w) {
    return w->rect().center();
}

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each sRGB channel is linearised, at or below 0.04045 by a straight
    // division and above it by the 2.4 power curve, then weighted with green counting most. The
    // weights sum to 1, so pure white gives 1 and pure black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, each offset by 0.05, so black against white gives 1.05 / 0.05 = 21 and
    // any colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel in `area` that stands out most against `background`: for text,
// the colour of its full strokes.
QColor mostDistinct(const QImage& image, const QRect& area, const QColor& background) {
    // Starting from the background means an area with no other colour returns the background
    // itself, whose contrast is 1.
    QColor best = background;
    // Every pixel is tried; only a strictly higher contrast replaces the best, so among equal ones
    // the first found in row order wins. The area's bottom and right are inclusive, matching
    // QRect's own bounds.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrast(image.pixelColor(x, y), background) > contrast(best, background))
                best = image.pixelColor(x, y);
    return best;
}

// Role and name of every accessible object under `iface` that has a name,
// depth first.
void collectAccessible(QAccessibleInterface* iface, QStringList& out) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // Children flagged invisible are neither listed nor walked into, so hidden strip controls
        // drop out of the list along with their descendants.
        if (child == nullptr || child->state().invisible)
            continue;
        const QString name = child->text(QAccessible::Name);
        // Unnamed objects are skipped but still descended into, so named controls inside an
        // unnamed container are found.
        if (!name.isEmpty())
            out << QStringLiteral("%1 %2")
                       .arg(int(child->role()), 2, 16, QLatin1Char('0'))
                       .arg(name);
        collectAccessible(child, out);
    }
}

// Same format as collectAccessible, the role as two lower-case hex digits then the name, so
// expected lists compare string for string.
QString roleAndName(QAccessible::Role role, const QString& name) {
    return QStringLiteral("%1 %2").arg(int(role), 2, 16, QLatin1Char('0')).arg(name);
}

// The running downloads summed as the download command sums them.
DownloadProgress progressOf(const Items& items) {
    // Every item counts as running, queued ones included, and the list is kept whole for the
    // strip's per-download lines.
    DownloadProgress p;
    p.running = int(items.size());
    p.items = items;
    std::int64_t total = 0;
    bool known = true;
    for (const DownloadItem& item : items) {
        if (item.queued())
            continue; // as the download command sums them: not begun
        p.received += item.received;
        p.bytesPerSecond += item.bytesPerSecond;
        // One begun item without an announced size (total below zero) makes the whole total
        // unknown; the negative value is clamped to 0 in the sum either way.
        known = known && item.total >= 0;
        total += std::max<std::int64_t>(item.total, 0);
    }
    // With no items the total stays unset. If every item is queued, nothing is summed and the
    // total is set to 0.
    if (known && !items.empty())
        p.total = total;
    return p;
}

// Builds one begun download under a fixed name; a positive wait marks it as retry attempt 2 with
// that many seconds to go, and zero leaves both at 0.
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

// A download waiting its turn, `place` in the queue.
DownloadItem waitingItem(int place) {
    // Only the name and queue place are set; every figure keeps DownloadItem's defaults.
    DownloadItem i;
    i.name = QStringLiteral("21_05_07.mp4");
    i.queuePlace = place;
    return i;
}

} // namespace

// Each private slot is a test function; QtTest calls init before each and cleanup after each, so
// form always holds a new window while a test runs.
class TestForm1 : public QObject {
    Q_OBJECT

    std::unique_ptr<Form1> form;

    // Creates the window and shows it centred, then waits until it is the active window, so focus,
    // key clicks and tool tips reach it; the QVERIFY fails the current test if that never happens.
    void showForm() {
        form = std::make_unique<Form1>();
        form->showCentred();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

private slots:
    void init() { showForm(); }
    // Resetting destroys the window after every test, failed ones included.
    void cleanup() { form.reset(); }

    // One row per control: object name, class, parent object name, shown text, and expected
    // geometry relative to the parent.
    void startState_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");

        // Only the fixed start of the sample link; the digits and tail that follow it are checked
        // separately in startState.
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
        // Text2 sits inside Frame1, so its geometry is relative to the group box, and it starts
        // empty.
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

    // Finds each control by object name and checks its class, parent, visibility, empty tool tip,
    // shown text and geometry.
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

        // Each control type keeps its text in a different property; the group box's is its title.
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
        // The sample link's user id varies, so the text is matched by parts and then against
        // Form1::sampleLink built from the same host.
        if (name == "Text1") {
            QVERIFY2(actual.startsWith(text), qPrintable(actual));
            // user_id is followed by 12 digits, then the remaining parameters.
            const QString rest = actual.mid(text.size());
            // 12 digits plus the 58 characters of the fixed tail: 18 for carrier_region, 10 for
            // region, 12 for language and 18 for utm_source, each with its leading ampersand.
            QCOMPARE(rest.size(), 12 + 58);
            QVERIFY(
                std::all_of(rest.begin(), rest.begin() + 12, [](QChar c) { return c.isDigit(); }));
            QCOMPARE(rest.mid(12),
                     QStringLiteral("&carrier_region=cn&region=cn&language=zh&utm_source=weixin"));
            QCOMPARE(actual, Form1::sampleLink(zubrik::ServiceHosts::builtIn().item));
            // A line edit would show a newline inside its one line, so the sample must be a single
            // line.
            QVERIFY(!actual.contains(QLatin1Char('\n')));
        } else {
            QCOMPARE(actual, text);
        }

        // A negative width in the data row means the control takes its size hint, and only the
        // top-left is fixed.
        if (geometry.width() < 0)
            QCOMPARE(w->geometry(), QRect(geometry.topLeft(), w->sizeHint()));
        else
            QCOMPARE(w->geometry(), geometry);
    }

    // Fixed size with matching minimum and maximum, minimise and close buttons but no maximise
    // button, a 128 pixel icon, an empty content id and initial focus in Text1.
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
        // The pixels compiled in are those of the icon drawn, at 24 bits.
        const QImage drawn(QStringLiteral(ZUBRIK_SOURCE_DIR "/assets/zubrik.png"));
        QCOMPARE(drawn.size(), QSize(128, 128));
        QVERIFY(!drawn.hasAlphaChannel());
        // Both images go to RGB32 before comparing, so only pixel values, not image formats,
        // decide equality.
        QCOMPARE(
            form->windowIcon().pixmap(128, 128).toImage().convertToFormat(QImage::Format_RGB32),
            drawn.convertToFormat(QImage::Format_RGB32));
        QVERIFY(form->ContentId.isEmpty());
        QCOMPARE(QApplication::focusWidget(), form->Text1());
        // Centred on the screen.
        const QRect screen = form->screen()->availableGeometry();
        // One pixel either way is allowed, since halving an odd width or height to find a centre
        // rounds.
        QVERIFY(qAbs(form->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(form->geometry().center().y() - screen.center().y()) <= 1);
        // Text2 has no scroll bars.
        QCOMPARE(form->Text2()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->Text2()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The strip stays hidden until something is shown in it.
        QVERIFY(!form->downloadStrip()->isVisible());
    }

    // Created in this order, so they also stack in it.
    void creationOrder() {
        // children() lists in creation order; the download strip is left out of the expected
        // sequence.
        QStringList names;
        for (QObject* child : form->children())
            if (child->isWidgetType() && child != form->downloadStrip())
                names << child->objectName();
        QCOMPARE(names, QStringList({"Command3", "Command2", "Frame1", "Command1", "Text1",
                                     "Label2", "Label1"}));
    }

    // Checks both the palette colour and that it actually reaches the screen: Label2 is drawn in
    // pure red and Frame1's title in black.
    void colours() {
        QCOMPARE(form->Label2()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(form->Frame1()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        // And that is what gets painted.
        const QImage hint = form->Label2()->grab().toImage();
        QVERIFY(hasPixel(hint, QColor(255, 0, 0), hint.rect()));
        const QImage frame = form->Frame1()->grab().toImage();
        // Only the top 16 rows of the group box are searched, where its title is drawn, so the
        // black must come from the caption.
        QVERIFY(hasPixel(frame, QColor(0, 0, 0), QRect(0, 0, frame.width(), 16)));
    }

    // Tab walks Text1, Command1, Text2, Command2, Command3 and round again.
    void tabOrder() {
        // Focus starts in Text1 after init, so each Tab should land on the next entry; the final
        // Text1 proves the order wraps.
        const QList<QWidget*> expected = {form->Command1(), form->Text2(), form->Command2(),
                                          form->Command3(), form->Text1()};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The labels never take focus, which keeps them out of the cycle above.
        QCOMPARE(form->Label1()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->Label2()->focusPolicy(), Qt::NoFocus);
    }

    // A mouse click empties Text1 every time, also right after a paste;
    // reaching it by Tab leaves the text, and nothing else changes.
    void clickClearsText1() {
        // Sets every other visible state first so the end of the test can prove a click on Text1
        // touched nothing but its text.
        QLineEdit* text1 = form->Text1();
        form->ContentId = QStringLiteral("123");
        form->setResultText(QStringLiteral("https://video.example/v.mp4"));
        form->setParseCaption(QStringLiteral("解析完成"));
        form->setWindowCaption(QStringLiteral("Z解析/item_id：123"));

        // Keyboard first: Tab away and back, then paste; the text stays.
        const QString sample = text1->text();
        // Tab then Backtab returns focus to Text1 by keyboard; gaining focus that way must keep
        // the text.
        QTest::keyClick(text1, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), text1);
        QCOMPARE(text1->text(), sample);

        QTest::mouseClick(text1, Qt::LeftButton, {}, centreOf(text1));
        QCOMPARE(text1->text(), QString());

        QGuiApplication::clipboard()->setText(QStringLiteral("https://pasted.example/item/1"));
        // Two rounds show clearing is not a one-time effect: it repeats after each paste.
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(text1, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(text1->text(), QStringLiteral("https://pasted.example/item/1"));
            QTest::mouseClick(text1, Qt::LeftButton, {}, centreOf(text1));
            QCOMPARE(text1->text(), QString());
        }
        // Typing is left alone, and a long paste is kept whole.
        QTest::keyClicks(text1, QStringLiteral("abc"));
        QCOMPARE(text1->text(), QStringLiteral("abc"));
        // The link is over 40,000 characters, beyond QLineEdit's default maximum length of 32767,
        // so the paste checks that Text1 keeps it whole after the typed abc.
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
        // Each handler only counts, so any button press caused by Escape, Return or keypad Enter
        // shows as a nonzero count.
        int presses = 0;
        form->setCommandHandlers([&] { ++presses; }, [&] { ++presses; }, [&] { ++presses; });
        for (QPushButton* b : {form->Command1(), form->Command2(), form->Command3()}) {
            QVERIFY(!b->isDefault());
            QVERIFY(!b->autoDefault());
        }
        // The same three keys go to both text controls in turn.
        for (QWidget* target :
             {static_cast<QWidget*>(form->Text1()), static_cast<QWidget*>(form->Text2())}) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        }
        QCOMPARE(presses, 0);
        QVERIFY(form->isVisible());
        // Text2 starts empty; its Return and keypad Enter each add a line break, giving two, while
        // Text1 adds nothing.
        QCOMPARE(form->resultText(), QStringLiteral("\n\n"));

        // A fresh check that Return inserts the break between typed characters.
        form->Text2()->clear();
        QTest::keyClicks(form->Text2(), QStringLiteral("a"));
        QTest::keyClick(form->Text2(), Qt::Key_Return);
        QTest::keyClicks(form->Text2(), QStringLiteral("b"));
        QCOMPARE(form->resultText(), QStringLiteral("a\nb"));
    }

    // At start the sample link is selected with the caret at its start, so
    // the link's beginning shows and a keyboard paste replaces the sample.
    void pasteAtStartReplacesTheSample() {
        // The whole sample is selected with the caret at position 0, so a paste replaces all of
        // it.
        QLineEdit* text1 = form->Text1();
        QCOMPARE(text1->selectedText(), text1->text());
        QCOMPARE(text1->cursorPosition(), 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("https://pasted.example/item/1"));
        QTest::keyClick(text1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(text1->text(), QStringLiteral("https://pasted.example/item/1"));
    }

    // Button name, key code and the handler expected to run; keypad Enter rows are sent with the
    // keypad modifier in the test.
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

        // Holding the key: a real press, then a press flagged as auto-repeat, then the release;
        // only one more run is expected, two in all.
        QTest::keyPress(target, Qt::Key(key), modifiers);
        QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(target, &repeat);
        QTest::keyRelease(target, Qt::Key(key), modifiers);
        QCOMPARE(ran, (QStringList{handler, handler}));
    }

    // Each button runs its own handler, once per click.
    void buttonsRunTheirHandlers() {
        // Clicks in button order must give one run per handler, in the same order.
        QStringList ran;
        form->setCommandHandlers([&] { ran << "parse"; }, [&] { ran << "open"; },
                                 [&] { ran << "download"; });
        QTest::mouseClick(form->Command1(), Qt::LeftButton);
        QTest::mouseClick(form->Command2(), Qt::LeftButton);
        QTest::mouseClick(form->Command3(), Qt::LeftButton);
        QCOMPARE(ran, QStringList({"parse", "open", "download"}));
    }

    // Closing runs the unload handler exactly once and accepts the close, hiding the window.
    void closeRunsUnloadHandler() {
        int unloads = 0;
        form->setUnloadHandler([&] { ++unloads; });
        QVERIFY(form->close());
        QCOMPARE(unloads, 1);
        QVERIFY(!form->isVisible());
    }

    // The views the commands use map onto the controls.
    void viewAccessors() {
        // Each setter or getter the commands use must read or write the matching control: Text1,
        // Text2, Command3, Command1, the window title, and the public ContentId field.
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

    // Each row holds downloads and the strip line expected when 1000 pixels leave room for every
    // figure.
    void downloadProgress_data() {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("text"); // with room for everything

        // Decimal units, matching the strip's byte text.
        constexpr std::int64_t MB = 1'000'000;
        constexpr std::int64_t GB = 1'000'000'000;
        // 5 MB of 10 MB is 50%; 1536 B/s reads 1.5 kB/s; the 5,000,000 bytes left at 1536 B/s take
        // about 3255 seconds, shown as 54:15.
        QTest::newRow("known size")
            << Items{item(5 * MB, 10 * MB, 1536)} << "50% 1.5 kB/s 剩余 54:15";
        // With no announced size there is no percentage or remaining time, just bytes received and
        // speed.
        QTest::newRow("unknown size") << Items{item(900, -1, 0)} << "900 B 0 B/s";
        QTest::newRow("empty body announced") << Items{item(0, 0, 0)} << "0 B 0 B/s";
        // 300 bytes of an announced 200 shows 100%, not 150%, and no remaining time.
        QTest::newRow("more than announced") << Items{item(300, 200, 10)} << "100% 10 B/s";
        QTest::newRow("waiting to retry") << Items{item(1 * MB, 4 * MB, 0, 3)} << "25% 3秒后重试";
        // 3 GB of 4 GB is 75%; 1 GB left at 4.5 MB/s takes about 222 seconds, 3:42. A count prefix
        // leads once more than one download runs.
        QTest::newRow("two") << Items{item(2 * GB, 2 * GB, 0), item(1 * GB, 2 * GB, 4.5 * MB)}
                             << "2个 75% 4.5 MB/s 剩余 3:42";
        // 2 MB of 4 MB is 50%; the 2 MB left at the one moving item's 1 MB/s take 0:02, and the
        // other's retry wait shows alongside.
        QTest::newRow("two, one waiting")
            << Items{item(1 * MB, 2 * MB, 0, 7), item(1 * MB, 2 * MB, MB)}
            << "2个 50% 7秒后重试 1.0 MB/s 剩余 0:02";
        // Twelve copies sum to 1023 GB of 2047 GB, about 49.98%, shown as 49%, and a total speed
        // of 999,900 B/s, shown as 999.9 kB/s. The fourth item alone is given a 30 second retry
        // wait.
        Items twelve(12, item(1023 * GB / 12, 2047 * GB / 12, 999'900.0 / 12));
        twelve[3].retrySecondsLeft = 30;
        QTest::newRow("twelve, long figures") << twelve << "12个 49% 30秒后重试 999.9 kB/s";
        // Queued items add to the count and to a queue figure but not to bytes, speed or total: 5
        // MB of 10 MB is 50%, and 5 MB left at 1 MB/s is 0:05.
        QTest::newRow("one receiving, two waiting their turn")
            << Items{item(5 * MB, 10 * MB, MB), waitingItem(1), waitingItem(2)}
            << "3个 50% 2个排队中 1.0 MB/s 剩余 0:05";
        // With every item queued there is no percentage or speed, only the count and how many
        // wait.
        QTest::newRow("waiting their turn only")
            << Items{waitingItem(1), waitingItem(2)} << "2个 2个排队中";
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
        // The figure that must survive any width: the first word of the full line, or the second
        // when a count prefix comes first; for the two-download row that is 75%.
        const QString amount =
            text.section(QLatin1Char(' '), p.running > 1 ? 1 : 0, p.running > 1 ? 1 : 0);
        // The label's own width and two narrow widths: the result never uses an ellipsis and keeps
        // that figure; from 90 pixels up it must also fit and keep any retry wait.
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

        // Geometry of every control outside the strip, so showing and hiding the strip can be
        // shown to move nothing.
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
        // With a positive total the bar's value over maximum must be within one step of the
        // received share, capped at 1; at maximum 1000 a 50% download may show 0.499 to 0.501.
        // Otherwise the bar has maximum 0, Qt's busy state.
        if (p.total && *p.total > 0) {
            const double shown = double(bar->value()) / bar->maximum();
            const double share = std::min(1.0, double(p.received) / double(*p.total));
            QVERIFY2(std::abs(shown - share) <= 1.0 / bar->maximum(),
                     qPrintable(QStringLiteral("%1 shown for %2").arg(shown).arg(share)));
        } else {
            QCOMPARE(bar->maximum(), 0);
        }
        // The label shows exactly the text fitted to its own width.
        QCOMPARE(label->text(), DownloadStrip::fittingText(p, metrics, label->width()));
        // Every item, queued ones included, puts its name once into the tool tip.
        QCOMPARE(form->downloadStrip()->toolTip().count(QStringLiteral("21_05_07.mp4")),
                 int(items.size()));
        // The strip must stay inside the window and clear of Label2, Text1 and Label1.
        const QRect strip = form->downloadStrip()->geometry();
        QVERIFY(!strip.intersects(form->Label2()->geometry()));
        QVERIFY(!strip.intersects(form->Text1()->geometry()));
        QVERIFY(!strip.intersects(form->Label1()->geometry()));
        QVERIFY(form->rect().contains(strip));

        // An empty progress hides the strip.
        form->showDownloadProgress({});
        QVERIFY(!form->downloadStrip()->isVisible());
        QList<QRect> after;
        for (QWidget* w : form->findChildren<QWidget*>())
            if (!form->downloadStrip()->isAncestorOf(w) && w != form->downloadStrip())
                after << w->geometry();
        QCOMPARE(after, before);
    }

    // Decimal units throughout, 1 MB = 1,000,000 bytes, in the line and in
    // the tool tip alike; a figure never reads 1000.0 of a unit.
    void units_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0.0 << "0 B";
        QTest::newRow("below a kB") << 999.0 << "999 B";
        QTest::newRow("a kB") << 1000.0 << "1.0 kB";
        // 999,949 bytes is 999.949 kB, one decimal gives 999.9; 999,950 would round to 1000.0 kB,
        // so it moves up to 1.0 MB instead.
        QTest::newRow("just under a MB") << 999'949.0 << "999.9 kB";
        QTest::newRow("rounds to a MB") << 999'950.0 << "1.0 MB";
        QTest::newRow("30,000,000 bytes") << 30'000'000.0 << "30.0 MB";
        QTest::newRow("GB") << 1.5e9 << "1.5 GB";
    }
    void units() {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadStrip::byteText(bytes), text);
    }
    void unitsInTheDetails() {
        // 30 MB of 60 MB at 2.5 MB/s: 50%, with 30,000,000 bytes left taking 12 seconds, shown
        // 0:12.
        const DownloadProgress p = progressOf({item(30'000'000, 60'000'000, 2'500'000)});
        QCOMPARE(DownloadStrip::details(p),
                 QStringLiteral("21_05_07.mp4：50%（30.0 MB / 60.0 MB），2.5 MB/s，剩余 0:12"));
    }
    void waitingTurnInTheDetails() {
        // One running and one queued item: the details give one line each, in item order, the
        // queued one with its place.
        const DownloadProgress p = progressOf({item(1000, 2000, 1000), waitingItem(1)});
        QCOMPARE(DownloadStrip::details(p),
                 QStringLiteral("21_05_07.mp4：50%（1.0 kB / 2.0 kB），1.0 kB/s，剩余 0:01\n"
                                "21_05_07.mp4：排队中（第 1 位）"));
    }

    // The stop button and the strip's context menu both ask to stop; a
    // saved file's name asks, on a click or from the keyboard, to be shown.
    void stripHandlers() {
        // stops counts requests to stop all; stoppedAlone records ids stopped one by one; revealed
        // records paths asked to be shown.
        int stops = 0;
        QList<DownloadId> stoppedAlone;
        QStringList revealed;
        form->setDownloadStripHandlers([&] { ++stops; },
                                       [&](const QString& path) { revealed << path; });
        form->setDownloadStopOneHandler([&](DownloadId id) { stoppedAlone << id; });
        DownloadItem first = item(1, 2, 0);
        first.id = 7;
        DownloadItem second = item(300, -1, 0);
        second.id = 9;
        second.name = QStringLiteral("21_05_09.mp4");
        // Item 7 is 1 of 2 bytes, 50%; item 9 has no announced size, so its menu entry names the
        // 300 bytes received.
        form->showDownloadProgress(progressOf({first, second}));
        QTest::mouseClick(form->downloadStrip()->stopButton(), Qt::LeftButton);
        // The right-click menu: the stop of all, then each download on its own.
        QStringList menu;
        // Only visible actions are listed, separators as a dash, so hidden entries do not count.
        for (const QAction* action : form->downloadStrip()->actions()) {
            if (action->isVisible())
                menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(menu, (QStringList{QStringLiteral("停止下载"), QStringLiteral("-"),
                                    QStringLiteral("停止：21_05_07.mp4  50%"),
                                    QStringLiteral("停止：21_05_09.mp4  300 B")}));
        // With the click above, the menu's first action and Return on the stop button make three
        // requests to stop all.
        form->downloadStrip()->actions().front()->trigger();
        QTest::keyClick(form->downloadStrip()->stopButton(), Qt::Key_Return);
        QCOMPARE(stops, 3);
        form->downloadStrip()->stopActionFor(9)->trigger();
        QCOMPARE(stoppedAlone, QList<DownloadId>{9});
        // An entry goes with its download, and the figures follow.
        first.received = 2;
        // Item 9 has gone from the list, so its action is removed; item 7 now has 2 of 2 bytes and
        // reads 100%.
        form->showDownloadProgress(progressOf({first}));
        QCOMPARE(form->downloadStrip()->stopActionFor(9), nullptr);
        QCOMPARE(form->downloadStrip()->stopActionFor(7)->text(),
                 QStringLiteral("停止：21_05_07.mp4  100%"));

        form->showDownloadProgress({});
        QToolButton* name = form->downloadStrip()->savedName();
        QVERIFY(!name->isVisible()); // nothing saved yet
        // Only the file name is shown, after the saved prefix; the stop button hides since nothing
        // runs.
        form->showSavedFile(QStringLiteral("/home/u/zubrik/21_05_07 (2).mp4"));
        QVERIFY(name->isVisible());
        QCOMPARE(name->text(), QStringLiteral("已保存：21_05_07 (2).mp4"));
        QVERIFY(!form->downloadStrip()->stopButton()->isVisible());
        // Click, Return and Space each ask once to reveal the full path, three in all.
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClick(name, Qt::Key_Return);
        QTest::keyClick(name, Qt::Key_Space);
        QCOMPARE(revealed, QStringList(3, QStringLiteral("/home/u/zubrik/21_05_07 (2).mp4")));

        // A long name is shortened in the middle, never past the strip.
        form->showSavedFile(QStringLiteral("/d/") + QString(60, QLatin1Char('x')) + ".mp4");
        // Sixty x's plus the extension do not fit, so an ellipsis appears and the button stays
        // within the strip's rectangle.
        QVERIFY(name->text().contains(QChar(0x2026)));
        QVERIFY(form->downloadStrip()->rect().contains(name->geometry()));
    }

    // A new download takes the strip at once: the name saved before never
    // shows while it runs, and does not come back after it. A file saved
    // while another download runs is named once none runs.
    void savedNameMakesWayForANewDownload() {
        DownloadStrip* strip = form->downloadStrip();
        form->showSavedFile(QStringLiteral("/d/21_05_07.mp4"));
        QVERIFY(strip->savedName()->isVisible());

        // A new download hides the saved name at once, and neither the line nor the tip mentions
        // it.
        form->showDownloadProgress(progressOf({item(10, 100, 0)}));
        QVERIFY(!strip->savedName()->isVisible());
        QVERIFY(!form->progressLabel()->text().contains(QStringLiteral("已保存")));
        QVERIFY(!strip->toolTip().contains(QStringLiteral("已保存")));
        form->showDownloadProgress({});
        QVERIFY(!strip->isVisible());

        // Going from two downloads to one still counts as running, so a file saved then waits
        // until the empty progress before its name shows.
        form->showDownloadProgress(progressOf({item(10, 100, 0), item(10, 100, 0)}));
        form->showDownloadProgress(progressOf({item(10, 100, 0)}));
        form->showSavedFile(QStringLiteral("/d/21_05_08.mp4"));
        QVERIFY(!strip->savedName()->isVisible());
        form->showDownloadProgress({});
        QVERIFY(strip->savedName()->isVisible());
        QCOMPARE(strip->savedName()->text(), QStringLiteral("已保存：21_05_08.mp4"));
    }

    // The tool tip, once up, follows the figures instead of keeping those
    // it opened with.
    void toolTipFollowsTheFigures() {
        DownloadStrip* strip = form->downloadStrip();
        // Two states of the same download, 1 MB then 3 MB of 4 MB, so the tip's text must change
        // between them.
        const DownloadProgress first = progressOf({item(1'000'000, 4'000'000, 1000)});
        const DownloadProgress later = progressOf({item(3'000'000, 4'000'000, 2000)});
        form->showDownloadProgress(first);
        const QPoint at = strip->bar()->geometry().center();
        QHelpEvent help(QEvent::ToolTip, at, strip->mapToGlobal(at));
        QApplication::sendEvent(strip->bar(), &help);
        // QTRY_VERIFY keeps processing events until the tip appears or the wait times out.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownText(QToolTip::text()), DownloadStrip::details(first));

        // The new figures must reach the tip already on screen, without another help event.
        form->showDownloadProgress(later);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(shownText(QToolTip::text()), DownloadStrip::details(later));
        // Hidden so the tip does not carry into the next test.
        QToolTip::hideText();
    }

    // A folder's or a file's name shows as the characters it is in the
    // tip, the saved name and the menu: never as markup, nor an "&" taken
    // for a shortcut's mark.
    void namesShowAsTheirCharacters() {
        DownloadStrip* strip = form->downloadStrip();
        // Sends a tool-tip request to the strip at the bar's centre and returns what the tip
        // shows, or an empty string if none opened, hiding it again.
        const auto tipShown = [&] {
            const QPoint at = strip->bar()->geometry().center();
            QHelpEvent help(QEvent::ToolTip, at, strip->mapToGlobal(at));
            QApplication::sendEvent(strip, &help);
            const QString shown = QToolTip::isVisible() ? shownText(QToolTip::text()) : QString();
            QToolTip::hideText();
            return shown;
        };
        DownloadItem running = item(1, 2, 0);
        // A name holding markup and an ampersand, so any rich-text reading or mnemonic handling
        // would change what shows.
        running.name = QStringLiteral("<h1>x</h1> & 21_05_07.mp4");
        const DownloadProgress p = progressOf({running});
        form->showDownloadProgress(p);
        QCOMPARE(tipShown(), DownloadStrip::details(p));
        QVERIFY(DownloadStrip::details(p).startsWith(running.name));
        QCOMPARE(QAccessible::queryAccessibleInterface(strip)->text(QAccessible::Description),
                 DownloadStrip::details(p));
        // withoutMnemonics is applied to the menu text before comparing, so the expected text
        // keeps the literal ampersand.
        QCOMPARE(withoutMnemonics(strip->stopActionFor(running.id)->text()),
                 QStringLiteral("停止：<h1>x</h1> & 21_05_07.mp4  50%"));
        // A plain-text label shows the line's characters without reading them as markup.
        QCOMPARE(form->progressLabel()->textFormat(), Qt::PlainText);

        form->showDownloadProgress({});
        // The folder has markup and an ampersand too; it appears only in the tip, the name button
        // showing just the file name.
        const QString folder = QStringLiteral("/home/u/<b>下载</b> & co");
        form->showSavedFile(folder + QStringLiteral("/a&b.mp4"));
        QCOMPARE(withoutMnemonics(strip->savedName()->text()), QStringLiteral("已保存：a&b.mp4"));
        QCOMPARE(tipShown(),
                 QStringLiteral("已保存到 %1/a&b.mp4，点击在文件管理器中显示").arg(folder));
    }

    // No browser, or no file manager: a short line in the strip for a few
    // seconds, and no box; then the strip is as it was.
    void noticesInTheStrip() {
        DownloadStrip* strip = form->downloadStrip();
        // The notice uses the strip's line instead of a dialog box, shown by there being no active
        // modal widget.
        form->showNoBrowser();
        QVERIFY(strip->isVisible());
        QCOMPARE(form->progressLabel()->text(), QStringLiteral("没有可用的浏览器"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // A saved name is showing when the file-manager notice arrives; the notice hides it, and
        // within noticeFor milliseconds plus a 2 second margin the name returns and the line
        // hides.
        form->showSavedFile(QStringLiteral("/d/21_05_07.mp4"));
        form->showNoFileManager();
        QCOMPARE(form->progressLabel()->text(), QStringLiteral("没有可用的文件管理器"));
        QVERIFY(!strip->savedName()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(strip->savedName()->isVisible(), DownloadStrip::noticeFor + 2000);
        QVERIFY(!form->progressLabel()->isVisible());
    }

    // In the shipped look the strip's text stands out 4.5:1 from the window
    // behind it, and the bar's empty track 3:1, as drawn.
    void stripContrast() {
        // Loads the shipped style sheet from the staging directory onto the Fusion style, the look
        // whose contrast is checked.
        QFile sheet(QStringLiteral(ZUBRIK_STAGE_DIR "/Skin/Skin.she"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        DownloadStrip* strip = form->downloadStrip();
        form->showDownloadProgress(progressOf({item(0, 4'000'000, 1000)}));
        const QImage image = form->grab().toImage();
        // The background is sampled in the window's second row at the strip's right edge, and must
        // be the palette's window colour.
        const QColor background = image.pixelColor(strip->geometry().right(), 1);
        QCOMPARE(background, form->palette().color(QPalette::Window));

        // Label and bar geometry are relative to the strip, so they are moved by its position to
        // match the window grab.
        const QRect label = form->progressLabel()->geometry().translated(strip->pos());
        // The label's most distinct pixel stands for its text stroke; 4.5:1 is WCAG's level for
        // normal text.
        const QColor text = mostDistinct(image, label, background);
        QVERIFY2(contrast(text, background) >= 4.5,
                 qPrintable(QStringLiteral("text %1 on %2: %3:1")
                                .arg(text.name(), background.name())
                                .arg(contrast(text, background))));
        // The bar's centre at 0 of 4 MB is empty track; 3:1 is WCAG's level for non-text parts.
        const QPoint track = strip->bar()->geometry().translated(strip->pos()).center();
        const QColor trackColour = image.pixelColor(track);
        QVERIFY2(contrast(trackColour, background) >= 3.0,
                 qPrintable(QStringLiteral("track %1 on %2: %3:1")
                                .arg(trackColour.name(), background.name())
                                .arg(contrast(trackColour, background))));

        form->showDownloadProgress({});
        form->showSavedFile(QStringLiteral("/d/21_05_07.mp4"));
        const QImage saved = form->grab().toImage();
        const QRect name = strip->savedName()->geometry().translated(strip->pos());
        QVERIFY(contrast(mostDistinct(saved, name, background), background) >= 4.5);
        // Clears the style sheet; the application is shared with the test functions that follow.
        qApp->setStyleSheet(QString());
    }

    // What a screen reader hears: every control by its role and name, the
    // input box named and labelled by Label1, the strip's controls while
    // they show, the figures in the descriptions; no caption changed.
    void accessibleNamesAndRoles() {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
        QVERIFY(window != nullptr);
        QStringList names;
        collectAccessible(window, names);
        // The window's controls in creation order, Text2 right after Frame1 since it is walked as
        // the group box's child; Text2 and Text1 carry accessible names apart from their texts.
        const QStringList controls{
            roleAndName(QAccessible::PushButton, "下载"),
            roleAndName(QAccessible::PushButton, "访问"),
            roleAndName(QAccessible::Grouping, "解析地址 By Nadrin"),
            roleAndName(QAccessible::EditableText, "解析地址"),
            roleAndName(QAccessible::PushButton, "解析"),
            roleAndName(QAccessible::EditableText, "分享地址"),
            roleAndName(QAccessible::StaticText, "点击文本清除分享地址"),
            roleAndName(QAccessible::StaticText, "分享地址："),
        };
        QCOMPARE(names, controls);

        // Text1's label relation must point at Label1 alone.
        QAccessibleInterface* text1 = QAccessible::queryAccessibleInterface(form->Text1());
        const auto labels = text1->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front().first->object(), form->Label1());

        const DownloadProgress p = progressOf({item(1'000'000, 4'000'000, 1000)});
        form->showDownloadProgress(p);
        names.clear();
        collectAccessible(window, names);
        const QString line = form->progressLabel()->text();
        // While progress shows, the stop button, the line with its current text and the bar follow
        // the window's own controls.
        QCOMPARE(names,
                 (controls + QStringList{roleAndName(QAccessible::Button, "停止下载"),
                                         roleAndName(QAccessible::StaticText, line),
                                         roleAndName(QAccessible::ProgressBar, "下载进度")}));
        // Both the stop button and the bar describe the download with the same details as the tip.
        for (QWidget* w : {static_cast<QWidget*>(form->downloadStrip()->stopButton()),
                           static_cast<QWidget*>(form->downloadStrip()->bar())})
            QCOMPARE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description),
                     DownloadStrip::details(p));

        // With only a saved file, its button is the one extra entry, described with the path it
        // reveals.
        form->showDownloadProgress({});
        form->showSavedFile(QStringLiteral("/d/21_05_07.mp4"));
        names.clear();
        collectAccessible(window, names);
        QCOMPARE(names,
                 controls + QStringList{roleAndName(QAccessible::Button, "已保存：21_05_07.mp4")});
        QCOMPARE(QAccessible::queryAccessibleInterface(form->downloadStrip()->savedName())
                     ->text(QAccessible::Description),
                 QStringLiteral("在文件管理器中显示 /d/21_05_07.mp4"));
    }

    // After the window's own controls, Tab reaches the strip's while they
    // show, then goes round; the stop target is 24 x 24, the bar 6 high.
    void tabReachesTheStrip() {
        DownloadStrip* strip = form->downloadStrip();
        // Puts focus in Text1 and records where each of eight Tabs lands; only the first six are
        // compared.
        const auto walk = [&] {
            QList<QWidget*> seen;
            form->Text1()->setFocus();
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                seen << QApplication::focusWidget();
            }
            return seen;
        };
        const QList<QWidget*> own{form->Command1(), form->Text2(), form->Command2(),
                                  form->Command3()};
        form->showDownloadProgress(progressOf({item(1, 2, 0)}));
        // After the four own controls the stop button takes focus, then Tab wraps to Text1, so the
        // bar and line are not in the cycle.
        QCOMPARE(walk().mid(0, 6), (own + QList<QWidget*>{strip->stopButton(), form->Text1()}));
        // Minimum target and bar sizes: 24 by 24 for the stop button, 6 pixels tall for the bar.
        QVERIFY(strip->stopButton()->width() >= 24 && strip->stopButton()->height() >= 24);
        QVERIFY(strip->bar()->height() >= 6);
        // TabFocus: the stop button is reached by keyboard but takes no focus from a click.
        QCOMPARE(strip->stopButton()->focusPolicy(), Qt::TabFocus);

        form->showDownloadProgress({});
        form->showSavedFile(QStringLiteral("/d/21_05_07.mp4"));
        // With a saved file instead, its name button takes the stop button's place in the cycle.
        QCOMPARE(walk().mid(0, 6), (own + QList<QWidget*>{strip->savedName(), form->Text1()}));
    }
};

// Creates the application QTest needs and runs every test function; the moc output included below
// supplies the slots' meta-object.
QTEST_MAIN(TestForm1)
#include "tst_Form1.moc"
