// Preloaded into a test's child process: a file system without the
// no-replace rename, as some network and FUSE file systems are, seen from a
// process without /proc. renameat2() with RENAME_NOREPLACE fails with
// EINVAL, as the kernel answers there, and a link made from a descriptor's
// /proc/self/fd path fails with ENOENT, as where /proc is not mounted: a
// file can be named without replacing another only by link(). Every other
// call goes to the C library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isDescriptorPath(const char* path) {
    constexpr char kPrefix[] = "/proc/self/fd/";
    return path != nullptr && std::strncmp(path, kPrefix, sizeof kPrefix - 1) == 0;
}

} // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    if ((flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    static const auto call =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return call(fromDir, from, toDir, to, flags);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (isDescriptorPath(from)) {
        errno = ENOENT;
        return -1;
    }
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return call(fromDir, from, toDir, to, flags);
}
