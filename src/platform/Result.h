#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace zubrik {

// What went wrong, as a kind the caller can act on. The words shown to the
// user are chosen above this layer, from the kind. The kinds from
// RefusedContent to UnconfirmedEnd are a download's own refusals, raised by
// its rules (src/retrieve): they are kinds here because a download's sink
// refuses a reply with one, which its transfer then reports as its outcome.
enum class FailureKind {
    Cancelled,        // a stop request ended it
    EndedOnPurpose,   // its owner ended it: what it was fetching is whole or no longer wanted
    Stalled,          // no byte moved for the stall limit, or a phase outlasted its limit
    TooLarge,         // the reply passed its size limit; `code` is the limit in bytes
    BadAddress,       // the address cannot be read as one
    Scheme,           // a scheme other than http or https, also after a redirect
    InsecureRedirect, // a transfer started at https was sent to http; `detail` that address
    ResolveProxy,     // the proxy's name does not resolve
    Resolve,          // the server's name does not resolve
    CannotConnect,    // the connection was refused or could not be made
    ConnectTimeout,   // connecting took longer than its limit
    Tls,              // the secure connection could not be set up
    Certificate,      // the server's certificate is not trusted
    CaFile,           // the trusted certificates cannot be read
    TooManyRedirects, // more redirects than allowed
    NoReply,          // the server closed without a reply
    SendFailed,       // the connection broke while sending
    ReceiveFailed,    // the connection broke while receiving (a reset)
    CutShort,         // the body ended before its announced end
    UnreadableReply,  // the reply (its status line, say) cannot be read
    BadEncoding,      // the body's content coding cannot be decoded
    OutOfMemory,
    Network,           // any other transfer failure
    Setup,             // the transfer could not be prepared
    HttpStatus,        // the server answered with a status that is refused; `code` is it
    RefusedContent,    // the body is a web page or JSON, not the file; `detail` its type
    CodedBody,         // the body comes in a content coding (gzip...), not as the file; `detail` it
    BadRange,          // a range reply that does not fit what was asked for
    BodyChanged,       // a range reply of another version of the body than the one begun
    EmptyBody,         // the reply's body is empty
    UnconfirmedEnd,    // a body whose end was never announced may have been cut; `code` its bytes
    FolderNotWritable, // no file can be made in the folder; `detail` the folder, `code` errno
    FileIo,            // reading or writing the file failed; `code` errno
    DiskFull,          // no room left (or the file size limit); `code` errno
    LibraryMissing,    // a shared library cannot be loaded; `detail` its file name
    EntryMissing,      // a shared library lacks an entry; `detail` the entry's name
    UnsafeLibrary,     // every user may write to a library or its folder; `detail` that path
    NotAShareLink,     // the text names neither service, or holds no content ID to cut
    IdMismatch,        // the API's reply is about another content ID; `code` the Service, `detail` its echo
    NoVideoAddress,    // the API's reply holds no video address
};

// Why an operation failed: the kind, and what the layer below said about it
// (libcurl's text, the error number's text, a file name) to help diagnose it.
struct Failure {
    FailureKind kind = FailureKind::Network;
    QString detail;
    long code = 0;   // the status, the error number or the limit, as the kind says
    int retries = 0; // how often the operation was tried again before it gave up
};

// The kind's name, for logs and test output.
const char* kindName(FailureKind kind);

struct Unit {};

// Errors as values: either a T or the failure that kept it from being made.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(state_); }
    T& value() & { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }

    // Only when !ok().
    const Failure& failure() const { return std::get<Failure>(state_); }
    FailureKind kind() const { return failure().kind; }

    // "ok", or the kind and the detail: for logs and test output.
    QString debugText() const {
        if (ok())
            return QStringLiteral("ok");
        const Failure& f = failure();
        return QStringLiteral("%1 (%2, %3)")
            .arg(QLatin1String(kindName(f.kind)), f.detail)
            .arg(f.code);
    }

private:
    std::variant<T, Failure> state_;
};

using Status = Result<Unit>;

inline Status success() {
    return Unit{};
}
inline Failure fail(FailureKind kind, QString detail = {}, long code = 0) {
    return Failure{kind, std::move(detail), code, 0};
}

} // namespace zubrik
