#pragma once

#include "platform/MessageSink.h"

#include <QString>

#include <chrono>
#include <stop_token>

namespace zubrik {

struct WebRequestOptions {
    // Every phase of a request (resolve, connect, send, receive) may take 50 s.
    static constexpr std::chrono::milliseconds kPhaseTimeout{50'000};

    // Resolving the host and connecting must end within this.
    std::chrono::milliseconds connectTimeout = kPhaseTimeout;
    // Sending and receiving fail once no byte has moved for this long.
    std::chrono::milliseconds stallTimeout = kPhaseTimeout;
    qint64 maxReplyBytes = 16 * 1024 * 1024;
    QString caFile; // empty: the system's certificate store
    // Requested at shutdown: the running request ends without a box.
    std::stop_token cancel;
};

// Sends one HTTP request to a service API and hands back the reply body.
// "GET" (exactly) sends a GET; any other method text sends a POST as a web
// form. The body goes out in both cases. Only status 200 counts: its body,
// decoded as UTF-8, is the result. Anything else shows one information box
// and gives empty text. The exchange runs on a worker thread while the
// calling (UI) thread keeps painting; boxes are shown on the calling thread.
class WebRequest {
public:
    explicit WebRequest(MessageSink& messages, WebRequestOptions options = {});

    QString operator()(const QString& method, const QString& url, const QString& body) const;

private:
    MessageSink& messages_;
    WebRequestOptions options_;
};

} // namespace zubrik
