#pragma once

#include <QString>

namespace zubrik::cli {

// The file name a download of `contentId` is saved under: "<id>.mp4". The ID
// comes from the link and the service echoes it back, so neither decides
// where the file goes: a '/' or a control character becomes '_', and a
// leading '.' (a hidden file, "..") gets a '_' before it. A long ID is cut
// so that the name, its " (n)" and its hidden part file's name fit the 255
// bytes a file name may have.
QString downloadFileName(const QString& contentId);

} // namespace zubrik::cli
