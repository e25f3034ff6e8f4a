#pragma once

#include <QPointer>

namespace zubrik {

class HeldInput;

// Keeps a command's own waits free of the user's input. While an InputHold
// lives, clicks, keys, wheel turns and input-method text aimed at the
// program's ordinary windows are held as plain values; once the hold is gone
// and the event loop is back, they are replayed in the order they were made,
// each as a fresh event at its own position, as if made then. Modal windows
// (message boxes) and popups keep their own input, and close requests, paint,
// timers and pointer moves pass at once. A window blocked by a modal box gets
// its replay only after the box has closed.
class InputHold {
public:
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

private:
    QPointer<HeldInput> held_;
};

} // namespace zubrik
