#pragma once

#include "platform/MessageSink.h"
#include "platform/Result.h"

#include <QString>

namespace zubrik {

// The box the parse button shows for a link that could not be resolved,
// word for word; a list of links names each failure with its text.
struct ParseFailureBox {
    QString text;
    QString title;
    BoxStyle style = BoxStyle::Plain;
};
ParseFailureBox parseFailureBox(const Failure& failure);

} // namespace zubrik
