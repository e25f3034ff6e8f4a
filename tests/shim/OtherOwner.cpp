// Preloaded into a test's child process: the file named in
// ZUBRIK_OTHER_OWNER_NAME (a name within any folder) is reported by fstat()
// as another user's, whoever owns it, so a test that does not run as root
// can show what the program does with someone else's file. Every other
// file is reported as it is.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isTheOtherUsersFile(int fd) {
    const char* name = std::getenv("ZUBRIK_OTHER_OWNER_NAME");
    if (name == nullptr || *name == '\0')
        return false;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return false;
    const std::string target(path, static_cast<std::size_t>(n));
    const std::string suffix = std::string("/") + name;
    return target.size() > suffix.size() &&
           target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <class Stat> int reported(int fd, Stat* about, int result) {
    if (result == 0 && isTheOtherUsersFile(fd))
        about->st_uid += 1;
    return result;
}

} // namespace

extern "C" int fstat(int fd, struct stat* about) {
    static const auto call = real<int (*)(int, struct stat*)>("fstat");
    return reported(fd, about, call(fd, about));
}

extern "C" int fstat64(int fd, struct stat64* about) {
    static const auto call = real<int (*)(int, struct stat64*)>("fstat64");
    return reported(fd, about, call(fd, about));
}
