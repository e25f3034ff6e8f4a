// LD_PRELOAD probe: reports, as CLOCK_MONOTONIC nanoseconds on stderr, the
// moment the application object exists ("APP", after the libraries were
// loaded and QApplication built) and the moment the first top-level widget
// is shown ("SHOWN"), then ends the process.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class ShownWatcher : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Show && target->isWidgetType() &&
            static_cast<QWidget*>(target)->isWindow()) {
            std::fprintf(stderr, "SHOWN %lld\n", now());
            std::fflush(stderr);
            _exit(0);
        }
        return false;
    }
};

void installWatcher() {
    std::fprintf(stderr, "APP %lld\n", now());
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new ShownWatcher); // lives until the process ends
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWatcher)
