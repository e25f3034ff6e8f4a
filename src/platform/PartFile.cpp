#include "PartFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace zubrik {

namespace {

// Small pieces are gathered up to this size; pieces at least this big go
// straight to write(). Copying big pieces into a big buffer first cost more
// than the transfer itself: the extra copy, and a write() whose source has
// left the CPU cache by then.
constexpr std::size_t kBufferSize = 128 * 1024;
// Every so many bytes the kernel is told to start writing them to disk, so
// the disk works while data is still arriving and the fsync() of commit()
// finds little left to do, instead of writing the whole file at the end.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
// Disk space is reserved this far ahead of the data written, one statvfs()
// and one fallocate() a step rather than a check for every write.
constexpr std::int64_t kReserveStep = 8 * 1024 * 1024;
// A file system keeps this share of its size free (1/20: 5 %), and never
// more than kMostKeptFree: the system and its other programs need room too.
constexpr std::int64_t kKeptFreeShare = 20;
constexpr std::int64_t kMostKeptFree = 256 * 1024 * 1024;
// A download in progress is the user's alone: others could read it before
// it is done, or hold a lock on it that keeps the sweep from cleaning it up.
constexpr mode_t kPartFileMode = 0600;
constexpr int kMaxNumberedNames = 9999;
constexpr int kMaxTemporaryTries = 100;
constexpr qsizetype kTagLength = 6;

bool isTagCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A failed write or sync: a full disk (or the file size limit) is told apart.
Failure fileFailure(int error, const QString& path) {
    const bool full = error == ENOSPC || error == EFBIG || error == EDQUOT;
    return fail(full ? FailureKind::DiskFull : FailureKind::FileIo,
                path + QStringLiteral(": ") + qt_error_string(error), error);
}

// 0: done; otherwise the error number.
int writeAll(int fd, std::int64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

QString randomTag() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    for (qsizetype i = 0; i < kTagLength; ++i)
        tag += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]);
    return tag;
}

enum class Placed { Done, Taken, Failed };

// Gives the temporary file the name `target` unless something has that name.
Placed placeWithoutReplacing(const QByteArray& from, const QByteArray& target, int& error) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return Placed::Done;
    error = errno;
    if (error == EEXIST)
        return Placed::Taken;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return Placed::Failed;
    // File systems without the no-replace rename: link() never replaces either.
    if (::link(from.constData(), target.constData()) != 0) {
        error = errno;
        return error == EEXIST ? Placed::Taken : Placed::Failed;
    }
    ::unlink(from.constData());
    return Placed::Done;
}

// Bytes that may still be taken on the file system `disk` tells of while
// it keeps its margin free (a block less, for the rounding of the last
// one); negative when less than that is free already. Nothing for a file
// system that counts no blocks at all (/proc).
std::optional<std::int64_t> spareBytes(const struct statvfs& disk) {
    if (disk.f_blocks == 0)
        return std::nullopt;
    using Wide = __int128;
    const Wide block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    const Wide size = static_cast<Wide>(disk.f_blocks) * block;
    const Wide free = static_cast<Wide>(disk.f_bavail) * block;
    const Wide spare = free - std::min<Wide>(size / kKeptFreeShare, kMostKeptFree) - block;
    return static_cast<std::int64_t>(
        std::min<Wide>(spare, std::numeric_limits<std::int64_t>::max()));
}

std::optional<std::int64_t> spareBytes(int fd) {
    struct statvfs disk {};
    return ::fstatvfs(fd, &disk) == 0 ? spareBytes(disk) : std::nullopt;
}

Failure diskFull(const QString& path, const QString& what) {
    return fail(FailureKind::DiskFull,
                path + QStringLiteral(": ") + what +
                    QStringLiteral(" would leave less free than the disk keeps free"),
                ENOSPC);
}

// The umask, read without changing it: umask() reads it only by setting it,
// and a file another thread made in that moment would get the wrong mode.
mode_t currentUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[1024]; // the line is near the top
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        text[std::max<ssize_t>(n, 0)] = '\0';
        if (const char* line = std::strstr(text, "\nUmask:"))
            return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
    }
    // Kernels before 4.7 do not show it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The name under which the process reaches the file open as `fd`.
QByteArray descriptorPath(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Gives the file open as `fd` the name `target` unless something has that
// name (a link never replaces). Linked from the descriptor, the name is the
// file's that was written, whatever its temporary name names by now.
Placed linkDescriptor(int fd, const QByteArray& target, int& error) {
    if (::linkat(AT_FDCWD, descriptorPath(fd).constData(), AT_FDCWD, target.constData(),
                 AT_SYMLINK_FOLLOW) == 0)
        return Placed::Done;
    error = errno;
    return error == EEXIST ? Placed::Taken : Placed::Failed;
}

// Errors of a link from /proc/self/fd that another way of naming may not
// have: no /proc, or a file system without hard links.
bool linkingUnavailable(int error) {
    return error == ENOENT || error == EPERM || error == EOPNOTSUPP || error == ENOSYS ||
           error == EINVAL || error == EXDEV || error == EMLINK;
}

} // namespace

