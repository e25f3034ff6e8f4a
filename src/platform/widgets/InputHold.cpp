/*
 * Holds user input aimed at ordinary windows while an InputHold lives, and replays it afterwards.
 * Each InputHold made on the application's thread creates a HeldInput, which is a child of the
 * application and filters every event. The filter stores held mouse button, wheel, key and
 * input-method events as plain values in a queue, and swallows touch so that it comes back as
 * mouse events. Destroying the InputHold queues a replay. The replay waits out modal windows and
 * other holds, rebuilds each event and sends it to its target if that target still lives. It then
 * wakes the remaining holds and deletes itself.
 */
#include "InputHold.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <deque>
#include <memory>
#include <variant>

namespace zubrik {

namespace {

// Held as plain values, never as the event itself: a copied pointer event
// shares its point with the device, so it would later report wherever the
// pointer is then rather than where the user pressed.
struct HeldMouse {
    QEvent::Type type;
    QPointF local, scene, global;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    Qt::MouseEventSource source;
    // Weakly held because the device can go away before replay; orPrimary then stands in.
    QPointer<const QPointingDevice> device;
    quint64 timestamp;
};

struct HeldWheel {
    QPointF local, global;
    QPoint pixelDelta, angleDelta;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    Qt::ScrollPhase phase;
    bool inverted;
    Qt::MouseEventSource source;
    QPointer<const QPointingDevice> device;
    quint64 timestamp;
};

struct HeldKey {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode, virtualKey, nativeModifiers;
    QString text;
    bool autoRepeat;
    // Narrowed to the width that QKeyEvent's constructor takes.
    quint16 count;
    QPointer<const QInputDevice> device;
    quint64 timestamp;
};

struct HeldText {
    QString preedit;
    QList<QInputMethodEvent::Attribute> attributes;
    QString commit;
    int replaceFrom, replaceLength;
};

using HeldValues = std::variant<HeldMouse, HeldWheel, HeldKey, HeldText>;

// Gives the recorded device if it still exists, else the primary pointing device, so a rebuilt
// event never carries a device that was destroyed.
const QPointingDevice* orPrimary(const QPointer<const QPointingDevice>& device) {
    return device ? device.data() : QPointingDevice::primaryPointingDevice();
}

std::unique_ptr<QEvent> rebuild(const HeldMouse& m) {
    auto event =
        std::make_unique<QMouseEvent>(m.type, m.local, m.scene, m.global, m.button, m.buttons,
                                      m.modifiers, m.source, orPrimary(m.device));
    // The original timestamp is kept, so the receiver sees when the user acted, not when the
    // replay ran.
    event->setTimestamp(m.timestamp);
    return event;
}

std::unique_ptr<QEvent> rebuild(const HeldWheel& w) {
    auto event = std::make_unique<QWheelEvent>(w.local, w.global, w.pixelDelta, w.angleDelta,
                                               w.buttons, w.modifiers, w.phase, w.inverted,
                                               w.source, orPrimary(w.device));
    event->setTimestamp(w.timestamp);
    return event;
}

std::unique_ptr<QEvent> rebuild(const HeldKey& k) {
    auto event = std::make_unique<QKeyEvent>(
        k.type, k.key, k.modifiers, k.scanCode, k.virtualKey, k.nativeModifiers, k.text,
        k.autoRepeat, k.count, k.device ? k.device.data() : QInputDevice::primaryKeyboard());
    event->setTimestamp(k.timestamp);
    return event;
}

std::unique_ptr<QEvent> rebuild(const HeldText& t) {
    auto event = std::make_unique<QInputMethodEvent>(t.preedit, t.attributes);
    event->setCommitString(t.commit, t.replaceFrom, t.replaceLength);
    return event;
}

// Only the types heldWindow accepts, minus touch, reach here. That is why the default branch may
// read any other event as a mouse button event.
HeldValues valuesOf(const QEvent* event) {
    switch (event->type()) {
    case QEvent::Wheel: {
        const auto* w = static_cast<const QWheelEvent*>(event);
        return HeldWheel{w->position(), w->globalPosition(), w->pixelDelta(), w->angleDelta(),
                         w->buttons(),  w->modifiers(),      w->phase(),      w->inverted(),
                         w->source(),   w->pointingDevice(), w->timestamp()};
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* k = static_cast<const QKeyEvent*>(event);
        return HeldKey{k->type(),
                       k->key(),
                       k->modifiers(),
                       k->nativeScanCode(),
                       k->nativeVirtualKey(),
                       k->nativeModifiers(),
                       k->text(),
                       k->isAutoRepeat(),
                       static_cast<quint16>(k->count()),
                       k->device(),
                       k->timestamp()};
    }
    case QEvent::InputMethod: {
        const auto* t = static_cast<const QInputMethodEvent*>(event);
        return HeldText{t->preeditString(), t->attributes(), t->commitString(),
                        t->replacementStart(), t->replacementLength()};
    }
    default: { // the mouse buttons, the one other kind held
        const auto* m = static_cast<const QMouseEvent*>(event);
        return HeldMouse{
            m->type(),    m->position(),  m->scenePosition(), m->globalPosition(), m->button(),
            m->buttons(), m->modifiers(), m->source(),        m->pointingDevice(), m->timestamp()};
    }
    }
}

bool isTouch(QEvent::Type type) {
    return type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd ||
           type == QEvent::TouchCancel;
}

// Pointer and key input reaches a window before its widgets, so it is held
// there, once. Input-method text goes straight to the focused widget.
QWindow* heldWindow(QObject* target, QEvent::Type type) {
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
    case QEvent::TouchCancel:
        // A widget target gives null, so an event that a window passes on to its widgets is not
        // queued a second time.
        return target->isWindowType() ? static_cast<QWindow*>(target) : nullptr;
    case QEvent::InputMethod:
        if (target->isWindowType())
            return static_cast<QWindow*>(target);
        // This only decides whether to hold; the widget stays the replay target. A window without
        // a native handle yet gives null, and its text then passes.
        if (target->isWidgetType())
            return static_cast<QWidget*>(target)->window()->windowHandle();
        return nullptr;
    default:
        return nullptr;
    }
}

// Message boxes, popups and whatever belongs to them keep their input: the
// user must be able to press OK while the main window is held.
bool keepsOwnInput(const QWindow* window) {
    // Walks up the transient parents, so a window owned by a box or a popup keeps its input too.
    for (const QWindow* w = window; w != nullptr; w = w->transientParent()) {
        if (w->modality() != Qt::NonModal || w->type() == Qt::Popup || w->type() == Qt::ToolTip)
            return true;
    }
    return false;
}

} // namespace

