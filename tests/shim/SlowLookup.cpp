// Preloaded into a test's child process: a name lookup of the host named in
// ZUBRIK_SLOW_LOOKUP_HOST hangs for 8 s and then fails, as with a resolver
// that does not answer. When it starts it creates the file named in
// ZUBRIK_SLOW_LOOKUP_MARK, so the test knows the lookup is under way. Every
// other lookup goes to the C library.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    const char* slowHost = std::getenv("ZUBRIK_SLOW_LOOKUP_HOST");
    if (node != nullptr && slowHost != nullptr && std::strcmp(node, slowHost) == 0) {
        if (const char* mark = std::getenv("ZUBRIK_SLOW_LOOKUP_MARK")) {
            const int fd = ::open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        ::sleep(8);
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real != nullptr ? real(node, service, hints, result) : EAI_SYSTEM;
}