QString numberedPath(const QString& targetPath, int n) {
    if (n <= 1)
        return targetPath;
    const qsizetype slash = targetPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = targetPath.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the file name or sits in a folder name is no extension.
    const bool hasExtension = dot > slash + 1;
    const qsizetype cut = hasExtension ? dot : targetPath.size();
    return targetPath.left(cut) + QStringLiteral(" (%1)").arg(n) + targetPath.mid(cut);
}

bool PartFile::isPartFileName(QByteArrayView name, QByteArrayView extension) {
    constexpr QByteArrayView suffix = ".part";
    // ".", the target's name (at least one character before its extension),
    // ".", the tag, ".part".
    if (name.size() < 2 + extension.size() + 1 + kTagLength + suffix.size() ||
        !name.startsWith('.') || !name.endsWith(suffix))
        return false;
    const qsizetype tagAt = name.size() - suffix.size() - kTagLength;
    for (qsizetype i = tagAt; i < tagAt + kTagLength; ++i) {
        if (!isTagCharacter(name[i]))
            return false;
    }
    return name[tagAt - 1] == '.' &&
           name.sliced(tagAt - 1 - extension.size(), extension.size()) == extension;
}

Status PartFile::roomFor(const QString& targetPath, std::int64_t size) {
    const qsizetype slash = targetPath.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = QFile::encodeName(slash > 0    ? targetPath.left(slash)
                                                : slash == 0 ? QStringLiteral("/")
                                                             : QStringLiteral("."));
    struct statvfs disk {};
    // Making the file will tell what is wrong with a folder that cannot be
    // read.
    if (size <= 0 || ::statvfs(folder.constData(), &disk) != 0)
        return success();
    const std::optional<std::int64_t> spare = spareBytes(disk);
    if (!spare || size <= *spare)
        return success();
    return diskFull(targetPath, QStringLiteral("%1 bytes announced").arg(size));
}

Result<PartFile> PartFile::createFor(const QString& targetPath) {
    const qsizetype slash = targetPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = targetPath.left(slash + 1);
    const QString name = targetPath.mid(slash + 1);
    if (name.isEmpty())
        return fail(FailureKind::FileIo, targetPath, EISDIR);
    const QString folderName = slash > 0    ? targetPath.left(slash)
                               : slash == 0 ? QStringLiteral("/")
                                            : QStringLiteral(".");
    auto partPath = [&] {
        return QFile::encodeName(folder + QLatin1Char('.') + name + QLatin1Char('.') + randomTag() +
                                 QStringLiteral(".part"));
    };
    // The file never carries its part name unlocked: a sweep by another copy
    // of the program that saw it in between would take it for one left
    // behind. So it is made without a name (O_TMPFILE), locked, and then
    // named; where the file system cannot do that, it is made under a name no
    // sweep looks at, locked, and then renamed.
    int error = 0;
    const int fd = ::open(QFile::encodeName(folderName).constData(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, kPartFileMode);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        const QByteArray self = descriptorPath(fd);
        for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
            const QByteArray path = partPath();
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                return PartFile(fd, path, targetPath);
            error = errno;
            if (error != EEXIST)
                break;
        }
        ::close(fd);
    } else {
        error = errno;
    }
    const bool noUnnamedFiles =
        error == EOPNOTSUPP || error == EISDIR || error == EINVAL || (fd >= 0 && error == ENOENT);
    if (noUnnamedFiles) {
        for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
            const QByteArray path = partPath();
            const QByteArray unswept = path + ".new";
            const int made =
                ::open(unswept.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPartFileMode);
            if (made < 0) {
                error = errno;
                if (error == EEXIST)
                    continue;
                break;
            }
            ::flock(made, LOCK_EX);
            switch (placeWithoutReplacing(unswept, path, error)) {
            case Placed::Done:
                return PartFile(made, path, targetPath);
            case Placed::Taken:
                ::unlink(unswept.constData());
                ::close(made);
                continue;
            case Placed::Failed:
                ::unlink(unswept.constData());
                ::close(made);
                break;
            }
            break;
        }
    }
    if (error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR)
        return fail(FailureKind::FolderNotWritable, folderName, error);
    return fileFailure(error, folderName);
}

