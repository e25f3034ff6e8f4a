#pragma once

// Code planted where the program must never load code from. Once loaded, it
// appends the name of the file it was loaded from to the file that
// ZUBRIK_MARK_FILE names, before the program could call anything in it.

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace zubrik::test {

inline void leaveMark(const void* inside) {
    const char* file = std::getenv("ZUBRIK_MARK_FILE");
    Dl_info info{};
    if (file == nullptr || ::dladdr(inside, &info) == 0 || info.dli_fname == nullptr)
        return;
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const std::size_t length = std::strlen(info.dli_fname);
    [[maybe_unused]] const ssize_t a = ::write(fd, info.dli_fname, length);
    [[maybe_unused]] const ssize_t b = ::write(fd, "\n", 1);
    ::close(fd);
}

} // namespace zubrik::test
