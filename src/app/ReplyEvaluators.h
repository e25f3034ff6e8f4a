#pragma once

#include "app/ParseView.h"
#include "platform/MessageSink.h"
#include "resolve/ShareLink.h"

#include <QString>

namespace zubrik {

// The reply evaluators of the two services, as the window shows their
// outcome (the reading itself is evaluateReply's): the reply's echo is
// compared with `contentId`, then
//   echo differs                  -> the service's mismatch box, "错误"
//   echo equal, no URL string     -> "出错，未获取到解析的URL地址！", "Error"
//   echo equal, non-empty string  -> result text = URL, no box
void presentReply(Service service, const QString& reply, const QString& contentId,
                  ParseView& view, MessageSink& messages);

// Item service, compared with the view's ContentId.
void zu_JSON数据(const QString& reply, ParseView& view, MessageSink& messages);

// Feed service, compared with the view's ContentId.
void mei_JSON数据(const QString& reply, ParseView& view, MessageSink& messages);

} // namespace zubrik