PartFile::PartFile(int fd, QByteArray temporaryPath, QString targetPath)
    : fd_(fd), temporaryPath_(std::move(temporaryPath)), targetPath_(std::move(targetPath)) {
    struct stat about {};
    if (::fstat(fd_, &about) == 0) {
        device_ = about.st_dev;
        inode_ = about.st_ino;
    }
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporaryPath_(std::exchange(other.temporaryPath_, QByteArray())),
      targetPath_(std::move(other.targetPath_)), buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)), bufferAt_(std::exchange(other.bufferAt_, 0)),
      sinceWriteback_(std::exchange(other.sinceWriteback_, 0)), device_(other.device_),
      inode_(other.inode_), space_(std::exchange(other.space_, {})) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        temporaryPath_ = std::exchange(other.temporaryPath_, QByteArray());
        targetPath_ = std::move(other.targetPath_);
        buffer_ = std::move(other.buffer_);
        buffered_ = std::exchange(other.buffered_, 0);
        bufferAt_ = std::exchange(other.bufferAt_, 0);
        sinceWriteback_ = std::exchange(other.sinceWriteback_, 0);
        device_ = other.device_;
        inode_ = other.inode_;
        space_ = std::exchange(other.space_, {});
    }
    return *this;
}

PartFile::~PartFile() {
    discard();
}

void PartFile::discard() {
    // Whatever else its temporary name may name by now is not ours to remove.
    if (!temporaryPath_.isEmpty() && names(temporaryPath_))
        ::unlink(temporaryPath_.constData());
    temporaryPath_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffered_ = 0;
}

Status PartFile::write(std::int64_t offset, const char* data, std::size_t size) {
    if (fd_ < 0)
        return fail(FailureKind::FileIo, targetPath_, EBADF);
    const bool continues = offset == bufferAt_ + static_cast<std::int64_t>(buffered_);
    if (buffered_ > 0 && (!continues || buffered_ + size > kBufferSize)) {
        if (Status flushed = flush(); !flushed)
            return flushed;
    }
    if (size >= kBufferSize)
        return put(offset, data, size);
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(kBufferSize);
    if (buffered_ == 0)
        bufferAt_ = offset;
    std::memcpy(buffer_.get() + buffered_, data, size);
    buffered_ += size;
    return success();
}

Status PartFile::expectLength(std::int64_t length) {
    if (fd_ < 0)
        return fail(FailureKind::FileIo, targetPath_, EBADF);
    if (length > 0) {
        struct stat about {};
        const std::int64_t held = ::fstat(fd_, &about) == 0 ? about.st_blocks * 512 : 0;
        if (const std::optional<std::int64_t> spare = spareBytes(fd_);
            spare && length > *spare + held)
            return diskFull(targetPath_, QStringLiteral("%1 bytes announced").arg(length));
    }
    space_.length = length;
    return success();
}

Status PartFile::restart(std::int64_t length) {
    if (Status room = expectLength(length); !room)
        return room;
    buffered_ = 0;
    if (::ftruncate(fd_, 0) != 0)
        return fileFailure(errno, targetPath_);
    space_ = Space{length, 0, {}, 0, 0, space_.canReserve};
    return success();
}

// Reserves what is not reserved yet of the bytes from `from` to `to`, each
// gap a step ahead (up to the length, when known, and to the next range
// reserved), once the margin is checked.
Status PartFile::reserve(std::int64_t from, std::int64_t to) {
    std::map<std::int64_t, std::int64_t>& ranges = space_.reserved;
    while (from < to) {
        auto next = ranges.upper_bound(from);
        if (next != ranges.begin() && std::prev(next)->second > from) { // reserved already
            space_.coveredFrom = std::prev(next)->first;
            space_.coveredTo = from = std::prev(next)->second;
            continue;
        }
        const std::int64_t gapEnd =
            next != ranges.end() ? next->first : std::numeric_limits<std::int64_t>::max();
        const std::int64_t needed = std::min(to, gapEnd);
        std::int64_t ahead = from + kReserveStep;
        if (space_.length >= 0)
            ahead = std::min(ahead, space_.length);
        std::int64_t until = std::min(gapEnd, std::max(needed, ahead));
        if (const std::optional<std::int64_t> spare = spareBytes(fd_)) {
            if (*spare < needed - from)
                return diskFull(targetPath_, QStringLiteral("%1 bytes").arg(needed));
            until = std::min(until, from + *spare);
        }
        while (space_.canReserve &&
               ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, until - from) != 0) {
            const int error = errno;
            if (error == EOPNOTSUPP || error == ENOSYS)
                space_.canReserve = false; // checked, not reserved
            else if (error != EINTR)
                return fileFailure(error, targetPath_);
        }
        // Ranges that touch are joined.
        std::int64_t start = from;
        if (next != ranges.begin() && std::prev(next)->second == from) {
            start = std::prev(next)->first;
            ranges.erase(std::prev(next));
        }
        std::int64_t stop = until;
        if (next != ranges.end() && next->first == until) {
            stop = next->second;
            ranges.erase(next);
        }
        ranges[start] = stop;
        space_.coveredFrom = start;
        space_.coveredTo = stop;
        from = until;
    }
    return success();
}

