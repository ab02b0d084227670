/*
 * Runs the mouse's lighting effects on a shared LightEngine. Turn turns elapsed milliseconds into
 * 2-ms ticks and calls RunStep each time the current mode's threshold of ticks is reached;
 * sequence modes (kMouseFirstSequence and above) instead run RunSequence once per turn. Each step
 * reads the engine's settings and counters, moves a phase along the 192-entry colour wheel or a
 * brightness curve, and writes every LED with SetLed. Audio arrives through OnAudioLevels: the
 * band values are consumed by the bar, grid and chase steps, while the pulse effect gathers
 * loudness into grid marks that StepAudioPulse shifts across the LEDs. NextStepInMs lets the light
 * thread sleep until the next step is due.
 */
#include "devices/mouse_lighting.h"

#include <algorithm>

namespace zepho7::devices {

namespace {

// The brightness setting is turned into a table index by Index5 before the lookup, so every effect
// here scales levels through the same brightness table.
uint8_t Bright(const EffectSettings& s) {
    return kBrightness[Index5(s.brightness)];
}
Rgb Fixed(const EffectSettings& s) {
    return {s.red, s.green, s.blue};
}
Rgb Rgb3(uint8_t r, uint8_t g, uint8_t b) {
    return {r, g, b};
}

// Keeps wheel positions inside the 192-entry colour wheel for the non-negative sums the effects
// build, e.g. phase 190 + 1 + 7 × 3 = 212 gives 20.
uint8_t Wrap192(int v) {
    return static_cast<uint8_t>(v % 192);
}

}  // namespace

// A zero seed becomes 1, because a multiplicative congruential generator needs a non-zero state.
MouseLighting::MouseLighting(LightEngine& engine, uint32_t seed)
    : engine_(engine), random_(seed == 0 ? 1 : seed) {}

// Both variants give each LED a position 7 entries after the previous one, so the pattern moves
// across the LEDs one entry per step in the chosen direction.
void MouseLighting::StepGroupWave() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    if (s.multi_color != 0) {
        // Colour cycling walks the 192-entry wheel; with phase 10 the LEDs take entries 11, 18, 25
        // and 32.
        c.phase = Step(s.direction, 192, c.phase, 1);
        for (int g = 0; g < kMouseLeds; ++g)
            engine_.SetLed(g, LedColour::Of(kColourWheel[Wrap192(c.phase + 1 + 7 * g)], bright));
        return;
    }
    // Single colour walks the 96-entry short breathing curve instead, and that curve's level
    // scales the brightness of the fixed colour.
    c.phase = Step(s.direction, 96, c.phase, 1);
    for (int g = 0; g < kMouseLeds; ++g) {
        const uint8_t level = kShortBreathingCurve[static_cast<size_t>((c.phase + 1 + 7 * g) % 96)];
        engine_.SetLed(g, LedColour::Of(Fixed(s), Scale(bright, level)));
    }
}

namespace {
constexpr int kRippleLeadUp = 6;  // the LED whose level marks the ripple's lead going up
}  // namespace

void MouseLighting::StepRipple(int mode) {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    // Direction 0 steps the phase and rotates the ripple in reverse; any non-zero direction runs
    // it forwards.
    const int reverse = s.direction != 0 ? 0 : 1;
    c.phase = Step(reverse, 192, c.phase, 1);
    engine_.TriggerRipple();
    engine_.RotateRipple(reverse);
    // Read before the LEDs are stepped: while the lead LED for this direction is lit, colour
    // cycling keeps each LED's present colour and only its level changes.
    const bool lead_lit = (s.direction != 0 ? c.levels[kRippleLeadUp] : c.levels[0]) != 0;
    const uint8_t bright = Bright(s);
    for (int g = 0; g < kMouseLeds; ++g) {
        const uint8_t level = engine_.StepLevel(g, mode);
        Rgb colour = Fixed(s);
        if (s.multi_color != 0) {
            if (lead_lit) {
                const LedColour now = engine_.Led(g);
                colour = {now.red, now.green, now.blue};
            } else {
                // Each LED sits 12 wheel positions after the previous one.
                int position = c.phase + 12 * g;
                // The phase is below 192, so one subtraction is enough while 12 × g stays below
                // 192; phase 180 at LED 2 gives 204, which becomes 12.
                if (position >= 192)
                    position -= 192;
                colour = kColourWheel[static_cast<size_t>(position)];
            }
        }
        engine_.SetLed(g, LedColour::Of(colour, Scale(bright, level)));
    }
    // The upward lead lies past the mouse's LEDs: it fades as LED 0 does for the other
    // direction, or once lit it would hold every colour for good.
    static_assert(kRippleLeadUp >= kMouseLeds);
    static_cast<void>(engine_.StepLevel(kRippleLeadUp, mode));
}

