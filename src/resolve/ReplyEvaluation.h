#pragma once

#include "platform/Result.h"
#include "resolve/JsonReply.h"
#include "resolve/ShareLink.h"

#include <QString>

#include <span>

namespace zubrik {

// What the reply of a service's API says of one content ID. The reply is
// read as JSON data (never run); its echoed content ID is compared with the
// ID asked for, then the video's address is taken:
//   echo differs                  -> IdMismatch (`code`: the Service)
//   echo equal, no address string -> NoVideoAddress
//   echo equal, non-empty string  -> the address
// An echo that is missing, or that cannot be read (invalid reply, member of
// null), is empty text; a string is its text, a number its literal digits;
// a boolean, null, object or array never equals the ID.
//   item: echo data.item.item_id_str, address data.item.origin_video_download.url_list[0].url
//   feed: echo data.feed_id, address data.media.url
Result<QString> evaluateReply(Service service, const QString& reply, const QString& contentId);

// What the evaluation reads of the reply, as steps after the variable `data`
// the reply is assigned to.
struct ReplyPaths {
    std::span<const JsonStep> echo;
    std::span<const JsonStep> url;
};
ReplyPaths
itemReplyPaths(); // data.item.item_id_str, data.item.origin_video_download.url_list[0].url
ReplyPaths feedReplyPaths(); // data.feed_id, data.media.url

} // namespace zubrik
