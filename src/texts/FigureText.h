#pragma once

#include <QString>

namespace zubrik {

// A download's figures as both front ends write them.

// "999 B", "1.5 kB", "28.6 MB": decimal units, 1 MB = 1,000,000 bytes.
QString byteText(double bytes);

// "0:42", "12:05", "1:02:03"; empty when too far off to mean anything.
QString durationText(double seconds);

} // namespace zubrik
