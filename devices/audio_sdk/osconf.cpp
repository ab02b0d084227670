// libosconf.so: the headset's audio configuration library (docs/headset.md). The sound side
// goes to the desktop's sound server, the chip side to the headset's HID interface. Calls come
// from one thread at a time (the program makes them all on the headset's device worker); each
// returns within kCallBound or fails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devices/audio_sdk/chip_side.h"
#include "devices/audio_sdk/osconf_api.h"
#include "devices/audio_sdk/pulse_side.h"

namespace zepho7::osconf {
namespace {

constexpr auto kCallBound = std::chrono::milliseconds(450);
constexpr int kHeadsetOutputKind = 1;
constexpr int kOtherOutputKind = 4;
constexpr int kHeadsetInputKind = 2;
constexpr int kOtherInputKind = 3;
// Field 0 of the feature reply: the chip answers (voice changer, equaliser), the sound server
// has the endpoint.
constexpr int32_t kFeatureVoice = 0x20000;
constexpr int32_t kFeatureEqualiser = 0x10000;
constexpr int32_t kFeatureVolume = 0x1;
constexpr size_t kFeatureFields = 7;

struct Library {
    std::mutex mutex;  // a second thread waits rather than corrupting the loop
    PulseSide pulse;
    ChipSide chip;
};

std::unique_ptr<Library>& Instance() {
    static std::unique_ptr<Library> instance;
    return instance;
}

void PutText(void* buffer, std::string_view text) {
    auto* out = static_cast<wchar_t*>(buffer);
    const size_t room = kOsConfBufferSize / sizeof(wchar_t) - 1;
    const size_t n = std::min(text.size(), room);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<wchar_t>(text[i]);
    out[n] = L'\0';
}

std::string Scalar(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

int32_t IntIn(const void* buffer) {
    int32_t v = 0;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

float FloatIn(const void* buffer) {
    float v = 0;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

// The sound server's endpoint a descriptor names, or null.
const PulseEndpoint* EndpointOf(Library& lib, const OsConfEndpoint& e) {
    const bool output = e.kind == kHeadsetOutputKind || e.kind == kOtherOutputKind;
    const auto& list = output ? lib.pulse.Sinks() : lib.pulse.Sources();
    if (e.word < 0 || static_cast<size_t>(e.word) >= list.size())
        return nullptr;
    const PulseEndpoint& p = list[static_cast<size_t>(e.word)];
    return static_cast<int32_t>(p.index) == e.handle ? &p : nullptr;
}

int Fail() {
    return -1;
}

int Control(Library& lib, const OsConfEndpoint& e, std::wstring_view name, void* buffer,
            bool write) {
    const auto deadline = Clock::now() + kCallBound;
    const PulseEndpoint* endpoint = EndpointOf(lib, e);
    if (endpoint == nullptr)
        return Fail();
    const bool headset = endpoint->headset;
    if (name == L"GetSupportFeature") {
        if (write)
            return Fail();
        int32_t field0 = kFeatureVolume;
        int32_t probe = 0;
        if (headset && lib.chip.Read(kSlotEqEnable, probe))
            field0 |= e.kind == kHeadsetInputKind ? kFeatureVoice : kFeatureEqualiser;
        std::string text = std::to_string(field0);
        for (size_t i = 1; i < kFeatureFields; ++i)
            text += ",0";
        PutText(buffer, text);
        return 0;
    }
    if (const std::optional<int> slot = ChipSlotOf(name)) {
        // The chip's properties belong to the headset's endpoints only.
        if (!headset)
            return Fail();
        if (write)
            return lib.chip.Write(*slot, IntIn(buffer)) ? 0 : Fail();
        int32_t value = 0;
        if (!lib.chip.Read(*slot, value))
            return Fail();
        PutText(buffer, std::to_string(value));
        return 0;
    }
    if (e.kind != kHeadsetInputKind && e.kind != kOtherInputKind)
        return Fail();
    // The microphone.
    if (name == L"GetMaxVol" || name == L"GetMinVol" || name == L"GetVolStep") {
        if (write)
            return Fail();
        PutText(buffer, name == L"GetMaxVol"   ? DecibelText(1.0)
                        : name == L"GetMinVol" ? DecibelText(0.0)
                                               : std::string("1.00"));
        return 0;
    }
    if (name == L"VolumeControl" || name == L"VolumeScalarControl" || name == L"MuteControl") {
        if (write) {
            if (name == L"VolumeControl")
                return Fail();  // set through the scalar level
            const bool ok = name == L"MuteControl"
                                ? lib.pulse.SetSourceMute(*endpoint, IntIn(buffer) != 0, deadline)
                                : lib.pulse.SetSourceVolume(*endpoint, FloatIn(buffer), deadline);
            return ok ? 0 : Fail();
        }
        const std::optional<StreamLevel> level = lib.pulse.SourceLevel(*endpoint, deadline);
        if (!level)
            return Fail();
        PutText(buffer, name == L"VolumeControl"         ? DecibelText(level->scalar)
                        : name == L"VolumeScalarControl" ? Scalar(level->scalar)
                                                         : std::string(level->muted ? "1" : "0"));
        return 0;
    }
    // The monitor: only the headset's microphone into the headset's output.
    if (!headset || lib.pulse.HeadsetSink() == nullptr)
        return Fail();
    if (name == L"GetAAMaxVol" || name == L"GetAAMinVol" || name == L"GetAAVolStep") {
        if (write)
            return Fail();
        PutText(buffer, name == L"GetAAMaxVol"   ? DecibelText(1.0)
                        : name == L"GetAAMinVol" ? DecibelText(0.0)
                                                 : std::string("1.00"));
        return 0;
    }
    if (name == L"AAVolumeControl" || name == L"AAVolumeScalarControl" ||
        name == L"AAMuteControl") {
        if (write) {
            if (name == L"AAVolumeControl")
                return Fail();
            const bool ok = name == L"AAMuteControl"
                                ? lib.pulse.SetMonitorMute(*endpoint, IntIn(buffer) != 0, deadline)
                                : lib.pulse.SetMonitorVolume(*endpoint, FloatIn(buffer), deadline);
            return ok ? 0 : Fail();
        }
        const std::optional<StreamLevel> level = lib.pulse.MonitorLevel(*endpoint, deadline);
        if (!level)
            return Fail();
        // Before the monitor exists it is off, and its level is the program's to keep.
        if (!level->exists && name != L"AAMuteControl")
            return Fail();
        PutText(buffer, name == L"AAVolumeControl"         ? DecibelText(level->scalar)
                        : name == L"AAVolumeScalarControl" ? Scalar(level->scalar)
                                                           : std::string(level->muted ? "1" : "0"));
        return 0;
    }
    return Fail();
}

}  // namespace
}  // namespace zepho7::osconf

using zepho7::osconf::Instance;
using zepho7::osconf::Library;

extern "C" {

[[gnu::visibility("default")]] int ConfLibInit() {
    // A new start: connections from before (a headset since unplugged) are not kept.
    auto& lib = Instance();
    lib = std::make_unique<Library>();
    return lib->pulse.Ready() ? 0 : 1;
}

[[gnu::visibility("default")]] int CreateDeviceList() {
    auto& lib = Instance();
    if (!lib)
        return -1;
    std::lock_guard lock(lib->mutex);
    return lib->pulse.Refresh(zepho7::osconf::Clock::now() + zepho7::osconf::kCallBound) ? 0 : -1;
}

[[gnu::visibility("default")]] int GetDeviceCount(int list, int32_t* count) {
    auto& lib = Instance();
    if (!lib || count == nullptr || (list != kOsConfOutputList && list != kOsConfInputList))
        return -1;
    std::lock_guard lock(lib->mutex);
    const auto& endpoints = list == kOsConfOutputList ? lib->pulse.Sinks() : lib->pulse.Sources();
    *count = static_cast<int32_t>(endpoints.size());
    return 0;
}

[[gnu::visibility("default")]] int GetDeviceById(int list, int index, OsConfEndpoint* endpoint) {
    auto& lib = Instance();
    if (!lib || endpoint == nullptr || (list != kOsConfOutputList && list != kOsConfInputList))
        return -1;
    std::lock_guard lock(lib->mutex);
    const auto& endpoints = list == kOsConfOutputList ? lib->pulse.Sinks() : lib->pulse.Sources();
    if (index < 0 || static_cast<size_t>(index) >= endpoints.size())
        return -1;
    const auto& p = endpoints[static_cast<size_t>(index)];
    using namespace zepho7::osconf;
    endpoint->handle = static_cast<int32_t>(p.index);
    endpoint->word = index;
    if (list == kOsConfOutputList) {
        endpoint->kind = p.headset ? kHeadsetOutputKind : kOtherOutputKind;
        endpoint->flag = p.headset ? 1 : 0;
    } else {
        endpoint->kind = p.headset ? kHeadsetInputKind : kOtherInputKind;
        endpoint->flag = 0;
    }
    return 0;
}

[[gnu::visibility("default")]] int PropertyControl(OsConfEndpoint endpoint, const wchar_t* name,
                                                   void* buffer, void* /*index*/, int write) {
    auto& lib = Instance();
    if (!lib || name == nullptr || buffer == nullptr)
        return -1;
    std::lock_guard lock(lib->mutex);
    return zepho7::osconf::Control(*lib, endpoint, name, buffer, write != 0);
}

// Not one of the entry points the program relies on: frees the library's connections before
// dlclose (a program that never calls it leaves them to the process's end).
[[gnu::visibility("default")]] void ConfLibExit() {
    Instance().reset();
}
}