Status PartFile::flush() {
    if (buffered_ == 0)
        return success();
    Status written = put(bufferAt_, buffer_.get(), buffered_);
    buffered_ = 0;
    return written;
}

Status PartFile::put(std::int64_t offset, const char* data, std::size_t size) {
    const std::int64_t to = offset + static_cast<std::int64_t>(size);
    if (offset < space_.coveredFrom || to > space_.coveredTo) {
        if (Status room = reserve(offset, to); !room)
            return room;
    }
    if (const int error = writeAll(fd_, offset, data, size); error != 0)
        return fileFailure(error, targetPath_);
    space_.end = std::max(space_.end, to);
    sinceWriteback_ += size;
    if (sinceWriteback_ >= kWritebackStep) {
        // Only a hint: it does not wait, and commit()'s fsync() reports errors.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        sinceWriteback_ = 0;
        // A temporary file removed or replaced meanwhile ends the download
        // now rather than after the rest of the body.
        return stillNamed();
    }
    return success();
}

bool PartFile::names(const QByteArray& path) const {
    struct stat named {};
    return ::lstat(path.constData(), &named) == 0 && named.st_dev == device_ &&
           named.st_ino == inode_;
}

Status PartFile::stillNamed() const {
    if (names(temporaryPath_))
        return success();
    return fail(
        FailureKind::FileIo,
        QFile::decodeName(temporaryPath_) +
            QStringLiteral(": the temporary file was removed or replaced during the download"),
        ENOENT);
}

Result<QString> PartFile::commit() {
    if (fd_ < 0)
        return fail(FailureKind::FileIo, targetPath_, EBADF);
    if (Status flushed = flush(); !flushed) {
        discard();
        return flushed.failure();
    }
    // A body whose length was not known leaves space reserved past its end.
    if (!space_.reserved.empty() && space_.reserved.rbegin()->second > space_.end &&
        ::ftruncate(fd_, space_.end) != 0) {
        const int error = errno;
        discard();
        return fileFailure(error, targetPath_);
    }
    // A full disk or a failing device may only show here.
    if (::fsync(fd_) != 0) {
        const int error = errno;
        discard();
        return fileFailure(error, targetPath_);
    }
    if (Status named = stillNamed(); !named) {
        discard();
        return named.failure();
    }
    // The finished file gets the user's usual permissions, before anyone can
    // open it by its name; a file system without permissions keeps its own.
    if (::fchmod(fd_, 0666 & ~currentUmask()) != 0 && errno != EPERM && errno != EOPNOTSUPP) {
        const int error = errno;
        discard();
        return fileFailure(error, targetPath_);
    }
    // The file gets its name while it is still locked and only then is
    // closed: a sweep by another copy of the program never finds it unlocked
    // under its temporary name.
    Result<QString> placed = place();
    if (!placed) {
        discard();
        return placed;
    }
    // After fsync() there is nothing close() could add to report.
    ::close(std::exchange(fd_, -1));
    temporaryPath_.clear();
    return placed;
}

// Names the open file under the target name or the first free numbered one,
// then removes its temporary name if that still names it.
Result<QString> PartFile::place() {
    int error = 0;
    bool byDescriptor = true;
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate = numberedPath(targetPath_, n);
        const QByteArray target = QFile::encodeName(candidate);
        Placed placed = Placed::Failed;
        if (byDescriptor) {
            placed = linkDescriptor(fd_, target, error);
            byDescriptor = placed != Placed::Failed || !linkingUnavailable(error);
        }
        if (!byDescriptor) {
            // Renamed by its temporary name instead: checked just before that
            // it still names the file written.
            if (Status named = stillNamed(); !named)
                return named.failure();
            placed = placeWithoutReplacing(temporaryPath_, target, error);
            if (placed == Placed::Done)
                temporaryPath_.clear();
        }
        switch (placed) {
        case Placed::Done:
            if (!temporaryPath_.isEmpty() && names(temporaryPath_))
                ::unlink(temporaryPath_.constData());
            return candidate;
        case Placed::Taken:
            continue;
        case Placed::Failed:
            return fileFailure(error, candidate);
        }
    }
    return fail(FailureKind::FileIo, targetPath_, EEXIST);
}

} // namespace zubrik
