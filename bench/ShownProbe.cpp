// LD_PRELOAD probe: once the application object exists, watches for the first
// top-level widget to be shown, prints the CLOCK_MONOTONIC time in
// nanoseconds to stderr and ends the process.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

class ShownWatcher : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Show && target->isWidgetType() &&
            static_cast<QWidget*>(target)->isWindow()) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "SHOWN %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
            _exit(0);
        }
        return false;
    }
};

void installWatcher() {
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new ShownWatcher); // lives until the process ends
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWatcher)
