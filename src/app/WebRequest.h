#pragma once

#include "platform/MessageSink.h"
#include "resolve/ApiRequest.h"

#include <QString>

namespace zubrik {

// The API request as the parse button makes it: ApiRequest's exchange runs
// on a worker thread while the calling (UI) thread keeps painting; its reply
// body is the result. Anything but a reply of status 200 shows one
// information box on the calling thread and gives empty text; a cancelled
// request shows none.
class WebRequest {
public:
    explicit WebRequest(MessageSink& messages, WebRequestOptions options = {});

    QString operator()(const QString& method, const QString& url, const QString& body) const;

    // The same exchange, off the UI thread as above, but showing no box: the
    // reply body or why not, for a caller that reports failures its own way.
    Result<QString> fetch(const QString& method, const QString& url, const QString& body) const;

    // Loads and sets up the HTTP core now rather than at the first request;
    // blocks for as long as that takes, so the program calls it off the UI
    // thread once its window shows.
    static void prepare() { ApiRequest::prepare(); }

private:
    MessageSink& messages_;
    ApiRequest request_;
};

} // namespace zubrik
