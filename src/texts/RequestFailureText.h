#pragma once

#include "platform/Result.h"

#include <QString>

namespace zubrik {

// The description that follows "错误原因:" in the web request's box: the
// failure in words, then the layer below's own words in （…） when it said
// anything.
QString requestFailureText(const Failure& failure);

} // namespace zubrik
