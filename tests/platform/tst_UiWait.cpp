#include "platform/UiWait.h"

#include <QCoreApplication>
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
};

QTEST_GUILESS_MAIN(TestUiWait)
#include "tst_UiWait.moc"
