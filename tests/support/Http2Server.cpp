#include "Http2Server.h"

#include "RawServers.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zubrik::test {

namespace {

// These deleters let unique_ptr free the OpenSSL and nghttp2 objects on every return path of
// serve().
struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SessionFree {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct CallbacksFree {
    void operator()(nghttp2_session_callbacks* callbacks) const {
        nghttp2_session_callbacks_del(callbacks);
    }
};

// Offers only h2: a client that cannot speak it gets no connection.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned int inLength, void*) {
    // nghttp2_select_next_protocol returns 1 only when the client offers h2, so a client offering
    // only http/1.1 gets a fatal alert.
    if (nghttp2_select_next_protocol(const_cast<unsigned char**>(out), outLength, in, inLength) !=
        1)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    return SSL_TLSEXT_ERR_OK;
}

// Writes at most 1 << 20 (1048576) bytes per call so the length fits SSL_write's int. It stops on
// the first failed or timed-out write.
bool writeAll(SSL* ssl, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Names are compared exactly, so the caller passes the lower-case form in which HTTP/2 carries
// them. The first match wins, and a missing header gives nullopt.
std::optional<std::string> Http2Server::Request::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

// Shared by the accepting thread, every connection thread and the owning object. The mutex guards
// requests, open, connections, stopping and accepted.
struct Http2Server::State {
    Script script;
    std::unique_ptr<SSL_CTX, SslContextFree> context;
    SilentListener listener;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::list<int> open; // connections being served, shut down on destruction
    std::vector<std::thread> connections;
    bool stopping = false;
    // Numbers connections from 0 in accept order, which becomes Request::connection.
    int accepted = 0;
    std::thread accepting;

    void acceptLoop();
    void serve(int fd, int connection);
};

namespace {

// One connection's session: its streams and what each is sent.
struct Connection {
    struct Stream {
        Http2Server::Request request;
        Http2Server::Answer answer;
        // Counts the body bytes already handed to nghttp2.
        std::size_t sent = 0;
    };
    std::function<Http2Server::Answer(const Http2Server::Request&)> answer;
    int number = 0;
    std::map<std::int32_t, Stream> streams;
    // Set by readBody and acted on by the loop in serve().
    bool breakSession = false;
};

// The user pointer nghttp2 passes back is the Connection given to nghttp2_session_server_new.
Connection& of(void* user) {
    return *static_cast<Connection*>(user);
}

// nghttp2 calls this to fill DATA frames. For example, with a 10-byte body, cutAfter 4 and
// ResetStream, the first call copies 4 bytes and the next resets the stream. A cutAfter beyond the
// body is clamped to the body's size.
ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                 std::uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto& stream = *static_cast<Connection::Stream*>(source->ptr);
    const Http2Server::Answer& answer = stream.answer;
    const bool cut = answer.cut != Http2Server::Answer::Cut::None;
    const std::size_t end =
        cut ? std::min(answer.cutAfter, answer.body.size()) : answer.body.size();
    // The cut takes effect only once every byte up to `end` has gone out.
    if (stream.sent >= end) {
        switch (answer.cut) {
        case Http2Server::Answer::Cut::None:
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        case Http2Server::Answer::Cut::ResetStream:
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // RST_STREAM, INTERNAL_ERROR
        case Http2Server::Answer::Cut::BreakSession:
            of(user).breakSession = true;
            // Deferring parks the stream, so nothing more is sent on it before serve() sends
            // GOAWAY.
            return NGHTTP2_ERR_DEFERRED;
        }
    }
    const std::size_t n = std::min(length, end - stream.sent);
    std::memcpy(buffer, answer.body.data() + stream.sent, n);
    stream.sent += n;
    return static_cast<ssize_t>(n);
}

// Runs once per request, when END_STREAM arrives. connection.answer records the request and asks
// the script for the answer.
int respond(nghttp2_session* session, Connection& connection, std::int32_t id) {
    const auto found = connection.streams.find(id);
    if (found == connection.streams.end())
        return 0;
    Connection::Stream& stream = found->second;
    stream.request.connection = connection.number;
    stream.answer = connection.answer(stream.request);
    // content-length always states the full body size, even when the answer is cut; the script's
    // own headers follow it.
    std::vector<std::pair<std::string, std::string>> fields = {
        {":status", std::to_string(stream.answer.status)},
        {"content-length", std::to_string(stream.answer.body.size())}};
    fields.insert(fields.end(), stream.answer.headers.begin(), stream.answer.headers.end());
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
        nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                       reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider body{};
    // The stream's map node stays in place until onStreamClose erases it, so this pointer remains
    // valid while nghttp2 reads the body.
    body.source.ptr = &stream;
    body.read_callback = readBody;
    // nghttp2 copies the fields before this returns.
    return nghttp2_submit_response(session, id, nva.data(), nva.size(), &body) == 0
               ? 0
               : NGHTTP2_ERR_CALLBACK_FAILURE;
}

// Only a request's opening HEADERS creates the entry; trailers leave the collected request as it
// is.
int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        of(user).streams[frame->hd.stream_id] = {};
    return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
             std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
             std::uint8_t, void* user) {
    const auto found = of(user).streams.find(frame->hd.stream_id);
    if (found == of(user).streams.end())
        return 0;
    Http2Server::Request& request = found->second.request;
    const std::string field(reinterpret_cast<const char*>(name), nameLength);
    const std::string text(reinterpret_cast<const char*>(value), valueLength);
    // Only :method and :path are kept among pseudo-headers. Other fields are kept in arrival
    // order, duplicates included.
    if (field == ":method")
        request.method = text;
    else if (field == ":path")
        request.path = text;
    else if (!field.starts_with(':'))
        request.headers.emplace_back(field, text);
    return 0;
}

// A request ends on HEADERS or DATA carrying END_STREAM, so requests with and without bodies are
// answered once. Body bytes are not stored.
int onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    const bool requestEnds =
        (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    return requestEnds ? respond(session, of(user), frame->hd.stream_id) : 0;
}

int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    of(user).streams.erase(id);
    return 0;
}

} // namespace

