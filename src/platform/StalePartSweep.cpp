#include "StalePartSweep.h"

#include "platform/PartFile.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zubrik {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Removes `name` if it is a regular file of ours nobody holds a lock on. In a
// folder others share, a file of another user is theirs to clean up, and a
// name with further links may be a file kept elsewhere.
bool removeIfStale(int folderFd, const char* name) {
    const Fd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_nlink != 1 || opened.st_uid != ::geteuid())
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false; // being written by a running download
    // Still the same file under that name (not replaced since it was opened).
    struct stat named {};
    if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return false;
    return ::unlinkat(folderFd, name, 0) == 0;
}

} // namespace

Result<int> sweepStaleParts(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.constData()));
    if (!dir)
        return fail(
            FailureKind::FileIo,
            QStringLiteral("cannot read the folder %1: %2").arg(folder, qt_error_string(errno)),
            errno);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (PartFile::isPartFileName(entry->d_name, ".mp4") &&
            removeIfStale(::dirfd(dir.get()), entry->d_name))
            ++removed;
    }
    return removed;
}

} // namespace zubrik