// Each LED runs its own state: 1 rises by 15 per step up to 255 and turns into 2, 2 falls by 15
// down to 0 and turns into 0, and 0 holds its level. A trigger starts at 255 in state 1, so the
// first step goes straight to falling and the light is gone after 17 more steps.
void MouseLighting::StepReactive() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    for (int g = 0; g < kMouseLeds; ++g) {
        const auto i = static_cast<size_t>(g);
        int level = c.levels[i];
        if (c.reactive_states[i] == 1) {
            level = std::min(level + 15, 255);
            if (level == 255)
                c.reactive_states[i] = 2;
        } else if (c.reactive_states[i] == 2) {
            level = std::max(level - 15, 0);
            if (level == 0)
                c.reactive_states[i] = 0;
        }
        c.levels[i] = static_cast<uint8_t>(level);
        // With colour cycling each LED keeps the random wheel entry picked at its last trigger.
        const Rgb colour = s.multi_color != 0 ? kColourWheel[c.colour_indices[i] % 192] : Fixed(s);
        engine_.SetLed(g, LedColour::Of(colour, Scale(bright, static_cast<uint8_t>(level))));
    }
}

// Called on a key event; outside the reactive mode it changes nothing, so stray events leave other
// effects untouched.
void MouseLighting::TriggerReactive() {
    if (engine_.Settings().mode != kMouseReactive)
        return;
    EffectCounters& c = engine_.Counters();
    for (size_t i = 0; i < kMouseLeds; ++i) {
        c.reactive_states[i] = 1;
        c.levels[i] = 255;
        // Draws a wheel entry from 0 to 191 for each LED independently.
        c.colour_indices[i] = static_cast<uint8_t>(random_() % 192);
    }
}

// Maps each band from 0..2000 onto 600..0 (a band above 2000 counts 500), averages the nine
// results and scales the average to 0..k. Silence gives k (all bands 0: 5400 / 9 = 600, × 8 / 600
// = 8); bands of 1000 give 300 each and so 4 for k = 8. The bands are cleared while summed, so the
// next step sees only levels that arrived since.
int MouseLighting::Loudness(int k) {
    int64_t sum = 0;
    for (int32_t& b : bands_) {
        const int64_t x = static_cast<int64_t>(std::max(b, 0)) * 600 / 2000;
        sum += x > 600 ? 500 : 600 - x;
        b = 0;
    }
    return static_cast<int>(sum / kAudioBands * k / 600);
}

// Seven-colour mode takes the wheel entry at `position`; otherwise the audio record's fixed
// foreground colour is used.
void MouseLighting::ShowForeground(int led, uint8_t position, uint8_t level) {
    const Rgb colour = audio_.seven_color != 0
                           ? kColourWheel[position % 192]
                           : Rgb3(audio_.fg_red, audio_.fg_green, audio_.fg_blue);
    engine_.SetLed(led, LedColour::Of(colour, level));
}

void MouseLighting::ShowBackground(int led, uint8_t bright) {
    engine_.SetLed(led,
                   LedColour::Of(Rgb3(audio_.bk_red, audio_.bk_green, audio_.bk_blue), bright));
}

void MouseLighting::StepAudio() {
    // Any audio mode without a case here leaves the LEDs as they are.
    switch (audio_.audio_mode) {
        case kAudioBar:
            StepAudioBar();
            break;
        case kAudioGrid:
            StepAudioGrid();
            break;
        case kAudioChase:
            StepAudioChase();
            break;
        case kAudioPulse:
            StepAudioPulse();
            break;
        default:
            break;
    }
}