// Throws when the TLS context or the certificate files fail. The accepting thread starts last, so
// every connection finds a ready context.
Http2Server::Http2Server(Script script) : state_(std::make_unique<State>()) {
    state_->script = std::move(script);
    state_->context.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = state_->context.get();
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, ZUBRIK_TEST_CERT_DIR "/server.pem") != 1 ||
        SSL_CTX_use_PrivateKey_file(context, ZUBRIK_TEST_CERT_DIR "/server.key",
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("HTTP/2 test server: no TLS context (certificates missing?)");
    SSL_CTX_set_alpn_select_cb(context, selectH2, nullptr);
    state_->accepting = std::thread([state = state_.get()] { state->acceptLoop(); });
}

// `stopping` is set under the lock, so a connection accepted late is closed at once. The accepting
// thread is joined first, which stops `connections` from growing before it is iterated.
Http2Server::~Http2Server() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (const int fd : state_->open)
            ::shutdown(fd, SHUT_RDWR); // ends a wait in SSL_read()
    }
    ::shutdown(state_->listener.fd(), SHUT_RDWR); // ends the wait in accept()
    state_->accepting.join();
    for (std::thread& connection : state_->connections)
        connection.join();
}

QString Http2Server::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(state_->listener.port()).arg(path);
}

// Returns a copy taken under the lock: a snapshot while connections may still be running.
std::vector<Http2Server::Request> Http2Server::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void Http2Server::State::acceptLoop() {
    for (;;) {
        // accept() fails once the destructor shuts the listener down, which ends the loop.
        const int fd = ::accept(listener.fd(), nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        open.push_back(fd);
        connections.emplace_back([this, fd, number = accepted++] { serve(fd, number); });
    }
}

void Http2Server::State::serve(int fd, int number) {
    // Ten-second send and receive limits keep a silent client from blocking SSL_read or SSL_write
    // forever.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Connection connection;
    connection.number = number;
    // The index counts requests across all connections. The script runs outside the lock, so a
    // script that waits blocks neither other connections nor requests().
    connection.answer = [this](const Request& request) {
        int index = 0;
        {
            std::lock_guard lock(mutex);
            index = static_cast<int>(requests.size());
            requests.push_back(request);
        }
        return script(request, index);
    };
    // Run as a lambda so every early return still reaches the cleanup below. The session,
    // callbacks and SSL are freed before the socket is closed.
    [&] {
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1)
            return;
        nghttp2_session_callbacks* made = nullptr;
        if (nghttp2_session_callbacks_new(&made) != 0)
            return;
        const std::unique_ptr<nghttp2_session_callbacks, CallbacksFree> callbacks(made);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), onBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), onHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), onFrame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), onStreamClose);
        nghttp2_session* created = nullptr;
        if (nghttp2_session_server_new(&created, callbacks.get(), &connection) != 0)
            return;
        const std::unique_ptr<nghttp2_session, SessionFree> session(created);
        // The first SETTINGS frame allows at most 100 concurrent streams.
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        if (nghttp2_submit_settings(session.get(), NGHTTP2_FLAG_NONE, settings, 1) != 0)
            return;
        std::uint8_t buffer[16 * 1024];
        for (;;) {
            const std::uint8_t* data = nullptr;
            // Pending output, including answers queued by the last input, is flushed before
            // anything else.
            for (ssize_t n; (n = nghttp2_session_mem_send(session.get(), &data)) > 0;) {
                if (!writeAll(ssl.get(), data, static_cast<std::size_t>(n)))
                    return;
            }
            if (connection.breakSession) {
                // The session ends over a protocol error, no stream done.
                if (nghttp2_submit_goaway(session.get(), NGHTTP2_FLAG_NONE, 0,
                                          NGHTTP2_PROTOCOL_ERROR, nullptr, 0) != 0)
                    return;
                for (ssize_t n; (n = nghttp2_session_mem_send(session.get(), &data)) > 0;) {
                    if (!writeAll(ssl.get(), data, static_cast<std::size_t>(n)))
                        return;
                }
                // The peer leaves first: it sees the session's end, not a
                // connection closed under it.
                while (SSL_read(ssl.get(), buffer, sizeof buffer) > 0) {
                }
                return;
            }
            // Neither reading nor writing is wanted, as after both sides have ended the session.
            if (nghttp2_session_want_read(session.get()) == 0 &&
                nghttp2_session_want_write(session.get()) == 0)
                return;
            // Fails on timeout, on the destructor's shutdown, or when the peer closes.
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0 ||
                nghttp2_session_mem_recv(session.get(), buffer, static_cast<std::size_t>(n)) < 0)
                return;
        }
    }();
    // The fd is removed and closed under the lock, so the destructor never shuts down a descriptor
    // that is already closed and possibly reused.
    std::lock_guard lock(mutex);
    open.remove(fd);
    ::close(fd);
}

} // namespace zubrik::test
