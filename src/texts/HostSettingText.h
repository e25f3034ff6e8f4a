#pragma once

#include "resolve/HostSettings.h"

#include <QString>

namespace zubrik {

// What is wrong with the hosts' settings, naming the file (or the command
// line's option), the key and the value, so the user knows what to mend.
QString hostSettingText(const HostSettingProblem& problem);

} // namespace zubrik
