// Preloaded into a test's child process: a file system without nameless
// files. Every open() that asks for one (O_TMPFILE) fails with EOPNOTSUPP,
// as on file systems that lack them; every other open goes to the C library.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool asksForNamelessFile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode is there only when the flags make a file.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || asksForNamelessFile(flags) ? va_arg(arguments, mode_t) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (asksForNamelessFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto call = real<int (*)(const char*, int, ...)>("open");
    return call(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (asksForNamelessFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto call = real<int (*)(const char*, int, ...)>("open64");
    return call(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (asksForNamelessFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
    return call(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (asksForNamelessFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat64");
    return call(folder, path, flags, mode);
}