// The phase advances by the loudness value, and each of the seven rows takes a wheel entry 9
// positions after the row before it.
void MouseLighting::StepAudioBar() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    const int loudness = Loudness(8);
    c.phase = Step(s.direction, 192, c.phase, loudness);
    int position = c.phase;
    for (int row = 0; row < 7; ++row) {
        for (uint8_t led : kMouseGrid7x3[static_cast<size_t>(row)]) {
            // Grid entries at or above kMouseLeds name no mouse LED and are skipped, though the
            // row's colour still moves on.
            if (led >= kMouseLeds)
                continue;
            // Rows below 8 − loudness light at full level: loudness 4 lights rows 0 to 3, loudness
            // 8 lights none, loudness 0 lights all seven. The other rows fade through StepLevel
            // and keep their colour.
            if (row < 8 - loudness) {
                c.levels[led] = 255;
                engine_.SetLed(led, LedColour::Of(kColourWheel[static_cast<size_t>(position)],
                                                  Scale(bright, 255)));
            } else {
                const uint8_t level = engine_.StepLevel(led, 0);
                LedColour now = engine_.Led(led);
                now.level = Scale(bright, level);
                engine_.SetLed(led, now);
            }
        }
        position = (position + 9) % 192;
    }
}

// As the bar effect, but over the 5 × 5 grid with loudness 0..6, rows below 6 − loudness in the
// foreground and the rest in the background colour.
void MouseLighting::StepAudioGrid() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    const int loudness = Loudness(6);
    c.phase = Step(s.direction, 192, c.phase, loudness);
    int position = c.phase;
    for (int row = 0; row < 5; ++row) {
        for (uint8_t led : kMouseGrid5x5[static_cast<size_t>(row)]) {
            if (led < kMouseLeds) {
                if (row < 6 - loudness) {
                    c.levels[led] = 255;
                    ShowForeground(led, static_cast<uint8_t>(position), Scale(bright, 255));
                } else {
                    ShowBackground(led, bright);
                }
            }
            // The position moves on for every cell, skipped ones included, so a cell's colour
            // depends only on its place in the grid.
            position = (position + 9) % 192;
        }
    }
}

void MouseLighting::StepAudioChase() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    c.phase = Step(s.direction, 192, c.phase, 1);
    int position = c.phase;
    // The step counter lives in flash_on and the band pointer in colour_index.
    c.flash_on = static_cast<uint8_t>(c.flash_on + 1);
    // The band pointer moves one band every 10 steps in the chosen direction.
    if (c.flash_on >= 10) {
        c.flash_on = 0;
        c.colour_index = Step(s.direction, kAudioBands, c.colour_index, 1);
    }
    // The steps work on a copy and the stored bands are cleared, so the next step sees only levels
    // that arrive after this one.
    std::array<int32_t, kAudioBands> bands = bands_;
    bands_.fill(0);
    int pointer = c.colour_index % kAudioBands;
    // Two chain runs of 8 positions, each driven by the next band after the pointer.
    for (int r = 0; r < 2; ++r) {
        pointer = (pointer + 1) % kAudioBands;
        const int64_t b = std::max(bands[static_cast<size_t>(pointer)], 0);
        // A band of 0 gives (600 + 100) × 6 / 600 = 7, a band of 2000 gives 1; chain positions
        // above this value light at full level in the foreground colour.
        const int64_t loudness = (600 - b * 600 / 2000 + 100) * 6 / 600;
        for (int p = 0; p < 8; ++p) {
            position = (position + 7) % 192;
            const uint8_t led = kMouseChain[static_cast<size_t>(8 * r + p + 1)];
            const uint8_t before = kMouseChain[static_cast<size_t>(8 * r + p)];
            if (led >= kMouseLeds)
                continue;
            // The first three positions of a run always fade; later ones fade only once the LED
            // before them in the chain has dropped below 10 (or is no mouse LED), so the light
            // drains along the chain in order.
            if (p < 3 || before >= kMouseLeds || c.levels[before] < 10)
                engine_.StepLevel(led, kMouseAudio);
            if (p <= loudness) {
                const uint8_t level = c.levels[led];
                // Levels of 9 or less show the background colour instead of a dim foreground.
                if (level > 9)
                    ShowForeground(led, static_cast<uint8_t>(position), Scale(bright, level));
                else
                    ShowBackground(led, bright);
            } else {
                c.levels[led] = 255;
                ShowForeground(led, static_cast<uint8_t>(position), Scale(bright, 255));
            }
        }
    }
}

