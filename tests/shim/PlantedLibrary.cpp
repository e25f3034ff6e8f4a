// A plain shared library that marks its loading: planted in the program's
// folder as libcurl.so.4 or as the skin module (whose two entries it has).

#include "PlantedMark.h"

namespace {
__attribute__((constructor)) void loaded() {
    zubrik::test::leaveMark(reinterpret_cast<const void*>(&loaded));
}
} // namespace

extern "C" __attribute__((visibility("default"))) int SkinH_Attach() {
    return 0;
}
extern "C" __attribute__((visibility("default"))) int SkinH_AttachEx(const char*, const char*) {
    return 0;
}
