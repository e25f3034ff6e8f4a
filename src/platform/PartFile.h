#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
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

    // Fails as a full disk when the folder of `targetPath` has less free
    // space than `size` bytes; a length a server announces is checked here
    // before any of it is reserved.
    static Status roomFor(const QString& targetPath, std::int64_t size);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    // Writes at `offset`. Pieces that continue one another are gathered in a
    // buffer; every failed write is reported.
    Status write(std::int64_t offset, const char* data, std::size_t size);

    // Gives the file `size` bytes, with the disk space reserved where the
    // file system can, so a full disk shows before the data arrives.
    Status reserve(std::int64_t size);

    // Drops everything written so far: the file is empty again.
    Status truncate();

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
};

// The name tried for the n-th candidate (n >= 1) of `targetPath`:
// "/d/a.mp4", "/d/a (2).mp4", "/d/a (3).mp4"...
QString numberedPath(const QString& targetPath, int n);

} // namespace zubrik