// Marks set by OnAudioLevels light their grid cell's LED at full level before every LED fades one
// step.
void MouseLighting::StepAudioPulse() {
    const EffectSettings s = engine_.Settings();
    EffectCounters& c = engine_.Counters();
    const uint8_t bright = Bright(s);
    for (int cell = 0; cell < kAudioGridCells; ++cell) {
        const uint8_t led =
            kMouseGrid7x3[static_cast<size_t>(cell / 3)][static_cast<size_t>(cell % 3)];
        if ((marks_ >> cell & 1U) != 0 && led < kMouseLeds)
            c.levels[led] = 255;
    }
    // Marks travel one cell towards the start of the grid, passing the mouse's LEDs in turn.
    marks_ >>= 1;
    for (int g = 0; g < kMouseLeds; ++g) {
        const auto i = static_cast<size_t>(g);
        const uint8_t level = engine_.StepLevel(g, kMouseAudio);
        // Each LED's wheel entry moves 16 positions per step, so a lit pulse changes colour as it
        // fades.
        c.colour_indices[i] = static_cast<uint8_t>((c.colour_indices[i] + 16) % 192);
        if (level > 9)
            ShowForeground(g, c.colour_indices[i], Scale(bright, level));
        else
            ShowBackground(g, bright);
    }
}

// The band values are stored every time, for whichever audio effect steps next; the rest only
// feeds the pulse effect.
void MouseLighting::OnAudioLevels(std::span<const int32_t> levels, int32_t /*amplitude*/) {
    for (size_t i = 0; i < bands_.size(); ++i)
        bands_[i] = i < levels.size() ? std::max(levels[i], 0) : 0;
    if (engine_.Settings().mode != kMouseAudio || audio_.audio_mode != kAudioPulse)
        return;
    int64_t sum = 0;
    for (int32_t b : bands_) {
        const int64_t x = static_cast<int64_t>(b) * 600 / 2000;
        sum += x > 600 ? 500 : 600 - x;
    }
    const int64_t average = sum / kAudioBands;
    // Adds 0 for silence (average 600) and more as the bands grow, e.g. 9 − 300 × 9 / 600 = 5 for
    // an average of 300; every 64 gathered starts two new marks.
    accumulator_ += static_cast<int>(9 - average * 9 / 600);
    if (accumulator_ >= 64) {
        accumulator_ = 0;
        marks_ |= 1U << 1;   // the cell of entry 7
        marks_ |= 1U << 19;  // the cell of entry 13
    }
}

void MouseLighting::ResetAudio() {
    bands_.fill(0);
    marks_ = 0;
    accumulator_ = 0;
}

// Only the step and its start time reset; the sequence's phase, tick and flash state carry on.
void MouseLighting::RestartSequence(uint32_t now_ms) {
    sequence_.step_index = 0;
    sequence_.step_start_ms = now_ms;
}

