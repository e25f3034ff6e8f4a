#pragma once

#include <QString>

namespace zubrik {

// What the parse command reads and writes of the main window.
class ParseView {
public:
    virtual ~ParseView() = default;
    virtual QString shareLink() const = 0; // text of Text1
    virtual QString parseCaption() const = 0; // caption of Command1
    virtual void setParseCaption(const QString& caption) = 0;
    virtual void setWindowCaption(const QString& caption) = 0;
    virtual QString contentId() const = 0; // the window's ContentId field
    virtual void setContentId(const QString& id) = 0;
    virtual void setResultText(const QString& text) = 0; // text of Text2
};

} // namespace zubrik
