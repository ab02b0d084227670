// Broken audio libraries for the headset's start-up: one whose "ConfLibInit" fails
// (FAKE_INIT_FAILS) and one without "PropertyControl". Any call the program must not make
// after that ends the test run.
#include <cstdint>
#include <cstdlib>

#include "devices/audio_sdk/osconf_api.h"

extern "C" {

[[gnu::visibility("default")]] int ConfLibInit() {
#ifdef FAKE_INIT_FAILS
    return 7;
#else
    std::abort();
#endif
}
[[gnu::visibility("default")]] int CreateDeviceList() {
    std::abort();
}
[[gnu::visibility("default")]] int GetDeviceCount(int, int32_t*) {
    std::abort();
}
[[gnu::visibility("default")]] int GetDeviceById(int, int, OsConfEndpoint*) {
    std::abort();
}
#ifdef FAKE_INIT_FAILS
[[gnu::visibility("default")]] int PropertyControl(OsConfEndpoint, const wchar_t*, void*, void*,
                                                   int) {
    std::abort();
}
#endif
}
