#pragma once

#include "platform/Result.h"

#include <QString>

namespace zubrik {

// Why a download failed, in one line of Simplified Chinese for the failure
// box's detailed text, e.g. "服务器返回 HTTP 404" or "磁盘空间不足".
QString downloadFailureReason(const Failure& failure);

} // namespace zubrik
