// Any bytes as a server's whole HTTP response, served over a real loopback
// socket to HttpExchange: its own size limit, status and body hand-over on
// top of libcurl's parser.
//
// Input: the first byte picks the reply size limit, the rest is sent as it
// is, then the server closes its side.

#include "FuzzSupport.h"

#include "../tests/support/RawServers.h"
#include "platform/net/HttpExchange.h"

#include <QByteArray>

#include <mutex>

using namespace zubrik;
using namespace zubrik::fuzz;
using namespace std::chrono_literals;

namespace {

// Serves the current response to every connection, whole, then closes its
// side, so the client never sees a reset instead of the bytes.
class CurrentReply {
public:
    void set(QByteArray response) {
        const std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }
    test::RawAnswer answer() {
        const std::lock_guard lock(mutex_);
        return test::RawAnswer{response_.toStdString()};
    }

private:
    std::mutex mutex_;
    QByteArray response_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CurrentReply current;
    static test::RawServer server([](const test::RawRequest&, int) { return current.answer(); },
                                  test::RawServer::Serving::OneAtATime);
    if (size == 0)
        return 0;
    // 0..254: a limit of that many times 16 bytes (0 admits no body at
    // all); 255: the program's own 16 MiB.
    HttpExchangeOptions options;
    options.maxReplyBytes = data[0] == 255 ? 16 * HttpExchangeOptions::kMiB : qint64(data[0]) * 16;
    options.connectLimit = 2s;
    options.stallLimit = 2s;
    // A redirect would leave the loopback server (and wait for name lookups).
    options.maxRedirects = 0;
    const QByteArray response(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    current.set(response);

    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/api?id=1").arg(server.port());
    const Result<HttpReply> outcome = HttpExchange(options).perform(request);
    server.waitUntilIdle(); // nothing of the connection outlives this input
    server.clearRequests();

    if (!outcome.ok()) {
        // A failure the layer cannot name is a fault of the layer.
        require(outcome.kind() != FailureKind::Setup, "a failure has its kind",
                outcome.debugText());
        return 0;
    }
    const HttpReply& reply = outcome.value();
    // Three digits, as sent ("009" included: not 200, so the caller refuses it).
    require(reply.status >= 0 && reply.status <= 999, "a three-digit status",
            QString::number(reply.status));
    require(reply.body.size() <= options.maxReplyBytes, "the size limit holds",
            QString::number(reply.body.size()));
    require(response.contains(QByteArray::number(reply.status)), "the status was sent",
            QString::number(reply.status) + QLatin1Char(' ') + QString::fromLatin1(reply.body));
    // Without chunked coding (and with no content coding asked for) the body
    // is a run of the bytes the server sent.
    if (!response.toLower().contains("chunked"))
        require(response.contains(reply.body), "the body was sent as it is");
    return 0;
}
