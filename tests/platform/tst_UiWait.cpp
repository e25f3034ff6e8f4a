#include "platform/UiWait.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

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

    // A click during the wait reaches its handler only after the waiting
    // handler has returned; closing the window is served during the wait.
    void holdsClicksButServesClose() {
        QWidget window;
        auto* button = new QPushButton("b", &window);
        button->setGeometry(10, 10, 80, 30);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList order;
        QObject::connect(button, &QPushButton::clicked, [&] { order << "clicked"; });
        QTimer::singleShot(50, [&] {
            // Through the window, as real input arrives.
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
            window.close();
        });
        zubrik::runOffUiThread([] { std::this_thread::sleep_for(300ms); });
        order << "handler done";
        QVERIFY(!window.isVisible());
        QTRY_COMPARE(order, (QStringList{"handler done", "clicked"}));
    }
};

QTEST_MAIN(TestUiWait)
#include "tst_UiWait.moc"
