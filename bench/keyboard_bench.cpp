// The keyboard's host costs, printed beside their goals:
// - one frame of every animation effect over the 170 keys (and the per-key effects laid over
//   them), with its heap allocations, next to the existing 170-LED per-LED pass of the same run;
// - the exchanges and the host processor time of one full key table write (126 keys) against
//   the simulated keyboard.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "devices/keyboard_device.h"
#include "devices/led_effects.h"
#include "sim/simulator.h"
#include "transport/hid_interface.h"

namespace {
// Counts every call of the replaced global operator new in the process; Measure reads it before
// and after its timed loop, and the difference divided by kFrames gives allocations per frame.
uint64_t g_allocations = 0;
}  // namespace

// Replaces the global allocation function so that each allocation made through new is counted. A
// zero-byte request is raised to one byte, so a null result from malloc always means failure and
// ends in bad_alloc.
void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Releases with free to match the malloc in the replaced operator new.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form also frees here, so sized deallocations pair with the counting new.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace zepho7;
using namespace zepho7::devices;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 20000;

// Adds user and system time of the calling thread in milliseconds. For example, 1 s and 500000 us
// give 1000 + 500 = 1500 ms.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);  // this thread: the simulator runs on its own
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Nanoseconds per call of `draw`, and allocations per call.
template <typename Draw>
std::pair<double, double> Measure(Draw&& draw) {
    // One hundred untimed warm-up calls keep the costs of the first calls out of both the time and
    // the allocation count.
    for (int i = 0; i < 100; ++i)
        draw(i);
    const uint64_t before = g_allocations;
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i)
        draw(i);
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFrames;
    // The allocation figure is an average per frame: 40000 new calls over 20000 frames print as
    // 2.0.
    return {ns, static_cast<double>(g_allocations - before) / kFrames};
}

void Generators() {
    LightEngine engine;
    engine.SetLedCount(kKeyboardKeys);
    KeyboardAnimation animation(engine, 1);
    // The per-key effects cycle through modes 0 to 4 along the keys, so key 7 gets mode 7 % 5 = 2.
    std::vector<storage::LedEffect> per_key(kKeyboardKeys);
    for (size_t i = 0; i < per_key.size(); ++i) {
        per_key[i].mode = static_cast<uint8_t>(i % 5);
        per_key[i].brightness = 4;
        per_key[i].speed = 2;
        per_key[i].multi_color = 1;
        per_key[i].present = 1;
    }
    LedEffectPasses passes;
    // The per-LED passes are timed first, because their time is the divisor of every effect's
    // printed ratio.
    const auto [pass_ns, pass_allocs] =
        Measure([&](int i) { passes.RunAll(per_key, engine, static_cast<uint32_t>(i), false); });
    std::printf("%-34s %9.0f ns  %4.1f allocs   (the reference)\n", "per-LED passes, 170 LEDs",
                pass_ns, pass_allocs);
    std::vector<int32_t> levels(kSpectrumBands, 900);
    const int32_t peak[6] = {255, 80, 0, 0, 0, 0};
    animation.OnAudioPeak(peak);
    double worst = 0;
    for (int effect = 1; effect <= kKeyboardLastEffect; ++effect) {
        if (effect == 19)
            continue;  // plays the custom light steps, as effect 0 does: no generator
        // The music effect is measured once for each sub-mode; every other effect runs a single
        // pass.
        for (int sub_mode = 0; sub_mode < (effect == kKeyboardMusic ? kMusicSubModes : 1);
             ++sub_mode) {
            AnimationRecord record;
            record.effect = {static_cast<uint8_t>(effect), 4, 4, 1, 1, 200, 100, 50};
            animation.SetRecord(record);
            storage::AudioLightRecord audio;
            audio.audio_mode = static_cast<uint8_t>(sub_mode);
            audio.seven_color = 1;
            animation.SetAudioLight(audio);
            animation.SetUpEffect(effect);
            // Every seventh frame sends a key event. Multiples of 14 press and the other multiples
            // of 7 release: frame 7 releases key 7, and frame 14 presses key 14. Key indices wrap
            // at kKeyboardKeys.
            const auto [ns, allocs] = Measure([&](int i) {
                if (effect == kKeyboardMusic)
                    animation.OnAudioLevels(levels);
                if (i % 7 == 0)
                    animation.OnKeyEvent(i % kKeyboardKeys, i % 14 == 0 ? kKeyPress : kKeyRelease);
                animation.DrawFrame(effect, static_cast<uint32_t>(i));
            });
            worst = std::max(worst, ns);
            const std::string name =
                "effect " + std::to_string(effect) +
                (effect == kKeyboardMusic ? " sub-mode " + std::to_string(sub_mode)
                                          : std::string());
            // A line is marked MISSED when the frame exceeds 2000 ns or allocates at all.
            std::printf(
                "%-34s %9.0f ns  %4.1f allocs   ratio %4.2f   goal <= 2000 ns, 0 allocs%s\n",
                name.c_str(), ns, allocs, ns / pass_ns,
                ns <= 2000 && allocs == 0 ? "" : "   MISSED");
        }
    }
    std::printf("slowest generator: %.0f ns per frame (goal <= 2000 ns)\n\n", worst);
}

