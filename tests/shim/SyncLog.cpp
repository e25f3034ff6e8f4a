// Preloaded into a test's child process: every fsync(), fdatasync(), naming
// of a file (rename or link) and close() of a regular file is written, in
// order, as a line to the file named in ZUBRIK_SYNC_LOG, then done by the C
// library: "fsync <inode>", "rename <inode> <from> <to>" and "close <inode>"
// (files are told apart by inode, since a file made without a name has none
// to show). The test reads the order in which the program made its file
// durable, gave it its name and let go of it (and of its lock).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void note(const std::string& line) {
    const char* log = std::getenv("ZUBRIK_SYNC_LOG");
    if (log == nullptr)
        return;
    const int saved = errno;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
        static const auto closeFile = real<int (*)(int)>("close"); // not logged itself
        closeFile(fd);
    }
    errno = saved;
}

std::string inodeOf(int fd) {
    struct stat about {};
    return ::fstat(fd, &about) == 0 ? std::to_string(about.st_ino) : "?";
}

// The inode `path` names, or with `follow` the one a symbolic link there
// points to (a link made from /proc/self/fd/N names the open file).
std::string inodeOf(const char* path, bool follow = false) {
    struct stat about {};
    const int found = follow ? ::stat(path, &about) : ::lstat(path, &about);
    return found == 0 ? std::to_string(about.st_ino) : "?";
}

std::string renaming(const char* from, const char* to, bool follow = false) {
    return "rename " + inodeOf(from, follow) + " " + from + " " + to;
}

} // namespace

extern "C" int fsync(int fd) {
    note("fsync " + inodeOf(fd));
    static const auto call = real<int (*)(int)>("fsync");
    return call(fd);
}

extern "C" int fdatasync(int fd) {
    note("fsync " + inodeOf(fd));
    static const auto call = real<int (*)(int)>("fdatasync");
    return call(fd);
}

extern "C" int rename(const char* from, const char* to) {
    note(renaming(from, to));
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    return call(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    note(renaming(from, to));
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    return call(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    note(renaming(from, to));
    static const auto call =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return call(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to) {
    note(renaming(from, to));
    static const auto call = real<int (*)(const char*, const char*)>("link");
    return call(from, to);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    note(renaming(from, to, (flags & AT_SYMLINK_FOLLOW) != 0));
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return call(fromDir, from, toDir, to, flags);
}

extern "C" int close(int fd) {
    struct stat about {};
    if (::fstat(fd, &about) == 0 && S_ISREG(about.st_mode))
        note("close " + std::to_string(about.st_ino));
    static const auto call = real<int (*)(int)>("close");
    return call(fd);
}
