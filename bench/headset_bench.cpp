// The headset's audio costs, printed beside their goals. Needs a sound server with the
// headset's devices (scripts/bench-headset.sh starts a private one); the headset is the
// in-process simulator's, without reply delay.
// - one microphone level write with its read-back through the audio library's entry points,
//   against the same two libpulse calls made directly in the same run (median of each, and
//   their ratio); beside it the headset object's whole setter, which also saves the profile;
// - the host processor time of one chip property write (this thread's; the simulator runs on
//   its own), and of the whole setter;
// - the whole audio start-up of a headset object (library already loaded by the process).
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/headset_device.h"
#include "sim/simulator.h"
#include "transport/hid_interface.h"

namespace {

using namespace zepho7;
using namespace zepho7::devices;
using Clock = std::chrono::steady_clock;

// The number of timed iterations in each of the two measuring loops.
constexpr int kRounds = 300;

// Counts only the calling thread's user plus system time, in microseconds, so work on the
// simulator's own threads is left out.
double CpuUs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Takes a copy so the caller's order is kept. For an even count it picks the upper of the two
// middle values, and v must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same two calls the library makes for a level write with read-back, straight on libpulse.
class BarePulse {
  public:
    // Connects without autospawning a server and turns the loop until the context is ready or has
    // failed; Ready() tells which happened.
    BarePulse() : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "bench");
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_mainloop_iterate(loop_, 1, nullptr);
        }
    }
    ~BarePulse() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    bool Ready() { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
    // Turns the loop until the operation stops running, then drops its reference, so each call
    // returns only after the server has answered.
    void Wait(pa_operation* op) {
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop_, 1, nullptr);
        pa_operation_unref(op);
    }
    void SetAndRead(const char* source, int percent) {
        pa_cvolume v;
        // Both channels are set to percent of PA_VOLUME_NORM; for example, 50 gives half of
        // PA_VOLUME_NORM.
        pa_cvolume_set(&v, 2, static_cast<pa_volume_t>(percent * PA_VOLUME_NORM / 100));
        Wait(pa_context_set_source_volume_by_name(context_, source, &v, nullptr, nullptr));
        // The callback discards the source info; only the round trip is being timed.
        Wait(pa_context_get_source_info_by_name(
            context_, source, [](pa_context*, const pa_source_info*, int, void*) {}, nullptr));
    }

  private:
    pa_mainloop* loop_;
    pa_context* context_;
};

}  // namespace

