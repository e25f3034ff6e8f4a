#pragma once

#include "platform/Result.h"
#include "platform/net/HttpExchange.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace zubrik {

struct WebRequestOptions : HttpExchangeOptions {
    // Every phase of a request may take 50 s as a whole: the name lookup and
    // the connection (TLS included) together, sending the request, receiving
    // the reply. A server that trickles a byte now and then is no exception.
    static constexpr std::chrono::milliseconds kPhaseTimeout{50'000};

    WebRequestOptions() {
        connectLimit = kPhaseTimeout;
        phaseLimit = kPhaseTimeout;
        stallLimit = kPhaseTimeout;
    }

    // Where the exchange runs; empty: on a multi handle of its own.
    ExchangeRunner runner;
};

// Sent with every API request, as the request object the services were
// written for sends them.
inline const QList<QByteArray> kApiRequestHeaders = {
    "User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)",
    "Accept: */*",
};

// Sends one HTTP request to a service API and gives back the reply body.
// "GET" (exactly) sends a GET; any other method text sends a POST as a web
// form. The body goes out in both cases. Only status 200 counts: its body,
// decoded as UTF-8 (a leading byte-order mark dropped), is the result; any
// other status fails as HttpStatus with `code` the status, and a transfer
// that fails gives its failure. Blocks the calling thread until then.
class ApiRequest {
public:
    explicit ApiRequest(WebRequestOptions options = {});

    Result<QString> operator()(const QString& method, const QString& url,
                               const QString& body) const;

    const WebRequestOptions& options() const { return options_; }

    // Loads and sets up the HTTP core now rather than at the first request;
    // blocks for as long as that takes.
    static void prepare();

private:
    WebRequestOptions options_;
};

} // namespace zubrik
