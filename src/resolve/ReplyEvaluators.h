#pragma once

#include "platform/MessageSink.h"
#include "resolve/JsonReply.h"
#include "resolve/ParseView.h"

#include <QString>

#include <span>

namespace zubrik {

// The reply evaluators of the two services. Each reads the reply as JSON
// data (never runs it), compares the echoed content ID with the view's
// ContentId and then either writes the video URL into the result box or
// shows one message box:
//   echo differs                  -> the service's mismatch box, "错误"
//   echo equal, no URL string     -> "出错，未获取到解析的URL地址！", "Error"
//   echo equal, non-empty string  -> result text = URL, no box
// An echo that is missing, or that cannot be read (invalid reply, member of
// null), is empty text; a string is its text, a number its literal digits;
// a boolean, null, object or array never equals ContentId.

// What an evaluator reads of the reply, as steps after the variable `data`
// the reply is assigned to.
struct ReplyPaths {
    std::span<const JsonStep> echo;
    std::span<const JsonStep> url;
};
ReplyPaths
itemReplyPaths(); // data.item.item_id_str, data.item.origin_video_download.url_list[0].url
ReplyPaths feedReplyPaths(); // data.feed_id, data.media.url

// Item service: echo data.data.item.item_id_str,
// URL data.data.item.origin_video_download.url_list[0].url.
void zu_JSON数据(const QString& reply, ParseView& view, MessageSink& messages);

// Feed service: echo data.data.feed_id, URL data.data.media.url.
void mei_JSON数据(const QString& reply, ParseView& view, MessageSink& messages);

} // namespace zubrik
