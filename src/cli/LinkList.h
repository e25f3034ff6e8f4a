#pragma once

#include <QString>
#include <QStringList>

namespace zubrik::cli {

// The links of a batch file's text, one a line, in order: surrounding blanks
// (a Windows line end among them) dropped, blank lines and lines starting
// with '#' skipped.
QStringList linksOfBatchText(const QString& text);

} // namespace zubrik::cli