std::string FindPath(uint16_t product, int collection) {
    hid::HidInterface lister;
    if (!lister.Enumerate())
        return {};
    // Returns the first enumerated path whose pid_, &mi_ and &col hex fields all match. It returns
    // an empty string when enumeration fails or no path matches.
    while (const char* path = lister.NextPath()) {
        const std::string p = path;
        if (hid::ParseHexAfter(p, "pid_") == product && hid::ParseHexAfter(p, "&mi_") == 1 &&
            hid::ParseHexAfter(p, "&col") == static_cast<uint32_t>(collection)) {
            return p;
        }
    }
    return {};
}

// Exchanges and this thread's processor time of one full key table write, by `link`.
void KeyTableWrite(sim::Link link) {
    const bool receiver = link == sim::Link::Receiver;
    const char* name = receiver ? "receiver" : "cable";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the new directory. When creation
    // fails, this link is skipped without any output.
    char pattern[] = "/tmp/zepho7-kbd-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return;
    const std::string dir = pattern;
    ::setenv("ZEPHO7_SIM_DIR", dir.c_str(), 1);
    {
        sim::Simulator simulator(dir);
        if (!simulator.Ready() || !simulator.Plug(sim::Model::Keyboard, link)) {
            std::printf("key table write, %s: the simulator could not start\n", name);
            return;
        }
        CNerioKeyboardDevice keyboard(
            storage::DataFolders(std::string(ZEPHO7_SOURCE_DIR) + "/DefaultData", dir + "-user"));
        DeviceSetup setup = DeviceSetup::ForType(1);
        setup.page_layout.clear();
        keyboard.Setup(setup);
        const uint16_t product = receiver ? kKeyboardReceiverProductId : kKeyboardProductId;
        if (!keyboard.Transceiver().OpenLink(receiver ? LinkMode::kReceiver : LinkMode::kCable,
                                             FindPath(product, 4)) ||
            keyboard.ReadFromDevice() != kResultOk) {
            std::printf("key table write, %s: the simulated keyboard could not be read\n", name);
            return;
        }
        constexpr int kWrites = 50;
        // Counters are reset after the initial read, so only the requests of the timed writes are
        // counted.
        simulator.Device(sim::Model::Keyboard).ResetCounters();
        const double cpu_before = CpuMs();
        int failures = 0;
        for (int i = 0; i < kWrites; ++i)
            failures += keyboard.WriteCurrentKeyAssignments(0) == kResultOk ? 0 : 1;
        // Both figures are per write. For example, 500 requests over 50 writes print as 10.0
        // exchanges.
        const double cpu = (CpuMs() - cpu_before) / kWrites;
        const double exchanges =
            static_cast<double>(simulator.Device(sim::Model::Keyboard).Counters().requests) /
            kWrites;
        std::printf(
            "full key table write, n = %d, %-8s %5.1f exchanges (goal exactly %d), "
            "host CPU %.3f ms (goal <= 0.5 ms)%s\n",
            keyboard.KeyPositions(), name, exchanges, receiver ? 20 : 10, cpu,
            failures == 0 ? "" : "  FAILED WRITES");
    }
    // The error_code overloads keep a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::remove_all(dir + "-user", ignored);
}

}  // namespace

// Runs the generator figures, then the cable key table write, then the receiver one. Results are
// only printed, and the exit status is 0 even when a goal is missed.
int main() {
    Generators();
    KeyTableWrite(sim::Link::Cable);
    KeyTableWrite(sim::Link::Receiver);
    return 0;
}
