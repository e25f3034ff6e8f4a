#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sys/types.h>

namespace zubrik {

// A file being written beside its target under a hidden temporary name
// (".<name>.XXXXXX.part"), for its user's eyes only (0600), locked (flock)
// for as long as it is open, and from before it has that name. The
// data gets a visible name only through commit(), once complete and on disk;
// a PartFile that is destroyed without a successful commit removes its
// temporary file, so a half-written file never carries the target's name.
class PartFile {
public:
    // Creates the temporary file in the target's folder, locked before it
    // has its name.
    static Result<PartFile> createFor(const QString& targetPath);

    // Whether `name` is the temporary file name of a target ending in
    // `extension` (".21_05_07.mp4.Ab12Cd.part" for ".mp4").
    static bool isPartFileName(QByteArrayView name, QByteArrayView extension);

    // Fails as a full disk when a file of `size` bytes in the folder of
    // `targetPath` would leave less free than the file system keeps: 5 % of
    // its size, at most 256 MiB, so a server can never fill the disk. A
    // length a server announces is checked here before the file exists.
    static Status roomFor(const QString& targetPath, std::int64_t size);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    // Writes at `offset`. Pieces that continue one another are gathered in a
    // buffer; every failed write is reported. Disk space is reserved as the
    // data comes, a step of 8 MiB ahead of where it is written (up to the
    // length, when known), each step only once the free space left after it
    // is checked to stay above what the file system keeps free: a body
    // that would not leave that much fails as a full disk there. Every
    // 8 MiB the temporary name is checked to still name this file: one
    // removed or replaced fails as a file failure then, not at the end.
    Status write(std::int64_t offset, const char* data, std::size_t size);

    // The body's length once known, or -1 while it is not: fails as a full
    // disk as roomFor() does, with the blocks the file already holds counted
    // as free (they are its own). The reservations stop at the length.
    Status expectLength(std::int64_t length);

    // Drops everything written so far for a body of `length` bytes (or -1)
    // that starts over, once it is checked as expectLength() does: the
    // file's own blocks never count against its own new start.
    Status restart(std::int64_t length);

    // Flushes and syncs, then links the file written (by its descriptor, so
    // never another file put under its temporary name) under the target name
    // or, when that is taken, under "name (2).ext", "name (3).ext"...; an
    // existing file is never replaced or written into. Closes it only then.
    // The finished file has the mode the umask gives (0666 & ~umask).
    // Fails when the temporary name no longer names the file written: it was
    // removed or replaced. Returns the name given.
    Result<QString> commit();

private:
    PartFile(int fd, QByteArray temporaryPath, QString targetPath);
    Status flush();
    Status put(std::int64_t offset, const char* data, std::size_t size);
    Status reserve(std::int64_t from, std::int64_t to);
    bool names(const QByteArray& path) const;
    Status stillNamed() const;
    Result<QString> place();
    void discard();

    int fd_ = -1;
    QByteArray temporaryPath_; // empty once committed or discarded
    QString targetPath_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::int64_t bufferAt_ = 0;        // the file offset of the buffer's first byte
    std::uint64_t sinceWriteback_ = 0; // bytes handed to the kernel since the last hint
    // The file written, told apart from whatever its temporary name may name.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // What the file takes of the disk.
    struct Space {
        std::int64_t length = -1; // of the body, when known
        std::int64_t end = 0;     // one past the last byte written
        // The ranges reserved, by their start; none touches another.
        std::map<std::int64_t, std::int64_t> reserved;
        // The reserved range last written in, so that the writes within it
        // make no system call for the space.
        std::int64_t coveredFrom = 0;
        std::int64_t coveredTo = 0;
        bool canReserve = true; // false where the file system has no fallocate()
    } space_;
};

// The name tried for the n-th candidate (n >= 1) of `targetPath`:
// "/d/a.mp4", "/d/a (2).mp4", "/d/a (3).mp4"...
QString numberedPath(const QString& targetPath, int n);

} // namespace zubrik
