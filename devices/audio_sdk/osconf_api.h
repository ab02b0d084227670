// The entry points of the headset's audio configuration library (libosconf.so, loaded with
// dlopen from SDK/ beside the program), as the program calls them and the library defines
// them. Names are wide texts (wchar_t, 32 bits on Linux on both sides); values travel in a
// 1024-byte buffer: reads return wide decimal text, writes take a 32-bit integer or, for the
// scalar levels, a 32-bit float in its first four bytes. docs/headset.md has the properties.
#pragma once

#include <cstdint>

extern "C" {

// One sound endpoint as the library lists it, passed by value to every property call.
struct OsConfEndpoint {
    int32_t handle;  // the library's own
    int32_t kind;    // list 0: 1 the headset's output, 4 another; list 1: 2 the headset's
                     // microphone, 3 another
    int32_t word;    // the endpoint's position in its list
    int32_t flag;    // list 0: 1 for the headset's output
};
static_assert(sizeof(OsConfEndpoint) == 16);

inline constexpr int kOsConfBufferSize = 1024;
inline constexpr int kOsConfOutputList = 0;
inline constexpr int kOsConfInputList = 1;

using OsConfLibInitFn = int (*)();
using OsConfCreateDeviceListFn = int (*)();
using OsConfGetDeviceCountFn = int (*)(int list, int32_t* count);
using OsConfGetDeviceByIdFn = int (*)(int list, int index, OsConfEndpoint* endpoint);
// 0 on success. `index` points to one int32 (or to the surround's three), or is null; `write`
// is 0 to read, 1 to write.
using OsConfPropertyControlFn = int (*)(OsConfEndpoint endpoint, const wchar_t* name, void* buffer,
                                        void* index, int write);
}
