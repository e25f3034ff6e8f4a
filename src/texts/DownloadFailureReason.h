#pragma once

#include "platform/Result.h"
#include "retrieve/SaveFolder.h"

#include <QString>

namespace zubrik {

// Why a download failed, in one line of Simplified Chinese for the failure
// box's detailed text, e.g. "服务器返回 HTTP 404" or "磁盘空间不足". `folder`
// is the kind of folder the file was to go to, which a folder that cannot
// be written names.
QString downloadFailureReason(const Failure& failure,
                              SaveFolder::Kind folder = SaveFolder::Kind::Program);

} // namespace zubrik
