#include "UiWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zubrik {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// Window-level filter: input reaches a window before its widgets, so holding
// it there holds it for everything inside. Close events are not input and
// pass. (QEventLoop::ExcludeUserInputEvents would also hold the close.)
class InputHolder : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!target->isWindowType() || !isUserInput(event->type()))
            return false;
        // Modal windows (message boxes) opened meanwhile keep their input.
        const QVariant modality = target->property("modality");
        if (modality.isValid() && modality.toInt() != Qt::NonModal)
            return false;
        held_.push_back({QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

    // Posted, not sent: they run after the handler that waited has returned.
    void repost() {
        for (auto& [target, event] : held_) {
            if (target)
                QCoreApplication::postEvent(target, event.release());
        }
        held_.clear();
    }

private:
    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> held_;
};

} // namespace

void runOffUiThread(const std::function<void()>& work) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    InputHolder holder;
    app->installEventFilter(&holder);

    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        // Queued, so it lands inside exec() even if posted before exec() runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done)
        loop.exec();
    worker.join();

    app->removeEventFilter(&holder);
    holder.repost();
}

} // namespace zubrik
