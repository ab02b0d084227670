/*
 * Implements the shared lighting engine: the settings and the LED colours sit in relaxed atomics,
 * so a frame builder can read them while the light thread calls the Step functions. Each step
 * reads the settings once, advances the counters in counters_ and fills LEDs 0 up to the current
 * count. A colour is packed into four bytes, with the level in the top byte. Flash effects time
 * themselves from the caller's millisecond clock, while breathing and spectrum advance their phase
 * once per call.
 */
#include "devices/light_engine.h"

#include <algorithm>
#include <bit>

namespace zepho7::devices {

// Every slot is cleared, not only the first count, so a later, larger count starts from black
// instead of old colours.
void LightEngine::SetLedCount(int count) {
    led_count_.store(std::clamp(count, 0, kMaxLeds), std::memory_order_relaxed);
    for (auto& led : leds_)
        led.store(0, std::memory_order_relaxed);
}

void LightEngine::SetSettings(const EffectSettings& s) {
    // Packing the settings into one 64-bit word lets a whole change land in a single store, so a
    // reader never sees half of an update; bit_cast needs EffectSettings to be exactly 8 bytes.
    settings_.store(std::bit_cast<uint64_t>(s), std::memory_order_relaxed);
}

EffectSettings LightEngine::Settings() const {
    return std::bit_cast<EffectSettings>(settings_.load(std::memory_order_relaxed));
}

LedColour LightEngine::Led(int index) const {
    if (index < 0 || index >= LedCount())
        return {};
    return LedColour::Unpack(leds_[static_cast<size_t>(index)].load(std::memory_order_relaxed));
}

void LightEngine::SetLed(int index, LedColour colour) {
    if (index < 0 || index >= LedCount())
        return;
    leds_[static_cast<size_t>(index)].store(colour.Pack(), std::memory_order_relaxed);
}

void LightEngine::FillAll(LedColour colour) {
    const uint32_t packed = colour.Pack();
    const int count = LedCount();
    for (int i = 0; i < count; ++i)
        leds_[static_cast<size_t>(i)].store(packed, std::memory_order_relaxed);
}

namespace {
Rgb Fixed(const EffectSettings& s) {
    return {s.red, s.green, s.blue};
}
uint8_t Bright(const EffectSettings& s) {
    return kBrightness[Index5(s.brightness)];
}
}  // namespace

void LightEngine::StepStatic() {
    const EffectSettings s = Settings();
    FillAll(LedColour::Of(Fixed(s), Bright(s)));
}

void LightEngine::StepBreathing() {
    const EffectSettings s = Settings();
    EffectCounters& c = counters_;
    c.phase = Step(s.direction, 128, c.phase, 1);
    // Each return of the phase to 0 moves to the next wheel colour: 0, 16, …, 192, then 208 is
    // over 192 and wraps to 0, giving thirteen colours.
    if (c.phase == 0) {
        c.colour_index = static_cast<uint8_t>(c.colour_index + 16);
        if (c.colour_index > 192)
            c.colour_index = 0;
    }
    const Rgb colour = s.multi_color != 0 ? kColourWheel[c.colour_index] : Fixed(s);
    // The mask keeps the curve index in 0..127; the curve value then scales the brightness through
    // Scale.
    FillAll(LedColour::Of(colour, Scale(Bright(s), kBreathingCurve[c.phase & 127])));
}

void LightEngine::StepBreathingFourColours() {
    const EffectSettings s = Settings();
    EffectCounters& c = counters_;
    c.phase = Step(s.direction, 128, c.phase, 1);
    if (c.phase == 0) {
        c.colour_index = static_cast<uint8_t>(c.colour_index + 1);
        if (c.colour_index > 3)
            c.colour_index = 0;
    }
    FillAll(LedColour::Of(kBasicColours[c.colour_index & 3],
                          Scale(Bright(s), kBreathingCurve[c.phase & 127])));
}

void LightEngine::StepSpectrum() {
    const EffectSettings s = Settings();
    counters_.phase = Step(s.direction, 192, counters_.phase, 1);
    FillAll(LedColour::Of(kColourWheel[counters_.phase], Bright(s)));
}

void LightEngine::StepFlash(uint32_t now_ms) {
    const EffectSettings s = Settings();
    EffectCounters& c = counters_;
    // The unsigned subtraction still measures the interval correctly after now_ms wraps around.
    if (now_ms - c.last_flash_tick >= kFlashPeriod[Index5(s.speed)] * kFlashUnitMs) {
        c.flash_on = c.flash_on != 0 ? 0 : 1;
        c.last_flash_tick = now_ms;
        // Each toggle moves the multi-colour index by 16; 176 + 16 reaches 192 and resets, so the
        // indices run 0..176.
        c.phase = static_cast<uint8_t>(c.phase + 16);
        if (c.phase >= 192)
            c.phase = 0;
    }
    if (c.flash_on == 0) {
        FillAll({});
        return;
    }
    const Rgb colour = s.multi_color != 0 ? kColourWheel[c.phase] : Fixed(s);
    FillAll(LedColour::Of(colour, Bright(s)));
}

void LightEngine::StepFlashFourColours(uint32_t now_ms) {
    const EffectSettings s = Settings();
    EffectCounters& c = counters_;
    if (now_ms - c.last_flash_tick >= kFlashPeriod[Index5(s.speed)] * kFlashUnitMs) {
        c.flash_on = c.flash_on != 0 ? 0 : 1;
        c.last_flash_tick = now_ms;
        // The index cycles 0..3 over the four basic colours, one step per on/off toggle.
        c.phase = static_cast<uint8_t>(c.phase + 1);
        if (c.phase > 3)
            c.phase = 0;
    }
    if (c.flash_on == 0) {
        FillAll({});
        return;
    }
    FillAll(LedColour::Of(kBasicColours[c.phase & 3], Bright(s)));
}

void LightEngine::StepOff() {
    FillAll({});
}

uint8_t LightEngine::StepLevel(int led, int mode) {
    if (led < 0 || led >= kMaxLeds)
        return 0;
    const int v = counters_.levels[static_cast<size_t>(led)];
    int d = 0;
    // The decay depends on the current level. For example, with group wave a full 255 drops by 40
    // to 215, 175, 135 and 95, then by 30 to 65 and 35, by 15 to 20, by 8 to 12, and then by 1 per
    // step down to 0.
    if (mode == kMouseGroupWave) {
        d = v >= 128 ? 40 : v >= 64 ? 30 : v >= 32 ? 15 : v > 16 ? 8 : v > 0 ? 1 : 0;
    } else if (mode == kMouseAudio || mode == kKeyboardMusic) {
        d = v >= 144   ? 45
            : v >= 128 ? 40
            : v >= 112 ? 35
            : v >= 96  ? 30
            : v >= 80  ? 25
            : v >= 64  ? 20
            : v >= 32  ? 10
            : v > 16   ? 5
            : v > 0    ? 1
                       : 0;
    } else {
        d = v >= 128 ? 40 : v >= 64 ? 30 : v >= 32 ? 10 : v > 16 ? 8 : v > 0 ? 1 : 0;
    }
    // Clamping at 0 before narrowing makes a small level settle at 0 instead of wrapping.
    const auto next = static_cast<uint8_t>(std::max(v - d, 0));
    counters_.levels[static_cast<size_t>(led)] = next;
    return next;
}

void LightEngine::TriggerRipple() {
    // Only the first nine ripple entries are checked; each nonzero one sets the level of the LED
    // with the same index to 255, which StepLevel then decays.
    for (size_t p = 0; p < 9; ++p) {
        if (counters_.ripple[p] != 0)
            counters_.levels[p] = 255;
    }
}

void LightEngine::RotateRipple(int direction) {
    auto& r = counters_.ripple;
    if (direction != 0)
        std::rotate(r.rbegin(), r.rbegin() + 1, r.rend());  // up: the last comes to 0
    else
        std::rotate(r.begin(), r.begin() + 1, r.end());  // down: the first goes to 22
}

void LightEngine::ClearLightBuffers() {
    // The phase and colour counters are left alone, so a running effect keeps its place.
    counters_.levels.fill(0);
    counters_.ripple.fill(0);
}

}  // namespace zepho7::devices
