#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace zubrik::test {

// A TCP port on 127.0.0.1 whose connections the kernel accepts but nobody
// ever answers: a TLS handshake with it never completes.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("cannot set up a listening socket");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers one connection on 127.0.0.1 with exactly the given bytes, then
// closes its side and waits for the client to hang up.
class RawReplyServer {
public:
    explicit RawReplyServer(QByteArray reply) : reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            const int client = ::accept(listener_.fd(), nullptr, nullptr);
            if (client < 0)
                return;
            ::send(client, reply_.constData(), size_t(reply_.size()), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            char sink[1024];
            while (::recv(client, sink, sizeof sink, 0) > 0) {
            }
            ::close(client);
        });
    }
    ~RawReplyServer() {
        ::shutdown(listener_.fd(), SHUT_RDWR); // ends a wait in accept()
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(listener_.port()); }

private:
    SilentListener listener_;
    QByteArray reply_;
    std::thread thread_;
};

} // namespace zubrik::test