void MouseLighting::RunSequence(std::span<const storage::LightStep> steps, uint32_t now_ms,
                                uint8_t device_speed) {
    SequenceState& q = sequence_;
    // The step list can be shorter than at the last call, so a stale index starts the sequence
    // over.
    if (q.step_index >= steps.size())
        q.step_index = 0;
    if (steps.empty()) {
        engine_.StepOff();
        return;
    }
    // The sequence counts one tick per call, not per 2 ms; each mode waits for its threshold of
    // such ticks before it changes the LEDs.
    q.ticks = static_cast<uint8_t>(q.ticks + 1);
    const storage::LightStep& step = steps[q.step_index];
    const uint8_t bright = kBrightness[Index5(step.brightness)];
    const size_t speed = Index5(step.speed);
    const Rgb colour{step.red, step.green, step.blue};
    const auto advance = [&q](int limit) {
        q.phase = static_cast<uint8_t>(q.phase + 1 >= limit ? 0 : q.phase + 1);
    };
    switch (step.mode) {
        case 0:  // breathing
            // The phase walks the 128-entry breathing curve, and the breath restarts when it wraps
            // to 0.
            if (q.ticks >= kSequenceThresholds[speed]) {
                q.ticks = 0;
                advance(128);
                // With colour cycling the breath changes colour each time it starts again,
                // 16 wheel positions on, as the breathing effect does.
                if (step.multi_color != 0 && q.phase == 0) {
                    q.colour_index = static_cast<uint8_t>(q.colour_index + 16);
                    if (q.colour_index > 192)
                        q.colour_index = 0;
                }
                const Rgb c = step.multi_color != 0 ? kColourWheel[q.colour_index] : colour;
                engine_.FillAll(LedColour::Of(c, Scale(kBreathingCurve[q.phase], bright)));
            }
            break;
        case 1:  // static
            if (q.ticks >= kSequenceThresholds[speed]) {
                q.ticks = 0;
                // The phase only paces this step; the colour and level stay the same.
                advance(9);
                engine_.FillAll(LedColour::Of(colour, bright));
            }
            break;
        case 2: {  // flash
            // The phase moves every call here; the on/off toggle itself is timed in milliseconds
            // from the device's speed, not the step's.
            advance(128);
            if (q.ticks >= kSequenceThresholds[speed])
                q.ticks = 0;
            const uint32_t period = kFlashPeriod[Index5(device_speed)] * kFlashUnitMs;
            if (now_ms - q.last_flash_ms >= period) {
                q.flash_on = q.flash_on != 0 ? 0 : 1;
                q.last_flash_ms = now_ms;
                // Each time the flash turns over it picks a colour 14 wheel entries past the
                // phase.
                q.flash_position = static_cast<uint8_t>(q.phase + 14 >= 192 ? 0 : q.phase + 14);
            }
            if (q.flash_on == 0) {
                engine_.FillAll({});
            } else {
                const Rgb c = step.multi_color != 0 ? kColourWheel[q.flash_position] : colour;
                engine_.FillAll(LedColour::Of(c, bright));
            }
            break;
        }
        case 4:  // wave
            if (q.ticks >= kSequenceThresholds[speed]) {
                q.ticks = 0;
                advance(192);
                int start = 0;
                // Forwards the start follows the phase (phase 5 starts at 6); backwards it runs
                // down from 191 (phase 5 starts at 187, phase 0 at 191).
                if (step.direction == 0)
                    start = q.phase + 1 == 192 ? 0 : q.phase + 1;
                else
                    start = 192 - q.phase == 192 ? 191 : 192 - q.phase;
                const int count = engine_.LedCount();
                for (int i = 0; i < count; ++i) {
                    // Colour cycling spaces LEDs 12 wheel entries apart; a single colour takes
                    // each LED's level from the short breathing curve at the same spacing, shifted
                    // one LED on.
                    if (step.multi_color != 0) {
                        engine_.SetLed(
                            i,
                            LedColour::Of(kColourWheel[static_cast<size_t>((start + 12 * i) % 192)],
                                          bright));
                    } else {
                        const uint8_t level =
                            kShortBreathingCurve[static_cast<size_t>((start + 12 * (i + 1)) % 96)];
                        engine_.SetLed(i, LedColour::Of(colour, Scale(bright, level)));
                    }
                }
            }
            break;
        case 5:  // spectrum
            // Spectrum has its own table of thresholds, and its phase is the wheel entry shown on
            // every LED.
            if (q.ticks >= kSequenceSpectrumThresholds[speed]) {
                q.ticks = 0;
                advance(192);
                engine_.FillAll(LedColour::Of(kColourWheel[q.phase], bright));
            }
            break;
        default:
            break;
    }
    // A negative time moves on after a single call; otherwise the step ends once more than `time`
    // milliseconds have passed, the unsigned difference staying right across a wrap of the clock.
    if (step.time < 0 || now_ms - q.step_start_ms > static_cast<uint32_t>(step.time)) {
        q.step_index = q.step_index + 1 >= steps.size() ? 0 : q.step_index + 1;
        q.step_start_ms = now_ms;
    }
}

