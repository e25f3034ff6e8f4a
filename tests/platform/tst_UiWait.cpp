#include "platform/UiWait.h"
#include "platform/widgets/InputHold.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using zubrik::InputHold;

namespace {

// A window with two buttons and two input boxes; every effect is logged.
struct Panel {
    QWidget window;
    QPushButton* a = new QPushButton("a", &window);
    QPushButton* b = new QPushButton("b", &window);
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
    QStringList log;

    Panel() {
        a->setGeometry(10, 10, 80, 30);
        b->setGeometry(110, 10, 80, 30);
        first->setGeometry(10, 50, 180, 25);
        second->setGeometry(10, 80, 180, 25);
        window.resize(200, 120);
        QObject::connect(a, &QPushButton::clicked, [this] { log << "a"; });
        QObject::connect(b, &QPushButton::clicked, [this] { log << "b"; });
        QObject::connect(first, &QLineEdit::textChanged,
                         [this](const QString& t) { log << "first:" + t; });
        QObject::connect(second, &QLineEdit::textChanged,
                         [this](const QString& t) { log << "second:" + t; });
    }
    bool show() {
        window.show();
        window.activateWindow();
        first->setFocus();
        return QTest::qWaitForWindowActive(&window);
    }
    QWindow* handle() { return window.windowHandle(); }
    // Through the window, as real input arrives.
    void click(QWidget* w) {
        QTest::mouseClick(handle(), Qt::LeftButton, {}, w->geometry().center());
    }
    void type(char c) { QTest::keyClick(handle(), c); }
    void commit(const QString& text) {
        QInputMethodEvent event(QString(), {});
        event.setCommitString(text);
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
    }
};

} // namespace

class TestUiWait : public QObject {
    Q_OBJECT
private slots:
    // Timers on the waiting thread keep firing while the work runs elsewhere.
    void servesEventsWhileWorking() {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(5);
        std::thread::id workerId;
        zubrik::runOffUiThread([&] {
            workerId = std::this_thread::get_id();
            std::this_thread::sleep_for(200ms);
        });
        QVERIFY(workerId != std::this_thread::get_id());
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }

    // A click during a held wait reaches its handler only after the waiting
    // handler has returned; closing the window is served during the wait.
    void holdsClicksButServesClose() {
        Panel panel;
        QVERIFY(panel.show());
        QTimer::singleShot(50, [&] {
            panel.click(panel.a);
            panel.window.close();
        });
        {
            const InputHold hold;
            zubrik::runOffUiThread([] { std::this_thread::sleep_for(300ms); });
            panel.log << "handler done";
        }
        QVERIFY(!panel.window.isVisible());
        QTRY_COMPARE(panel.log, (QStringList{"handler done", "a"}));
    }

    // Held press and release act where they were made, although the pointer
    // has moved away since; a copy of the live event would follow the pointer.
    void heldClickKeepsItsPosition() {
        Panel panel;
        QVERIFY(panel.show());
        {
            const InputHold hold;
            QTest::mousePress(panel.handle(), Qt::LeftButton, {}, panel.a->geometry().center());
            QTest::mouseRelease(panel.handle(), Qt::LeftButton, {}, panel.a->geometry().center());
            QTest::mouseMove(panel.handle(), panel.second->geometry().center());
            QTest::mousePress(panel.handle(), Qt::LeftButton, {}, panel.b->geometry().center());
            QTest::mouseMove(panel.handle(), panel.b->geometry().center() + QPoint(0, 60));
            QTest::mouseRelease(panel.handle(), Qt::LeftButton, {}, panel.a->geometry().center());
            QTest::mouseMove(panel.handle(), panel.first->geometry().center());
            QCOMPARE(panel.log, QStringList{});
        }
        // The second press on b, released over a, clicks nothing, as it would have live.
        QTRY_COMPARE(panel.log, QStringList{"a"});
        QTest::qWait(50);
        QCOMPARE(panel.log, QStringList{"a"});
    }

    // Clicks, keys and input-method text come back in the order made, each
    // on the control it was made on: a held click moves the focus before the
    // keys after it are replayed.
    void orderAndTargetsKept() {
        Panel panel;
        QVERIFY(panel.show());
        {
            const InputHold hold;
            panel.type('x');
            panel.commit(QStringLiteral("文"));
            panel.click(panel.a);
            panel.click(panel.second);
            panel.type('y');
            panel.click(panel.b);
            panel.click(panel.first);
            panel.type('z');
            QCOMPARE(panel.log, QStringList{});
        }
        QTRY_COMPARE(panel.log,
                     (QStringList{"first:x", "first:x文", "a", "second:y", "b", "first:x文z"}));
        QCOMPARE(panel.first->text(), QStringLiteral("x文z"));
        QCOMPARE(panel.second->text(), QStringLiteral("y"));
    }

    // A box opened during the hold takes its own input; what was held for
    // the window waits until the box is gone, also when the box opens after
    // the hold has ended but before its replay.
    void boxesKeepTheirInputAndHeldInputWaits_data() {
        QTest::addColumn<bool>("boxAfterHold");
        QTest::newRow("box inside the hold") << false;
        QTest::newRow("box right after the hold") << true;
    }
    void boxesKeepTheirInputAndHeldInputWaits() {
        QFETCH(bool, boxAfterHold);
        Panel panel;
        QVERIFY(panel.show());
        auto showBox = [&] {
            QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok, &panel.window);
            box.setWindowModality(Qt::ApplicationModal);
            QTimer::singleShot(50, [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&box));
                QAbstractButton* ok = box.button(QMessageBox::Ok);
                QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {},
                                  ok->mapTo(&box, ok->rect().center()));
            });
            panel.log << "box open";
            box.exec();
            panel.log << "box closed";
        };
        {
            const InputHold hold;
            panel.type('k');
            panel.click(panel.a);
            if (boxAfterHold)
                QTimer::singleShot(0, showBox);
            else
                showBox();
        }
        QTRY_COMPARE(panel.log, (QStringList{"box open", "box closed", "first:k", "a"}));
    }
};

QTEST_MAIN(TestUiWait)
#include "tst_UiWait.moc"
