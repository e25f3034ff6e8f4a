#pragma once

#include "platform/Result.h"

#include <QString>

namespace zubrik {

// Removes the temporary download files (".<name>.mp4.XXXXXX.part") in
// `folder` that no running process is writing: a download holds an exclusive
// flock() on its file for as long as it writes, so a file that can be locked
// was left behind by a program that ended without cleaning up. A locked file
// belongs to another running instance and is never touched, nor is anything
// that is not a regular file of that naming, owned by this user, with no
// other link. Returns how many were removed;
// fails only when the folder cannot be read.
Result<int> sweepStaleParts(const QString& folder);

} // namespace zubrik
