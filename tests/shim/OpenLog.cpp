// Preloaded into a test's child process: every open of the file named in
// ZUBRIK_OPEN_WATCHED, through the C library's file streams or its open
// calls, is written as a line "open" to the file named in ZUBRIK_OPEN_LOG,
// then done as asked. The test counts how often the program read that file.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void noteIfWatched(const char* path) {
    const char* watched = std::getenv("ZUBRIK_OPEN_WATCHED");
    const char* log = std::getenv("ZUBRIK_OPEN_LOG");
    if (path == nullptr || watched == nullptr || log == nullptr || std::strcmp(path, watched) != 0)
        return;
    const int saved = errno;
    // The log is opened through the real call, so it is never noted itself.
    static const auto openFile = real<int (*)(const char*, int, ...)>("open");
    const int fd = openFile(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "open\n", 5);
        ::close(fd);
    }
    errno = saved;
}

// The mode argument of an open that creates a file; none otherwise.
mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    noteIfWatched(path);
    static const auto call = real<FILE* (*)(const char*, const char*)>("fopen");
    return call(path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
    noteIfWatched(path);
    static const auto call = real<FILE* (*)(const char*, const char*)>("fopen64");
    return call(path, mode);
}

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    noteIfWatched(path);
    static const auto call = real<int (*)(const char*, int, ...)>("open");
    return call(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    noteIfWatched(path);
    static const auto call = real<int (*)(const char*, int, ...)>("open64");
    return call(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    noteIfWatched(path);
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
    return call(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    noteIfWatched(path);
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat64");
    return call(folder, path, flags, mode);
}