int main() {
    // mkdtemp replaces the XXXXXX in the array itself, so pattern then holds the created folder's
    // name.
    char pattern[] = "/tmp/zepho7-headset-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path dir = pattern;
    ::setenv("ZEPHO7_SIM_DIR", (dir / "sim").c_str(), 1);
    sim::Simulator simulator((dir / "sim").string());
    if (!simulator.Ready() || !simulator.Plug(sim::Model::Headset))
        return 1;
    std::string path;
    {
        // Of the enumerated paths with that product id, the last one wins; path stays empty if
        // none matches.
        hid::HidInterface lister;
        static_cast<void>(lister.Enumerate());
        while (const char* p = lister.NextPath()) {
            if (hid::ParseHexAfter(p, "pid_") == 0x1630)
                path = p;
        }
    }
    // Default data comes from the source tree, and user data goes under the temporary folder, so
    // profile saves land there.
    const storage::DataFolders folders{std::filesystem::path(ZEPHO7_SOURCE_DIR) / "DefaultData",
                                       dir / "user"};
    // Each call returns a fresh headset connected by cable, with its state read and the library
    // path set, but with audio not started yet.
    const auto make = [&] {
        auto headset = std::make_unique<CNerioHS6533Device>(folders);
        DeviceSetup setup = DeviceSetup::ForType(3);
        setup.identity.info = kInterfaceSlots[10];
        headset->Setup(setup);
        static_cast<void>(headset->Transceiver().OpenLink(LinkMode::kCable, path));
        static_cast<void>(headset->ReadFromDevice());
        headset->SetAudioLibraryPath(ZEPHO7_OSCONF_LIBRARY);
        return headset;
    };

    // The start-up, each on a fresh headset object.
    std::vector<double> startup;
    for (int i = 0; i < 20; ++i) {
        auto headset = make();
        const auto start = Clock::now();
        headset->StartAudio();
        startup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Only the first start-up is checked for a ready audio object with a microphone input;
        // later rounds are timed only.
        if (i == 0 && (!headset->Audio().Ready() || !headset->Audio().State().has_input)) {
            std::fprintf(stderr, "headset_bench: no headset microphone in the sound server\n");
            return 1;
        }
    }
    auto headset = make();
    headset->StartAudio();
    HeadsetAudio& audio = headset->Audio();

    BarePulse bare;
    if (!bare.Ready()) {
        std::fprintf(stderr, "headset_bench: no sound server\n");
        return 1;
    }
    // The library's own entry points (the process has it loaded already).
    void* library = ::dlopen(ZEPHO7_OSCONF_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    auto count = reinterpret_cast<OsConfGetDeviceCountFn>(::dlsym(library, "GetDeviceCount"));
    auto by_id = reinterpret_cast<OsConfGetDeviceByIdFn>(::dlsym(library, "GetDeviceById"));
    auto control = reinterpret_cast<OsConfPropertyControlFn>(::dlsym(library, "PropertyControl"));
    OsConfEndpoint input{};
    int32_t n = 0;
    static_cast<void>(count(kOsConfInputList, &n));
    // The loop keeps the last input endpoint whose kind is 2.
    for (int32_t i = 0; i < n; ++i) {
        OsConfEndpoint e{};
        if (by_id(kOsConfInputList, i, &e) == 0 && e.kind == 2)
            input = e;
    }
    std::vector<uint8_t> buffer(kOsConfBufferSize);
    // Both helpers write the value into the one shared buffer before each call, so only one call
    // may use it at a time.
    const auto write_float = [&](const wchar_t* name, float v, int32_t* index) {
        std::memcpy(buffer.data(), &v, sizeof v);
        return control(input, name, buffer.data(), index, 1);
    };
    const auto write_int = [&](const wchar_t* name, int32_t v) {
        std::memcpy(buffer.data(), &v, sizeof v);
        return control(input, name, buffer.data(), nullptr, 1);
    };

    std::vector<double> library_calls;
    std::vector<double> setter;
    std::vector<double> direct;
    for (int i = 0; i < kRounds; ++i) {
        // The level cycles through 20..79, so consecutive writes change the value.
        const int level = 20 + i % 60;
        int32_t all = -1;
        auto start = Clock::now();
        // The timed span covers the scalar write followed by the read-back on the same endpoint
        // and index.
        if (write_float(L"VolumeScalarControl", static_cast<float>(level) / 100.0F, &all) != 0 ||
            control(input, L"VolumeControl", buffer.data(), &all, 0) != 0) {
            std::fprintf(stderr, "headset_bench: the level write failed\n");
            return 1;
        }
        library_calls.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        // The bare client sets the same level on the headset_mic source, giving the comparison
        // within the same run.
        bare.SetAndRead("headset_mic", level);
        direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        static_cast<void>(audio.SetMicrophoneLevel(level));
        setter.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    std::vector<double> chip_cpu;
    std::vector<double> chip_wall;
    std::vector<double> chip_setter_cpu;
    for (int i = 0; i < kRounds; ++i) {
        // Thread CPU time and wall time are both taken around exactly one write.
        double cpu = CpuUs();
        const auto start = Clock::now();
        // The raw write cycles through 0..3, while the setter below is given 1..4.
        if (write_int(L"MagicVoice_Selection", i % 4) != 0) {
            std::fprintf(stderr, "headset_bench: the chip write failed\n");
            return 1;
        }
        chip_wall.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        chip_cpu.push_back((CpuUs() - cpu) / 1e3);
        cpu = CpuUs();
        static_cast<void>(audio.SetVoiceSelection(1 + i % 4));
        chip_setter_cpu.push_back((CpuUs() - cpu) / 1e3);
    }

    const double lib = Median(library_calls);
    const double raw = Median(direct);
    // The ratio divides the library median by the bare libpulse median, so a value above 1 means
    // the library path is slower.
    std::printf("level write + read-back, library:  %7.3f ms median  (goal <= 1 ms)\n", lib);
    std::printf("the same two calls, bare libpulse: %7.3f ms median  (ratio %.2f, goal <= 1.5)\n",
                raw, lib / raw);
    std::printf("  the headset's setter (profile saved too): %.3f ms median\n", Median(setter));
    std::printf(
        "chip property write, host CPU:     %7.3f ms median  (goal <= 0.3 ms; wall %.3f ms)\n",
        Median(chip_cpu), Median(chip_wall));
    std::printf("  the headset's setter (profile saved too): %.3f ms host CPU median\n",
                Median(chip_setter_cpu));
    std::printf("whole audio start-up:              %7.3f ms median  (goal <= 40 ms)\n",
                Median(startup));
    // The headset is destroyed before its folders are deleted.
    headset.reset();
    std::error_code ignored;
    // The error_code form lets a failed removal pass without throwing.
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
