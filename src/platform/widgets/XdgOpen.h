#pragma once

#include <QString>

#include <functional>

namespace zubrik {

// Hands `target` (an address, or a local path) to xdg-open, the desktop's
// own way of opening things, and watches how it ends: a status other than 0
// means nothing on the desktop took it (3: no program for it, 4: the program
// failed), and `failed` then runs on the UI thread. A program that stays in
// the foreground keeps xdg-open running, which counts as taken. False when
// there is no xdg-open to start.
bool startXdgOpen(const QString& target, std::function<void()> failed);

} // namespace zubrik
