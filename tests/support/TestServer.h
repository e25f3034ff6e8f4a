#pragma once

#include <httplib.h>

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zubrik::test {

// A real HTTP or HTTPS server on 127.0.0.1 and a free port, run on its own
// thread. Register handlers on server() before start(); stop() (or the
// destructor) shuts it down and joins the thread.
class TestServer {
public:
    enum class Scheme { Http, Https };

    explicit TestServer(Scheme scheme = Scheme::Https);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return *server_; }
    // HTTPS only, before start(): the server answers each TLS client hello
    // only after `delay`, as a distant server would, so that handshakes take
    // a round trip rather than the time the loopback takes.
    void delayHandshakes(std::chrono::milliseconds delay);
    void start();
    void stop();

    int port() const { return port_; }
    // "127.0.0.1:<port>": what a service host is replaced with in tests.
    std::string hostPort() const;
    // "https://127.0.0.1:<port>" or "http://127.0.0.1:<port>".
    std::string origin() const;
    QString url(const std::string& path) const { return QString::fromStdString(origin() + path); }

    // The CA that signed the server's certificate; hand it to the client.
    static QString caFile();

private:
    Scheme scheme_;
    std::chrono::milliseconds handshakeDelay_{0};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace zubrik::test
