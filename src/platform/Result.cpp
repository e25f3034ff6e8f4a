/*
 * Maps each failure kind to a short, fixed, lowercase name for logs and test output;
 * Result::debugText() puts it first, as "name (detail, code)". The names are string literals, so a
 * caller may keep the returned pointer for as long as the program runs.
 */
#include "Result.h"

namespace zubrik {

// Each enumerator has its own case and there is no default, so a compiler's unhandled-enumeration
// warning can point at a kind added to FailureKind but not named here.
const char* kindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Cancelled:
        return "cancelled";
    case FailureKind::EndedOnPurpose:
        return "ended on purpose";
    case FailureKind::Stalled:
        return "stalled";
    // Worked example: a TooLarge failure with an empty detail and code 1048576 prints through
    // debugText() as "too large (, 1048576)".
    case FailureKind::TooLarge:
        return "too large";
    case FailureKind::BadAddress:
        return "bad address";
    case FailureKind::Scheme:
        return "scheme";
    case FailureKind::InsecureRedirect:
        return "insecure redirect";
    // Kept apart from Resolve, so a log tells a proxy's name that did not resolve from the
    // server's.
    case FailureKind::ResolveProxy:
        return "proxy name unresolved";
    case FailureKind::Resolve:
        return "name unresolved";
    case FailureKind::CannotConnect:
        return "cannot connect";
    case FailureKind::ConnectTimeout:
        return "connect timeout";
    case FailureKind::Tls:
        return "tls";
    case FailureKind::Certificate:
        return "certificate";
    case FailureKind::CaFile:
        return "ca file";
    case FailureKind::TooManyRedirects:
        return "too many redirects";
    case FailureKind::NoReply:
        return "no reply";
    case FailureKind::SendFailed:
        return "send failed";
    case FailureKind::ReceiveFailed:
        return "receive failed";
    case FailureKind::CutShort:
        return "cut short";
    case FailureKind::UnreadableReply:
        return "unreadable reply";
    case FailureKind::BadEncoding:
        return "bad encoding";
    case FailureKind::OutOfMemory:
        return "out of memory";
    case FailureKind::Network:
        return "network";
    case FailureKind::Setup:
        return "setup";
    case FailureKind::HttpStatus:
        return "http status";
    case FailureKind::RefusedContent:
        return "refused content";
    case FailureKind::CodedBody:
        return "coded body";
    case FailureKind::BodyChanged:
        return "body changed";
    case FailureKind::EmptyBody:
        return "empty body";
    case FailureKind::UnconfirmedEnd:
        return "unconfirmed end";
    case FailureKind::BadRange:
        return "bad range";
    case FailureKind::FolderNotWritable:
        return "folder not writable";
    case FailureKind::FileIo:
        return "file i/o";
    case FailureKind::DiskFull:
        return "disk full";
    case FailureKind::LibraryMissing:
        return "library missing";
    case FailureKind::EntryMissing:
        return "entry missing";
    case FailureKind::UnsafeLibrary:
        return "unsafe library";
    case FailureKind::NotAShareLink:
        return "not a share link";
    case FailureKind::IdMismatch:
        return "id mismatch";
    case FailureKind::NoVideoAddress:
        return "no video address";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, because
    // every named kind returns above.
    return "?";
}

} // namespace zubrik