// The queue of one hold. A child of the application object, so it outlives
// the InputHold until its replay is done, and dies with the application.
class HeldInput : public QObject {
public:
    explicit HeldInput(QCoreApplication* app) : QObject(app) {
        // The application-wide filter sees every object's events before they are delivered,
        // windows' events included.
        app->installEventFilter(this);
        retry_.setSingleShot(true);
        // How often a blocked replay tries again while a modal window is up or another hold blocks
        // it.
        retry_.setInterval(20);
        QObject::connect(&retry_, &QTimer::timeout, this, [this] { replay(); });
    }
    ~HeldInput() override {
        // At shutdown the application may already be gone.
        if (auto* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

    void release() {
        released_ = true;
        // Queued so that the replay runs only after control is back in the event loop, not inside
        // the destructor of the hold.
        QMetaObject::invokeMethod(
            this, [this] { replay(); }, Qt::QueuedConnection);
    }

    bool eventFilter(QObject* target, QEvent* event) override {
        // The event being replayed must pass its own filter. A finished hold passes everything
        // until it is deleted.
        if (event == delivering_ || done_)
            return false;
        const QWindow* window = heldWindow(target, event->type());
        if (window == nullptr || keepsOwnInput(window))
            return false;
        if (isTouch(event->type())) {
            // Unanswered touch comes back as mouse events, and those are held.
            event->ignore();
            return true;
        }
        // The QPointer lets the replay skip a target that was destroyed in the meantime.
        queue_.push_back({QPointer<QObject>(target), valuesOf(event)});
        return true;
    }

private:
    struct Held {
        QPointer<QObject> target;
        HeldValues values;
    };

    // Unfinished holds other than this one. A finished hold is left out even before deleteLater
    // removes it.
    QList<HeldInput*> siblings() const {
        QList<HeldInput*> all;
        for (QObject* child : parent()->children()) {
            auto* held = dynamic_cast<HeldInput*>(child);
            if (held != nullptr && held != this && !held->done_)
                all << held;
        }
        return all;
    }

    // Not while a box is open (the main window would drop the input), not
    // while another command still holds, and older holds go first.
    bool mayReplay() const {
        if (QGuiApplication::modalWindow() != nullptr)
            return false;
        for (const HeldInput* other : siblings()) {
            if (!other->released_)
                return false;
        }
        const QObjectList& children = parent()->children();
        // Children keep the order they were added in, so the first unfinished hold is the oldest,
        // and only that hold may replay.
        for (QObject* child : children) {
            auto* held = dynamic_cast<HeldInput*>(child);
            if (held != nullptr && !held->done_)
                return held == this;
        }
        return true;
    }

    void replay() {
        // replaying_ blocks re-entry: a replayed event can spin a nested event loop that delivers
        // the queued call or the timer.
        if (replaying_ || done_)
            return;
        if (!mayReplay()) {
            if (!retry_.isActive())
                retry_.start();
            return;
        }
        replaying_ = true;
        // A replayed event may lead to this object's deletion; the guard stops any use of members
        // after that.
        const QPointer<HeldInput> self(this);
        while (!queue_.empty()) {
            // A replayed event may have shown a box without waiting for it.
            if (QGuiApplication::modalWindow() != nullptr) {
                // Clearing the flag lets the timer's replay resume with the next held event; no
                // event that was already sent goes out again.
                replaying_ = false;
                retry_.start();
                return;
            }
            Held held = std::move(queue_.front());
            queue_.pop_front();
            // A target destroyed since the event was held loses that event.
            if (!held.target)
                continue;
            const std::unique_ptr<QEvent> event =
                std::visit([](const auto& values) { return rebuild(values); }, held.values);
            // Marked so the filter lets this one event through rather than queueing it again.
            delivering_ = event.get();
            QCoreApplication::sendEvent(held.target, event.get());
            if (!self)
                return;
            delivering_ = nullptr;
        }
        // A finished hold no longer counts for its siblings, so the next-oldest released hold can
        // go when it is woken.
        done_ = true;
        for (HeldInput* other : siblings())
            QMetaObject::invokeMethod(
                other, [other] { other->replay(); }, Qt::QueuedConnection);
        deleteLater();
    }

    std::deque<Held> queue_;
    QTimer retry_;
    const QEvent* delivering_ = nullptr;
    bool released_ = false;
    bool replaying_ = false;
    bool done_ = false;
};

InputHold::InputHold() {
    // Only a GUI application has windows whose input could be held.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // On any other thread held_ stays null and the hold does nothing, because the filter and its
    // timer run on the application's thread.
    if (app != nullptr && QThread::currentThread() == app->thread())
        held_ = new HeldInput(app);
}

InputHold::~InputHold() {
    // Skipped when the HeldInput has already died with the application.
    if (held_)
        held_->release();
}

} // namespace zubrik
