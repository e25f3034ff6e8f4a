#pragma once

#include "platform/Result.h"

#include <QByteArray>

#include <sys/types.h>

namespace zubrik {

// Who besides root and the user may change a file or folder, and so put code
// of theirs where the program loads its own.
enum class OtherWriters {
    None = 0,
    Everyone = 1,     // writable by every user (a sticky folder too: anyone may add a file)
    GroupMembers = 2, // writable by a group with a member other than the user
    Owner = 3,        // owned by another user, who may change it or its mode at will
};

// Whether a group is the user's own: at least one member, and every member,
// by primary or supplementary membership, is the user.
class GroupBook {
public:
    virtual ~GroupBook() = default;
    virtual bool isPrivateGroupOf(gid_t group, uid_t user) const = 0;
};

// The system's account database (files, or whatever the name service reads).
// It walks every account, so it is for start-up, not for a busy loop.
class SystemGroupBook : public GroupBook {
public:
    bool isPrivateGroupOf(gid_t group, uid_t user) const override;
};

// The rule OpenSSH applies to the files it trusts: owned by root or the user,
// writable by nobody else, and group-writable only for the user's private group.
// `isLink`: a symbolic link's own mode means nothing, only its owner.
OtherWriters otherWriters(uid_t owner, gid_t group, mode_t mode, bool isLink, uid_t user,
                          const GroupBook& groups);

// Checks the way to a library the program loads: its folder, and every
// symbolic link on the way to the file it names (each link, and the folder it
// lies in), and the file itself with the folder it lies in. Fails as
// UnsafeLibrary with the first path someone else could change as `detail`
// and the OtherWriters value as `code`. A way that leads nowhere (a missing
// file, a dangling link, a loop) passes once the folder where it ends is
// judged: loading the library then reports it.
Status checkLibraryWay(const QByteArray& folder, const QByteArray& fileName, uid_t user,
                       const GroupBook& groups);

} // namespace zubrik
