/*
 * Decides whether anyone other than root and the user could change a library's path before the
 * program loads it. otherWriters judges one lstat result by owner and mode, and asks a GroupBook
 * only when the entry is group-writable. SystemGroupBook answers from the group's entry and from a
 * walk over every account. checkLibraryWay resolves the path one component at a time, feeding each
 * link's target back into the queue, and judges every link with its folder and then the resolved
 * file with its folder, returning the first failure.
 */
#include "PathTrust.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <deque>
#include <grp.h>
#include <limits.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zubrik {

namespace {

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxLinks = 40;

// Calls a reentrant account lookup, growing its buffer while it asks for more.
template <class Lookup> bool lookUp(std::vector<char>& buffer, Lookup lookup) {
    // The buffer starts at 4 KiB and doubles on each ERANGE (4096, 8192, …); at 1 MiB it gives up.
    // Any other error ends the loop, and only a return of 0 counts as found.
    buffer.resize(4096);
    for (;;) {
        const int error = lookup(buffer.data(), buffer.size());
        if (error != ERANGE)
            return error == 0;
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Drops empty pieces and ".": "/a//./b/" gives a, b. ".." is kept so the caller can resolve it
// against a real folder.
std::deque<QByteArray> components(const QByteArray& path) {
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a"; "/a", "a" and "/" all give "/", since the slash is then at index 0 or
    // missing.
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    // Avoids a doubled slash when the folder is "/".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace

bool SystemGroupBook::isPrivateGroupOf(gid_t group, uid_t user) const {
    std::vector<char> userBuffer;
    passwd self{};
    passwd* selfFound = nullptr;
    // An account or group the database cannot find makes the group not private.
    if (!lookUp(
            userBuffer,
            [&](char* b, std::size_t n) { return ::getpwuid_r(user, &self, b, n, &selfFound); }) ||
        selfFound == nullptr)
        return false;

    std::vector<char> groupBuffer;
    struct group entry {};
    struct group* groupFound = nullptr;
    if (!lookUp(groupBuffer,
                [&](char* b, std::size_t n) {
                    return ::getgrgid_r(group, &entry, b, n, &groupFound);
                }) ||
        groupFound == nullptr)
        return false;

    int members = 0;
    // A supplementary member with any other name ends the check at once; each entry naming the
    // user counts toward `members`.
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, self.pw_name) != 0)
            return false;
        ++members;
    }
    // Accounts whose primary group it is.
    std::vector<char> buffer(16384);
    bool onlyTheUser = true;
    ::setpwent();
    for (;;) {
        passwd account{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&account, buffer.data(), buffer.size(), &found);
        // On ERANGE the same entry is asked again with a doubled buffer, up to 1 MiB; past that,
        // ERANGE ends the walk like any other error.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr)
            break;
        if (account.pw_gid == group) {
            if (account.pw_uid != user) {
                onlyTheUser = false;
                break;
            }
            ++members;
        }
    }
    ::endpwent();
    // An empty group is not private: group 1000 with no listed members passes only because an
    // account with uid and gid 1000 counted it.
    return onlyTheUser && members > 0;
}

OtherWriters otherWriters(uid_t owner, gid_t group, mode_t mode, bool isLink, uid_t user,
                          const GroupBook& groups) {
    // Ownership is judged first, so a link or folder owned by another user fails whatever its
    // mode.
    if (owner != 0 && owner != user)
        return OtherWriters::Owner;
    if (isLink)
        return OtherWriters::None; // a link's mode is always rwx for all, and unused
    if ((mode & S_IWOTH) != 0)
        return OtherWriters::Everyone;
    if ((mode & S_IWGRP) != 0 && !groups.isPrivateGroupOf(group, user))
        return OtherWriters::GroupMembers;
    return OtherWriters::None;
}

Status checkLibraryWay(const QByteArray& folder, const QByteArray& fileName, uid_t user,
                       const GroupBook& groups) {
    // The first of `path` (a folder, or a link when `isLink`) that someone
    // else could change; a path that is gone is judged by whoever uses it.
    auto judge = [&](const QByteArray& path, bool isLink) -> std::optional<Failure> {
        struct stat status {};
        // A path lstat cannot read raises nothing here.
        if (::lstat(path.constData(), &status) != 0)
            return std::nullopt;
        const OtherWriters who = otherWriters(status.st_uid, status.st_gid, status.st_mode,
                                              isLink && S_ISLNK(status.st_mode), user, groups);
        if (who == OtherWriters::None)
            return std::nullopt;
        return fail(FailureKind::UnsafeLibrary, QFile::decodeName(path), static_cast<long>(who));
    };

    QByteArray start = joined(folder, fileName);
    // A relative path is made absolute from the working folder; when that is unknown the check
    // passes.
    if (!start.startsWith('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return success();
        start = joined(QByteArray(cwd), start);
    }
    // Resolves the path a component at a time, as the kernel does, so that
    // every link on the way is seen where it lies; `current` is always a
    // real folder.
    std::deque<QByteArray> pending = components(start);
    QByteArray current("/");
    int links = 0;
    while (!pending.empty()) {
        const QByteArray part = pending.front();
        pending.pop_front();
        if (part == "..") {
            // `current` holds no links, so its textual parent is the one the kernel would use.
            current = parentOf(current);
            continue;
        }
        const QByteArray candidate = joined(current, part);
        struct stat status {};
        // A missing component stops the walk once the folder it would lie in is judged.
        if (::lstat(candidate.constData(), &status) != 0) {
            // Whoever may write where it is missing may put it there.
            if (std::optional<Failure> unsafe = judge(current, false))
                return *unsafe;
            return success();
        }
        if (!S_ISLNK(status.st_mode)) {
            current = candidate;
            continue;
        }
        // Past 40 links the walk stops and passes without judging anything more.
        if (++links > kMaxLinks)
            return success();
        for (const auto& [path, isLink] : {std::pair{current, false}, std::pair{candidate, true}}) {
            if (std::optional<Failure> unsafe = judge(path, isLink))
                return *unsafe;
        }
        std::vector<char> target(PATH_MAX + 1);
        // readlink adds no terminator, so only `length` bytes are used; an empty or failed read
        // passes.
        const ssize_t length = ::readlink(candidate.constData(), target.data(), PATH_MAX);
        if (length <= 0)
            return success();
        const QByteArray to(target.data(), length);
        std::deque<QByteArray> more = components(to);
        // The target's components go before what is left: in "/opt" a link "lib" → "../share" with
        // "x.so" pending gives "..", "share", "x.so", which ends at "/share/x.so". An absolute
        // target restarts from "/".
        pending.insert(pending.begin(), more.begin(), more.end());
        if (to.startsWith('/'))
            current = "/";
    }
    // The resolved file and the folder that holds it.
    for (const QByteArray& path : {parentOf(current), current}) {
        if (std::optional<Failure> unsafe = judge(path, false))
            return *unsafe;
    }
    return success();
}

} // namespace zubrik
