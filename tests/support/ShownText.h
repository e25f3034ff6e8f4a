#pragma once

#include <QString>
#include <QTextDocument>

namespace zubrik::test {

// The characters a label or a tool tip shows for `text` in `format`: the
// text itself when it is read as plain text, else what is left of it once
// read as rich text (as a label with Qt::AutoText does when the text looks
// like markup).
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The characters a button or a menu entry shows for `text`: "&&" is one
// "&", and a single "&" marks the next character as its shortcut.
inline QString withoutMnemonics(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

} // namespace zubrik::test
