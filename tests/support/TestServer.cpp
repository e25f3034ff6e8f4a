#include "TestServer.h"

#include <stdexcept>
#include <thread>

namespace zubrik::test {

TestServer::TestServer(Scheme scheme) : scheme_(scheme) {
    if (scheme_ == Scheme::Https) {
        server_ = std::make_unique<httplib::SSLServer>(ZUBRIK_TEST_CERT_DIR "/server.pem",
                                                       ZUBRIK_TEST_CERT_DIR "/server.key");
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid())
        throw std::runtime_error("test server could not be set up (certificates missing?)");
}

TestServer::~TestServer() { stop(); }

void TestServer::delayHandshakes(std::chrono::milliseconds delay) {
    auto* tls = dynamic_cast<httplib::SSLServer*>(server_.get());
    if (tls == nullptr)
        throw std::logic_error("only an HTTPS server has handshakes to delay");
    handshakeDelay_ = delay;
    // The callback gets a pointer to handshakeDelay_, so this object must outlive the server; each
    // client hello blocks its connection's thread for that long.
    SSL_CTX_set_client_hello_cb(
        tls->ssl_context(),
        [](SSL*, int*, void* delayed) {
            std::this_thread::sleep_for(*static_cast<std::chrono::milliseconds*>(delayed));
            return SSL_CLIENT_HELLO_SUCCESS;
        },
        &handshakeDelay_);
}

void TestServer::start() {
    // A port of zero or below means no port could be bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server could not bind a port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs; wait for it.
    while (!server_->is_running())
        std::this_thread::yield();
}

void TestServer::stop() {
    // joinable() is false before start() and after a first stop(), so a second call, including the
    // destructor's, neither stops nor joins again.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string TestServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::origin() const {
    return (scheme_ == Scheme::Https ? "https://" : "http://") + hostPort();
}

QString TestServer::caFile() { return QStringLiteral(ZUBRIK_TEST_CERT_DIR "/ca.pem"); }

} // namespace zubrik::test
