#pragma once

#include <QString>

namespace zubrik {

// The two looks a message box can have.
enum class BoxStyle {
    Plain = 0,        // an OK button, no icon
    Information = 64, // an OK button and the information icon
};

// Shows a modal message box over the main window and returns once the user
// has closed it. Logic talks to this interface; the widget adapter and the
// tests' recorder implement it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const QString& text, const QString& title, BoxStyle style) = 0;
    // The same box with a detailed text the user can unfold under it (why a
    // download failed, say). A sink with no place for it shows the box alone.
    virtual void show(const QString& text, const QString& title, BoxStyle style,
                      const QString& detail) {
        (void)detail;
        show(text, title, style);
    }
};

} // namespace zubrik