uint32_t MouseLighting::StepThreshold() const {
    const EffectSettings s = engine_.Settings();
    // Must only be called for modes below kMouseFirstSequence, since the mode indexes the table of
    // thresholds directly.
    return s.mode == kMouseAudio ? kAudioStepTicks : kMouseStepThresholds[s.mode][Index5(s.speed)];
}

bool MouseLighting::Turn(uint32_t now_ms, std::span<const storage::LightStep> steps) {
    // Every 2 ms since the last counted tick is a tick, also when the thread rested for several:
    // the steps keep their pace whether the thread turns every millisecond or only when a step
    // is due.
    const uint32_t elapsed = (now_ms - last_tick_ms_) / 2;
    // The backlog is capped at 1024 ticks, and last_tick_ms_ advances by whole ticks only, so an
    // odd millisecond carries over: from 100 to 105 counts 2 ticks and leaves last_tick_ms_ at
    // 104.
    ticks_ = std::min<uint32_t>(ticks_ + std::min<uint32_t>(elapsed, 1024), 1024);
    last_tick_ms_ += elapsed * 2;
    last_turn_ms_ = now_ms;
    const EffectSettings s = engine_.Settings();
    if (s.mode >= kMouseFirstSequence) {
        RunSequence(steps, now_ms, s.speed);
        return true;
    }
    const uint32_t threshold = StepThreshold();
    int stepped = 0;
    for (; ticks_ >= threshold && stepped < kMaxStepsPerTurn; ++stepped) {
        RunStep(s.mode, now_ms);
        ticks_ -= threshold;
    }
    // A backlog still at or above the threshold after four steps is dropped: with threshold 10, 55
    // ticks run four steps and the 15 left become 0.
    if (ticks_ >= threshold)
        ticks_ = 0;
    return stepped > 0;
}

uint32_t MouseLighting::NextStepInMs() const {
    if (engine_.Settings().mode >= kMouseFirstSequence)
        return 1;
    const uint32_t threshold = StepThreshold();
    // Due after the missing ticks at 2 ms each, e.g. last tick 104, 3 of 10 ticks counted: due at
    // 118, and from a turn at 105 the wait is 13 ms; the signed cast turns a due time already past
    // into the minimum of 1.
    const uint32_t due = last_tick_ms_ + (threshold - std::min(ticks_, threshold)) * 2;
    const auto wait = static_cast<int32_t>(due - last_turn_ms_);
    return wait > 1 ? static_cast<uint32_t>(wait) : 1;
}

void MouseLighting::RunStep(uint8_t mode, uint32_t now_ms) {
    switch (mode) {
        case kMouseGroupWave:
            StepGroupWave();
            break;
        case kMouseSpectrum:
            engine_.StepSpectrum();
            break;
        case kMouseBreathing:
            engine_.StepBreathing();
            break;
        case kMouseStatic:
            engine_.StepStatic();
            break;
        case kMouseFlash:
            engine_.StepFlash(now_ms);
            break;
        case kMouseRipple:
            StepRipple(kMouseRipple);
            break;
        case kMouseReactive:
            StepReactive();
            break;
        case kMouseBreathingFourColours:
            engine_.StepBreathingFourColours();
            break;
        case kMouseFlashFourColours:
            engine_.StepFlashFourColours(now_ms);
            break;
        case kMouseRippleReverse:
            StepRipple(kMouseRippleReverse);
            break;
        case kMouseOff:
            engine_.StepOff();
            break;
        // Every mode not named above, the audio mode included, goes to the audio effect of the
        // audio record.
        default:
            StepAudio();
            break;
    }
}

}  // namespace zepho7::devices
