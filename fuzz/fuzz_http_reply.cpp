// Any bytes as a server's whole HTTP response, served over a real loopback
// socket to HttpExchange: its own size limit, status and body hand-over on
// top of libcurl's parser.
//
// Input: the first byte picks the reply size limit, the rest is sent as it
// is, then the server closes its side.

#include "FuzzSupport.h"

#include "platform/HttpExchange.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using namespace zubrik;
using namespace zubrik::fuzz;
using namespace std::chrono_literals;

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Serves the current response to each connection, one at a time: writes it,
// closes the sending side and reads until the client hangs up, so the client
// never sees a reset instead of the bytes.
class LoopbackServer {
public:
    LoopbackServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        require(listener_.get() >= 0 && ::bind(listener_.get(), raw, length) == 0 &&
                    ::listen(listener_.get(), 16) == 0 &&
                    ::getsockname(listener_.get(), raw, &length) == 0,
                "loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        ::shutdown(listener_.get(), SHUT_RDWR); // wakes accept()
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return port_; }

    void setResponse(QByteArray response) {
        const std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }

private:
    void serve() {
        for (;;) {
            const FileDescriptor client(::accept(listener_.get(), nullptr, nullptr));
            if (client.get() < 0)
                return;
            QByteArray response;
            {
                const std::lock_guard lock(mutex_);
                response = response_;
            }
            const timeval limit{2, 0};
            ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            for (qsizetype sent = 0; sent < response.size();) {
                const ssize_t n = ::send(client.get(), response.constData() + sent,
                                         size_t(response.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::shutdown(client.get(), SHUT_WR);
            char sink[4096];
            while (::recv(client.get(), sink, sizeof sink, 0) > 0) {
            }
        }
    }

    FileDescriptor listener_;
    quint16 port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    QByteArray response_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoopbackServer server;
    if (size == 0)
        return 0;
    // 0..254: a limit of that many times 16 bytes (0 admits no body at
    // all); 255: the program's own 16 MiB.
    HttpExchangeOptions options;
    options.maxReplyBytes = data[0] == 255 ? 16 * HttpExchangeOptions::kMiB : qint64(data[0]) * 16;
    options.connectTimeout = 2s;
    options.stallTimeout = 2s;
    // A redirect would leave the loopback server (and wait for name lookups).
    options.maxRedirects = 0;
    const QByteArray response(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    server.setResponse(response);

    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/api?id=1").arg(server.port());
    const Result<HttpReply> outcome = HttpExchange(options).perform(request);

    if (!outcome.ok()) {
        require(!outcome.reason().isEmpty(), "a failure says why");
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
