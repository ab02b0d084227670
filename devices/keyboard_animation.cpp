/*
 * Drives the keyboard's lighting effects frame by frame on a LightEngine: the record's mode picks
 * a generator, Turn paces frames from a count of 2 ms ticks, and each generator writes per-key
 * colours and levels into the engine. Per-key hues, aux counters, held flags and levels live in
 * `state_`; SetUpEffect resets them and seeds each effect's starting values, and key events and
 * audio input change them between turns. Ripples are bit planes per matrix column, one bit per
 * row: planes 0-3 spread up, left, right and down, and keys they cover go to full level. The music
 * modes turn each spectrum band into a quiet value, 600 - level*600/2000, that sets how far bars
 * reach.
 */
#include "devices/keyboard_animation.h"

#include <algorithm>

namespace zepho7::devices {

namespace {

// kPlaneMask 0x7F keeps the seed row (bit 6) and the rows above it; bits shifted past it are
// dropped.
constexpr uint8_t kRowBelow = 0x40;  // one below the bottom row: where fronts are seeded
constexpr uint8_t kPlaneMask = 0x7F;
constexpr int kDim = 10;  // a key at a lower level counts as dark in the music bars
// Rain's per-key hue counts up by 3 and stops at this value. Values from 192 up are drawn 192
// lower.
constexpr int kRainHueLimit = 255;

// A compile-time 0/1 table of the keys in kSnakeOrder, so that InSnakeOrder is one lookup.
constexpr std::array<uint8_t, kKeyboardKeys> MakeSnakeMembership() {
    std::array<uint8_t, kKeyboardKeys> in{};
    for (int i = 0; i < kSnakeKeys; ++i)
        in[kSnakeOrder[static_cast<size_t>(i)]] = 1;
    return in;
}
constexpr auto kInSnake = MakeSnakeMembership();

// Where each UI key sits in the matrix (column, row), or (-1, -1).
struct Place {
    int8_t column = -1;
    int8_t row = -1;
};
// Inverts kKeyMatrix. Cells holding kKeyboardKeys or above are empty. A key found in two cells
// keeps the last one in column-then-row order.
constexpr std::array<Place, kKeyboardKeys> MakePlaces() {
    std::array<Place, kKeyboardKeys> places{};
    for (int c = 0; c < kMatrixColumns; ++c) {
        for (int r = 0; r < kMatrixRows; ++r) {
            const uint8_t k = kKeyMatrix[static_cast<size_t>(c)][static_cast<size_t>(r)];
            if (k < kKeyboardKeys)
                places[k] = {static_cast<int8_t>(c), static_cast<int8_t>(r)};
        }
    }
    return places;
}
constexpr auto kPlaces = MakePlaces();

// Positions off the matrix answer kKeyboardKeys, like an empty cell, so callers test one bound:
// key >= kKeyboardKeys.
int KeyAt(int column, int row) {
    if (column < 0 || column >= kMatrixColumns || row < 0 || row >= kMatrixRows)
        return kKeyboardKeys;
    return kKeyMatrix[static_cast<size_t>(column)][static_cast<size_t>(row)];
}

// Any int, negatives too, into 0..191: -1 gives 191 and 200 gives 8, because C++ % keeps the sign
// of v.
uint8_t Wrap192(int v) {
    return static_cast<uint8_t>(((v % 192) + 192) % 192);
}

}  // namespace

bool InSnakeOrder(int key) {
    return key >= 0 && key < kKeyboardKeys && kInSnake[static_cast<size_t>(key)] != 0;
}

KeyboardAnimation::KeyboardAnimation(LightEngine& engine, uint32_t seed)
    : engine_(engine), steps_(engine, seed), random_(seed) {}

void KeyboardAnimation::SetAudioLight(const storage::AudioLightRecord& audio) {
    audio_ = audio;
    // An unknown sub-mode falls back to 0, the bars.
    if (audio_.audio_mode >= kMusicSubModes)
        audio_.audio_mode = 0;
}

uint8_t KeyboardAnimation::Bright() const {
    return kBrightness[Index5(record_.effect.brightness)];
}

Rgb KeyboardAnimation::RecordColour() const {
    return {record_.effect.red, record_.effect.green, record_.effect.blue};
}

void KeyboardAnimation::ShowKey(int key, Rgb colour, uint8_t level) {
    engine_.SetLed(key, LedColour::Of(colour, level));
}

void KeyboardAnimation::ShowKey(int key) {
    const auto k = static_cast<size_t>(key);
    // A multi-colour key takes its own hue on the 192-step wheel; otherwise it takes the record
    // colour. The key's level is scaled by the brightness.
    const Rgb colour =
        record_.effect.multi_color != 0 ? kColourWheel[state_.hue[k] % 192] : RecordColour();
    ShowKey(key, colour, Scale(Bright(), Level(key)));
}

// ---- State ----

void KeyboardAnimation::ResetEffectState() {
    // Cleared so that Turn draws again after a static effect had settled.
    settled_ = false;
    KeyboardEffectState& s = state_;
    s.step = 0;
    s.aux_step = 0;
    s.aux_step2 = 0;
    s.phase = 0;
    s.hue.fill(0);
    s.aux.fill(0);
    s.held.fill(0);
    // The per-key levels are kept in the engine's counters and are zeroed with the rest.
    engine_.Counters().levels.fill(0);
    ClearWavefronts();
    s.spectrum.fill(0);
    s.loudness_sum = 0;
    s.drop.fill(0);
}

void KeyboardAnimation::HueSpread() {
    // Hues 33 apart around the wheel: key 0 gets 33 and key 5 gets 198 - 192 = 6.
    for (int i = 0; i < kKeyboardKeys; ++i)
        state_.hue[static_cast<size_t>(i)] = Wrap192(33 * (i + 1));
}

// Each column's entries in kColumnRamp, up to 7 of them, get a starting count in `aux` and the hue
// column × hue_step (column 3 at step 7 gives 21). RandomFade counts on from `aux`, so keys start
// at different points of the fade curve. Unused entries (>= kKeyboardKeys) are skipped.
void KeyboardAnimation::ColumnRamp(int hue_step) {
    for (int c = 0; c < kMatrixColumns; ++c) {
        for (int e = 0; e < 7; ++e) {
            const uint8_t key = kColumnRamp[static_cast<size_t>(c)][static_cast<size_t>(e)];
            if (key >= kKeyboardKeys)
                continue;
            state_.aux[key] = kColumnRampLevels[static_cast<size_t>(c)][static_cast<size_t>(e)];
            state_.hue[key] = Wrap192(c * hue_step);
        }
    }
}

void KeyboardAnimation::SetUpEffect(int effect) {
    ResetEffectState();
    switch (effect) {
        // Effect 13 seeds the row below the matrix in column 9, and effect 16 seeds row 0 in
        // column 1. Both go into every plane, so each front spreads all four ways from there.
        case 13:
            SeedPlanes(9, kRowBelow);
            break;
        case 15:
            ColumnRamp(7);
            break;
        case 16:
            SeedPlanes(1, 0x01);
            break;
        case 22:
            ColumnRamp(7);
            break;
        default:  // 11, 20 and every other effect
            HueSpread();
            break;
    }
}

// ---- Planes ----

void KeyboardAnimation::SeedPlanes(int column, uint8_t bit) {
    // Columns outside the matrix, such as those of a key with no place, are ignored. The bit goes
    // into every plane, so one seed spreads in all four directions.
    if (column < 0 || column >= kMatrixColumns)
        return;
    for (auto& plane : state_.planes)
        plane[static_cast<size_t>(column)] |= bit;
}

void KeyboardAnimation::MarkWavefronts() {
    for (int c = 0; c < kMatrixColumns; ++c) {
        uint8_t bits = 0;
        // The union of all planes for this column; each covered row with a key goes to full level.
        for (const auto& plane : state_.planes)
            bits |= plane[static_cast<size_t>(c)];
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = KeyAt(c, r);
            if ((bits & (1u << r)) == 0 || key >= kKeyboardKeys)
                continue;
            Level(key) = 255;
            if (record_.effect.multi_color != 0)
                state_.hue[static_cast<size_t>(key)] = Step(1, 192, state_.step, 1);
        }
    }
}

void KeyboardAnimation::AdvanceWavefronts() {
    auto& p = state_.planes;
    // Bits are ORed, so a plane's covered area only grows until ClearWavefronts: plane 0 turns
    // 0x20 into 0x30, then 0x38. Plane 3 turns 0x01 into 0x03, and bits shifted above 0x40 are
    // masked off.
    for (auto& b : p[0])
        b = static_cast<uint8_t>((b | (b >> 1)) & kPlaneMask);  // up one row
    for (auto& b : p[3])
        b = static_cast<uint8_t>((b | (b << 1)) & kPlaneMask);  // down one row
    // Outwards one column (left for plane 1, right for plane 2); the edge columns keep theirs.
    for (int c = 1; c < kMatrixColumns - 1; ++c)
        p[1][static_cast<size_t>(c)] |= p[1][static_cast<size_t>(c + 1)];
    for (int c = kMatrixColumns - 2; c >= 1; --c)
        p[2][static_cast<size_t>(c)] |= p[2][static_cast<size_t>(c - 1)];
}

void KeyboardAnimation::ClearWavefronts() {
    for (auto& plane : state_.planes)
        plane.fill(0);
    // `phase` also drives effect 13's alternate-frame toggle, so it restarts with the planes.
    state_.phase = 0;
}

// ---- Input ----

void KeyboardAnimation::OnKeyEvent(int key, int action) {
    // Out-of-range keys and any action other than press or release are ignored.
    if (key < 0 || key >= kKeyboardKeys || (action != kKeyPress && action != kKeyRelease))
        return;
    const auto k = static_cast<size_t>(key);
    switch (record_.effect.mode) {
        // Mode 7: a press lights the key fully with a random hue and marks it held. Reactive then
        // raises held keys by 15 a frame and lowers the others by 5.
        case 7:
            if (action == kKeyPress) {
                Level(key) = 255;
                state_.hue[k] = RandomHue();
                state_.held[k] = 1;
            } else {
                state_.held[k] = 0;
            }
            break;
        case 8:
        case 9:
            if (action == kKeyPress) {
                // Modes 8 and 9 start a ripple at the pressed key's row bit in its column; keys
                // with no place do nothing.
                const Place at = kPlaces[k];
                if (at.column >= 0)
                    SeedPlanes(at.column, static_cast<uint8_t>(1u << at.row));
            }
            break;
        case 25:
            if (action == kKeyPress)
                AuraPress(key);
            else
                AuraRelease(key);
            break;
        default:
            break;
    }
}

void KeyboardAnimation::OnAudioLevels(std::span<const int32_t> levels) {
    for (size_t i = 0; i < state_.spectrum.size(); ++i)
        state_.spectrum[i] = i < levels.size() ? std::clamp(levels[i], 0, 4000) : 0;
    if (audio_.audio_mode != 2)
        return;
    // Sub-mode 2 starts a ripple from key 51 each time enough loudness has gathered.
    int sum = 0;
    for (const int32_t l : state_.spectrum) {
        // The quiet value: level 0 gives 600, 2000 gives 0, and 4000 gives -600, which the max
        // below counts as 0. With every band at 1000, q is 300, the mean is 300, and the sum gains
        // 25 - 12 = 13, so the sixth such call passes 71 and starts a ripple. Silence adds 0 and
        // full loudness adds 25.
        int q = 600 - l * 600 / 2000;
        if (q > 600)
            q = 500;
        sum += std::max(q, 0);
    }
    const int mean = sum / kSpectrumBands;
    state_.loudness_sum += 25 - mean * 25 / 600;
    if (state_.loudness_sum >= 71) {
        state_.loudness_sum = 0;
        const Place at = kPlaces[51];
        SeedPlanes(at.column, static_cast<uint8_t>(1u << at.row));
    }
}

void KeyboardAnimation::OnAudioPeak(std::span<const int32_t> values) {
    const auto value = [&](size_t i) {
        // Values are clamped to 0..255 and missing ones read 0. The first three become
        // `external_`, which effect 30 fills every key with.
        return static_cast<uint8_t>(i < values.size() ? std::clamp(values[i], 0, 255) : 0);
    };
    external_ = {value(0), value(1), value(2)};
}

void KeyboardAnimation::TakeSpectrum(std::array<int32_t, kSpectrumBands>& out) {
    // Hands the spectrum over and zeroes it, so that each input counts once.
    out = state_.spectrum;
    state_.spectrum.fill(0);
}

// ---- The pass ----

uint32_t KeyboardAnimation::FrameTicks(int effect, size_t speed) {
    // Effects 1-28 except 19 use the speed's tick count, and music draws every 2 ticks. Effect 30
    // has its own table. Anything else (19, 0, out of range) plays the light steps.
    if (effect >= 1 && effect <= 28 && effect != 19)
        return kKeyboardFrameTicks[speed];
    if (effect == kKeyboardMusic)
        return 2;
    if (effect == 30)
        return kExternalColourFrameTicks[speed];
    return kNoFrames;
}

bool KeyboardAnimation::Turn(uint32_t now_ms, std::span<const storage::LightStep> steps,
                             std::span<const storage::LedEffect> per_key) {
    // The first turn starts the tick clock at now, with no backlog.
    if (!ticking_) {
        ticking_ = true;
        last_tick_ms_ = now_ms;
        frames_ = 0;
    }
    // Every 2 ms since the last counted tick is a tick, also when the thread rested for
    // several: the frames keep their pace whether the thread turns every millisecond or only
    // when a frame is due.
    const uint32_t elapsed = (now_ms - last_tick_ms_) / 2;
    // If the last tick was at 100 and now is 107, there are 3 ticks and the last tick moves to
    // 106, so the odd millisecond carries over. The backlog never exceeds kTickBacklog.
    frames_ = std::min<uint32_t>(frames_ + std::min<uint32_t>(elapsed, kTickBacklog), kTickBacklog);
    last_tick_ms_ += elapsed * 2;
    last_turn_ms_ = now_ms;
    const int effect = record_.effect.mode;
    const uint32_t ticks = FrameTicks(effect, Index5(record_.effect.speed));
    int drawn = 0;
    // Once a static effect has drawn, nothing more is drawn until ResetEffectState clears
    // `settled_`.
    if (settled_) {
        frames_ = 0;  // the static frame stands
    } else if (ticks == kNoFrames) {
        steps_.RunSequence(steps, now_ms, record_.effect.speed);
    } else if (ticks == 0) {
        // A frame on every pass.
        DrawFrame(effect, now_ms);
        frames_ = 0;
        drawn = 1;
    } else {
        // With 5 ticks per frame and a backlog of 12, two frames are drawn and 2 ticks remain. A
        // turn draws at most kMaxFramesPerTurn frames.
        for (; frames_ >= ticks && drawn < kMaxFramesPerTurn; ++drawn) {
            DrawFrame(effect, now_ms);
            frames_ -= ticks;
        }
        // A longer backlog (a rest, a new effect) is dropped rather than drawn in a burst.
        if (frames_ >= ticks)
            frames_ = 0;
    }
    // `settled_` is set only after a frame is drawn, so a static effect is drawn once before it
    // settles.
    if (drawn > 0)
        settled_ = IsStaticEffect(effect);
    // The per-key passes run on every turn, even when settled or when no frame was due.
    passes_.RunAll(per_key, engine_, now_ms, false);
    return drawn > 0;
}

bool KeyboardAnimation::IsStaticEffect(int effect) {
    // The same frame at every step: the static rings, the preset colour, the custom colours
    // and off.
    return effect == 6 || effect == 17 || effect == 20 || effect == 28;
}

bool KeyboardAnimation::TurnsEveryMs(std::span<const storage::LedEffect> per_key) const {
    // The custom light steps are played every pass; the per-key breathing and colour cycle
    // move on every pass, the flash by the clock.
    if (FrameTicks(record_.effect.mode, Index5(record_.effect.speed)) == kNoFrames)
        return true;
    return std::any_of(per_key.begin(), per_key.end(), [](const storage::LedEffect& e) {
        return e.present != 0 &&
               (e.mode == kLedBreathing || e.mode == kLedFlash || e.mode == kLedColourCycle);
    });
}

uint32_t KeyboardAnimation::NextTurnInMs(std::span<const storage::LedEffect> per_key) const {
    if (TurnsEveryMs(per_key))
        return 1;
    const uint32_t ticks = FrameTicks(record_.effect.mode, Index5(record_.effect.speed));
    // TurnsEveryMs is checked first, so per-key breathing, flash or colour cycle keep 1 ms turns
    // even over a settled frame.
    if (settled_)
        return kRestMs;
    if (ticks == 0)
        return kEveryPassMs;
    // If the last tick was at 100, with 5 ticks per frame, 2 already counted, and the last turn at
    // 103, the next frame is due at 106, a wait of 3. A backlog at or above `ticks` gives a wait
    // of at most 1.
    const uint32_t due = last_tick_ms_ + (ticks - std::min(frames_, ticks)) * 2;
    const auto wait = static_cast<int32_t>(due - last_turn_ms_);
    return wait > 1 ? static_cast<uint32_t>(wait) : 1;
}

void KeyboardAnimation::DrawFrame(int effect, uint32_t now_ms) {
    // Effect 19 and numbers with no case draw nothing. Effects 23, 26 and 27 hand the record's
    // settings to the engine before its own stepping.
    switch (effect) {
        case 1:
            Wave(7, 7, false);
            break;
        case 2:
            Wave(2, 1, false);
            break;
        case 3:
            SnakeWave();
            break;
        case 4:
            WholeWheel();
            break;
        case 5:
            Breathing();
            break;
        case 6:
            StaticRings();
            break;
        case 7:
            Reactive();
            break;
        case 8:
            Ripple(true);
            break;
        case 9:
            Ripple(false);
            break;
        case 10:
            Sparkle();
            break;
        case 11:
            HueCycle();
            break;
        case 12:
            Wave(24, 11, true);
            break;
        case 13:
        case 16:
            Front(effect);
            break;
        case 14:
            Show();
            break;
        case 15:
            RandomFade(2, true);
            break;
        case 17:
            StaticWheel();
            break;
        case 18:
            MovingRings();
            break;
        case 20:
            CustomColours();
            break;
        case 21:
            OneByOne();
            break;
        case 22:
            RandomFade(1, true);
            break;
        case 23:
            engine_.SetSettings(record_.effect);
            engine_.StepFlash(now_ms);
            break;
        case 24:
            Rain();
            break;
        case 25:
            Aura();
            break;
        case 26:
            engine_.SetSettings(record_.effect);
            engine_.StepBreathingFourColours();
            break;
        case 27:
            engine_.SetSettings(record_.effect);
            engine_.StepFlashFourColours(now_ms);
            break;
        case 28:
            engine_.StepOff();
            break;
        case kKeyboardMusic:
            Music();
            break;
        case 30:
            ExternalColourFrame();
            break;
        default:
            break;
    }
}

// ---- Generators ----

void KeyboardAnimation::Wave(int wheel_spacing, int curve_spacing, bool by_rows) {
    const EffectSettings& e = record_.effect;
    const bool multi = e.multi_color != 0;
    // The step cycles through 192 positions on the wheel or 96 on the short breathing curve. Each
    // column (rows for effect 12) is `spacing` steps ahead: at step 10 with spacing 7, column 3
    // takes wheel position 32.
    state_.step = Step(e.direction, multi ? 192 : 96, state_.step, 1);
    const uint8_t bright = Bright();
    for (int c = 0; c < kMatrixColumns; ++c) {
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            const int place = by_rows ? r : c;
            if (multi) {
                ShowKey(key, kColourWheel[(state_.step + 1 + wheel_spacing * place) % 192], bright);
            } else {
                const uint8_t curve = kShortBreathingCurve[static_cast<size_t>(
                    (state_.step + 1 + curve_spacing * place) % 96)];
                ShowKey(key, RecordColour(), Scale(bright, curve));
            }
        }
    }
}

void KeyboardAnimation::SnakeWave() {
    const EffectSettings& e = record_.effect;
    const bool multi = e.multi_color != 0;
    state_.step = Step(e.direction, multi ? 192 : 96, state_.step, 1);
    // Along kSnakeOrder each key is 5 positions ahead of the previous one, so the wave follows
    // that order.
    for (int k = 0; k < kSnakeKeys; ++k) {
        const int key = kSnakeOrder[static_cast<size_t>(k)];
        if (multi) {
            ShowKey(key, kColourWheel[(state_.step + 1 + 5 * k) % 192], Bright());
        } else {
            const uint8_t curve =
                kShortBreathingCurve[static_cast<size_t>((state_.step + 1 + 5 * k) % 96)];
            ShowKey(key, RecordColour(), Scale(Bright(), curve));
        }
    }
}

void KeyboardAnimation::WholeWheel() {
    state_.step = Step(record_.effect.direction, 192, state_.step, 1);
    engine_.FillAll(LedColour::Of(kColourWheel[state_.step], Bright()));
}

void KeyboardAnimation::Breathing() {
    // The 128-step curve, scaled by brightness, moves all keys together. With multi-colour each
    // column keeps a fixed wheel colour, 7 positions apart.
    state_.step = static_cast<uint8_t>((state_.step + 1) % 128);
    const uint8_t level = Scale(kBreathingCurve[state_.step], Bright());
    for (int c = 0; c < kMatrixColumns; ++c) {
        const Rgb colour =
            record_.effect.multi_color != 0 ? kColourWheel[(7 * c) % 192] : RecordColour();
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = KeyAt(c, r);
            if (key < kKeyboardKeys)
                ShowKey(key, colour, level);
        }
    }
}

void KeyboardAnimation::StaticRings() {
    // A single colour fills every LED at once. With multi-colour, ring i takes wheel position 138
    // - 12i (ring 0 gives 138, ring 11 gives 6), for keys in the snake order only.
    if (record_.effect.multi_color == 0) {
        engine_.FillAll(LedColour::Of(RecordColour(), Bright()));
        return;
    }
    for (int i = 0; i < 12; ++i) {
        for (const uint8_t key : kRings[static_cast<size_t>(i)]) {
            if (InSnakeOrder(key))
                ShowKey(key, kColourWheel[static_cast<size_t>(138 - 12 * i)], Bright());
        }
    }
}

void KeyboardAnimation::Reactive() {
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const auto k = static_cast<size_t>(key);
        uint8_t& level = Level(key);
        // Held keys rise by 15 to at most 255 and the others fall by 5 to 0, so a released key at
        // 255 is dark after 51 frames.
        if (state_.held[k] != 0)
            level = static_cast<uint8_t>(std::min(level + 15, 255));
        else
            level = static_cast<uint8_t>(std::max(level - 5, 0));
        ShowKey(key);
    }
}

void KeyboardAnimation::Ripple(bool advance) {
    // Keys under the current fronts are lit before the fronts move. Ripple(false), for effect 9,
    // clears the planes right after marking, so each press lights only the pressed key. With
    // advance, every hue also moves 7 along the wheel per frame.
    MarkWavefronts();
    if (advance)
        AdvanceWavefronts();
    else
        ClearWavefronts();
    for (int key = 0; key < kKeyboardKeys; ++key) {
        ShowKey(key);
        Fade(key, record_.effect.mode);
        if (advance)
            state_.hue[static_cast<size_t>(key)] =
                Wrap192(state_.hue[static_cast<size_t>(key)] + 7);
    }
}

void KeyboardAnimation::Sparkle() {
    for (int i = 0; i < 6; ++i) {
        // Six random keys from the first kSparklePool of the snake order go to full level with
        // random hues each frame; then every key is shown and passed to Fade with 10.
        const int key = kSnakeOrder[random_() % kSparklePool];
        Level(key) = 255;
        state_.hue[static_cast<size_t>(key)] = RandomHue();
    }
    for (int key = 0; key < kKeyboardKeys; ++key) {
        ShowKey(key);
        Fade(key, 10);
    }
}

void KeyboardAnimation::HueCycle() {
    for (int key = 0; key < kKeyboardKeys; ++key) {
        uint8_t& hue = state_.hue[static_cast<size_t>(key)];
        // Each key steps its own hue one position per frame in the record's direction, so the
        // offsets from HueSpread are kept.
        hue = Step(record_.effect.direction, 192, hue, 1);
        ShowKey(key, kColourWheel[hue], Bright());
    }
}

void KeyboardAnimation::Front(int effect) {
    auto& planes = state_.planes;
    const auto column_bits = [&planes](int c) {
        uint8_t bits = 0;
        for (const auto& p : planes)
            bits |= p[static_cast<size_t>(c)];
        return bits;
    };
    bool draw = true;
    // Effect 13 marks and advances only on every second frame. Column 9 is seeded again only while
    // its union is exactly 0x01 or kRowBelow.
    if (effect == 13) {
        state_.phase ^= 1;  // every second frame
        draw = state_.phase != 0;
        if (draw) {
            MarkWavefronts();
            AdvanceWavefronts();
        }
        const uint8_t bits = column_bits(9);
        if (bits == 0x01 || bits == kRowBelow)
            SeedPlanes(9, bits);
    } else {
        MarkWavefronts();
        AdvanceWavefronts();
        // Effect 16 seeds column 1 again while its union is exactly 0x01, and column 22 while
        // exactly kRowBelow.
        if (column_bits(1) == 0x01)
            SeedPlanes(1, 0x01);
        if (column_bits(22) == kRowBelow)
            SeedPlanes(22, kRowBelow);
    }
    for (int key = 0; key < kKeyboardKeys; ++key) {
        // Effect 13 shows and fades every key; effect 16 does so only for keys in the snake order.
        if (effect == 13 || InSnakeOrder(key)) {
            ShowKey(key);
            Fade(key, effect);
        }
    }
}

void KeyboardAnimation::Show() {
    KeyboardEffectState& s = state_;
    const auto light = [this](int key) {
        if (key >= kKeyboardKeys)
            return;
        Level(key) = 255;
        if (record_.effect.multi_color != 0)
            state_.hue[static_cast<size_t>(key)] = RandomHue();
    };
    // Stage 0 lights one opening group per frame, then two keys of kShowPairs per frame. After
    // frame 30, once key 72 is dark, a ripple starts at key 52 (stage 1). When the ripple reaches
    // key 124 the planes clear (stage 2), and once key 124 is dark the show restarts.
    const uint8_t frame = s.aux_step;
    if (s.aux_step2 == 0) {  // opening groups, then the pairs
        if (frame < kShowOpening.size()) {
            for (const uint8_t key : kShowOpening[frame])
                light(key);
        } else if (frame < kShowOpening.size() + kShowPairs.size() / 2) {
            const size_t pair = frame - kShowOpening.size();
            light(kShowPairs[2 * pair]);
            light(kShowPairs[2 * pair + 1]);
        }
        // Capped at 255 so that the frame count cannot wrap back into the opening.
        s.aux_step = static_cast<uint8_t>(std::min(frame + 1, 255));
        if (s.aux_step > 30 && Level(72) == 0) {
            s.aux_step2 = 1;  // the ripple from key 52
            const Place at = kPlaces[52];
            SeedPlanes(at.column, static_cast<uint8_t>(1u << at.row));
        }
    } else if (s.aux_step2 == 1) {
        MarkWavefronts();
        AdvanceWavefronts();
        if (Level(124) != 0) {
            ClearWavefronts();
            s.aux_step2 = 2;
        }
    } else if (Level(124) == 0) {
        s.aux_step = 0;  // the show starts again
        s.aux_step2 = 0;
    }
    for (int key = 0; key < kKeyboardKeys; ++key) {
        ShowKey(key);
        Fade(key, 14);
    }
}

void KeyboardAnimation::RandomFade(int step, bool snake_only) {
    for (int key = 0; key < kKeyboardKeys; ++key) {
        if (snake_only && !InSnakeOrder(key))
            continue;
        const auto k = static_cast<size_t>(key);
        // Each key counts up by `step` through the 192 entries of kFadeCurve. On reaching 192 it
        // restarts at 0 with a new random hue: at step 2, 190 goes to 192 and so to 0.
        int count = state_.aux[k] + step;
        if (count >= 192) {
            count = 0;
            state_.hue[k] = RandomHue();
        }
        state_.aux[k] = static_cast<uint8_t>(count);
        Level(key) = kFadeCurve[static_cast<size_t>(count)];
        ShowKey(key);
    }
}

void KeyboardAnimation::StaticWheel() {
    const uint8_t mode = record_.zzcc_led_mode;
    // `zzcc_led_mode` 1, 2 and 3 pick wheel positions 25, 70 and 95; any other value picks 174.
    const size_t position = mode == 1 ? 25 : mode == 2 ? 70 : mode == 3 ? 95 : 174;
    engine_.FillAll(LedColour::Of(kColourWheel[position], Bright()));
}

void KeyboardAnimation::MovingRings() {
    state_.step = Step(record_.effect.direction, 192, state_.step, 1);
    for (int i = 0; i < 12; ++i) {
        // Ring i is 7(i+1) positions ahead of the step. Ring entries at or above kKeyboardKeys are
        // skipped.
        const Rgb colour = kColourWheel[(state_.step + 7 * (i + 1)) % 192];
        for (const uint8_t key : kRings[static_cast<size_t>(i)]) {
            if (key < kKeyboardKeys)
                ShowKey(key, colour, Bright());
        }
    }
}

void KeyboardAnimation::CustomColours() {
    // Keeps each key's colour as set elsewhere and replaces only its level with the brightness.
    for (int key = 0; key < kKeyboardKeys; ++key) {
        LedColour c = engine_.Led(key);
        c.level = Bright();
        engine_.SetLed(key, c);
    }
}

void KeyboardAnimation::OneByOne() {
    uint8_t& position = state_.aux_step;
    // Forward (direction not 0): the key at `position` is lit at 254, then `position` moves on,
    // wrapping to 0 at the end. Backward: `position` moves back first, from 0 or past the end to
    // the last entry, and that key is lit.
    if (record_.effect.direction != 0) {
        if (position >= kOneByOneKeys)
            position = 0;
        Level(kOneByOneOrder[position]) = 254;
        ++position;
    } else {
        // Backwards from the end of the table, over its padding.
        if (position == 0 || position > kOneByOneKeys)
            position = kOneByOneKeys;
        --position;
        Level(kOneByOneOrder[position]) = 254;
    }
    for (int key = 0; key < kKeyboardKeys; ++key) {
        // Shown are the snake keys plus the table entry at `position` % kOneByOneKeys, which after
        // a forward step is the next entry and after a backward step the one just lit. Only snake
        // keys fade.
        if (!InSnakeOrder(key) && key != kOneByOneOrder[position % kOneByOneKeys])
            continue;
        ShowKey(key);
        if (InSnakeOrder(key))
            Fade(key, 21);
    }
}

void KeyboardAnimation::Rain() {
    // Cycles through the rows of kRainDrops; the keys of this row restart at full level with hue
    // 0.
    state_.step = static_cast<uint8_t>((state_.step + 1) % kRainDrops.size());
    for (const uint8_t key : kRainDrops[state_.step]) {
        if (key < kKeyboardKeys) {
            Level(key) = 255;
            state_.hue[key] = 0;
        }
    }
    const bool multi = record_.effect.multi_color != 0;
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const auto k = static_cast<size_t>(key);
        uint8_t& level = Level(key);
        if (multi) {
            // With multi-colour, the hue grows by 3 a frame, so a drop's colour moves along the
            // wheel as it ages (192..255 are drawn as 0..63). The key shows at full brightness
            // while its level is above 0 and dark after. With a single colour, the record colour
            // is scaled by the level, which falls by 5 a frame.
            const int hue = state_.hue[k] >= 192 ? state_.hue[k] - 192 : state_.hue[k];
            ShowKey(key, kColourWheel[static_cast<size_t>(hue)], level != 0 ? Bright() : 0);
        } else {
            ShowKey(key, RecordColour(), Scale(Bright(), level));
        }
        if (level != 0)
            level = static_cast<uint8_t>(std::max(level - 5, 0));
        if (state_.hue[k] < kRainHueLimit)
            state_.hue[k] = static_cast<uint8_t>(std::min(state_.hue[k] + 3, kRainHueLimit));
    }
}

bool KeyboardAnimation::IsNearHeldKey(int key, int column, int row) const {
    // The 3×3 block around (column, row), leaving out `key` itself and cells off the matrix.
    for (int dc = -1; dc <= 1; ++dc) {
        for (int dr = -1; dr <= 1; ++dr) {
            const int other = KeyAt(column + dc, row + dr);
            if (other < kKeyboardKeys && other != key &&
                state_.held[static_cast<size_t>(other)] == 1)
                return true;
        }
    }
    return false;
}

namespace {
// One neighbour of a pressed key: its offset in the matrix and how far its target rises on a press
// and falls on a release.
struct AuraReach {
    int dc;
    int dr;
    uint8_t rise;
    uint8_t fall;
};
// Direct neighbours rise by 150, diagonals and two rows away by 90, two columns away by 60;
// on release the direct ones fall by 15, the others by 90.
constexpr AuraReach kAura[] = {
    {0, -1, 150, 15}, {0, 1, 150, 15}, {-1, 0, 150, 15}, {1, 0, 150, 15},
    {-1, -1, 90, 90}, {1, -1, 90, 90}, {-1, 1, 90, 90},  {1, 1, 90, 90},
    {0, -2, 90, 90},  {0, 2, 90, 90},  {-2, 0, 60, 90},  {2, 0, 60, 90},
};
}  // namespace

void KeyboardAnimation::AuraPress(int key) {
    const Place at = kPlaces[static_cast<size_t>(key)];
    // The pressed key is held and its level and target are both 255. Held neighbours are left
    // alone; the other neighbours' targets rise, capped at 255 (a target of 200 plus 150 gives
    // 255).
    state_.held[static_cast<size_t>(key)] = 1;
    Level(key) = 255;
    state_.aux[static_cast<size_t>(key)] = 255;
    if (at.column < 0)
        return;
    for (const AuraReach& a : kAura) {
        const int other = KeyAt(at.column + a.dc, at.row + a.dr);
        if (other >= kKeyboardKeys || state_.held[static_cast<size_t>(other)] == 1)
            continue;
        uint8_t& target = state_.aux[static_cast<size_t>(other)];
        target = static_cast<uint8_t>(std::min(target + a.rise, 255));
    }
}

void KeyboardAnimation::AuraRelease(int key) {
    const Place at = kPlaces[static_cast<size_t>(key)];
    // The released key's target drops to 0 at once, and Aura then fades its level. Neighbours
    // still within one cell of another held key keep their target. The others fall, floored at 0:
    // a direct neighbour at 150 falls to 135.
    state_.held[static_cast<size_t>(key)] = 0;
    state_.aux[static_cast<size_t>(key)] = 0;
    if (at.column < 0)
        return;
    for (const AuraReach& a : kAura) {
        const int c = at.column + a.dc;
        const int r = at.row + a.dr;
        const int other = KeyAt(c, r);
        if (other >= kKeyboardKeys || state_.held[static_cast<size_t>(other)] == 1 ||
            IsNearHeldKey(other, c, r)) {
            continue;
        }
        uint8_t& target = state_.aux[static_cast<size_t>(other)];
        target = static_cast<uint8_t>(std::max(target - a.fall, 0));
    }
}

void KeyboardAnimation::Aura() {
    // Each key moves towards its target: up by 15 a frame, down by 5.
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const auto k = static_cast<size_t>(key);
        uint8_t& level = Level(key);
        const uint8_t target = state_.aux[k];
        // A level rising from 0 towards 150 reaches it in 10 frames (15, 30, ...); one falling
        // from 255 to 0 takes 51 frames.
        if (level < target)
            level = static_cast<uint8_t>(std::min(level + 15, static_cast<int>(target)));
        else if (level > target)
            level = static_cast<uint8_t>(std::max(level - 5, static_cast<int>(target)));
        ShowKey(key);
    }
}

void KeyboardAnimation::ExternalColourFrame() {
    engine_.FillAll(LedColour::Of(external_, Bright()));
}

// ---- Music ----

int KeyboardAnimation::Quiet(int band, bool substitute) const {
    // The band wraps modulo kSpectrumBands. Level 0 gives 600, 2000 gives 0, and 4000 gives -600;
    // with `substitute`, a negative value becomes 500.
    const int level = state_.spectrum[static_cast<size_t>(band % kSpectrumBands)];
    const int q = 600 - level * 600 / 2000;
    return substitute && q < 0 ? 500 : q;
}

Rgb KeyboardAnimation::Foreground(int position) const {
    // With seven colours the wheel position is wrapped into 0..191; otherwise the fixed foreground
    // is used.
    if (audio_.seven_color != 0)
        return kColourWheel[static_cast<size_t>(Wrap192(position))];
    return {audio_.fg_red, audio_.fg_green, audio_.fg_blue};
}

Rgb KeyboardAnimation::Background() const {
    return {audio_.bk_red, audio_.bk_green, audio_.bk_blue};
}

void KeyboardAnimation::MusicLit(int key, Rgb foreground) {
    if (key >= kKeyboardKeys)
        return;
    Level(key) = 255;
    ShowKey(key, foreground, Bright());
}

void KeyboardAnimation::MusicUnlit(int key, Rgb foreground) {
    if (key >= kKeyboardKeys)
        return;
    const uint8_t level = Level(key);
    // A level above 9 (below kDim counts as dark) shows the foreground scaled by the level; below
    // that the key shows the background at full brightness.
    if (level > 9)
        ShowKey(key, foreground, Scale(Bright(), level));
    else
        ShowKey(key, Background(), Bright());
}

void KeyboardAnimation::Music() {
    switch (audio_.audio_mode) {
        case 0:
            MusicBars();
            break;
        case 1:
            MusicFromMiddle();
            break;
        case 2:
            MusicRipple();
            break;
        case 3:
            MusicRings();
            break;
        case 4:
            MusicDrops();
            break;
        case 5:
            MusicGroupsLeft();
            break;
        default:
            MusicAlternating();
            break;
    }
    // Sub-mode 3 moves the step itself by the loudness.
    if (audio_.audio_mode != 3)
        state_.step = Step(record_.effect.direction, 192, state_.step, 1);
}

void KeyboardAnimation::MusicBars() {
    std::array<int32_t, kSpectrumBands> bands{};
    TakeSpectrum(bands);
    for (int c = 0; c < kMatrixColumns; ++c) {
        const int level = bands[static_cast<size_t>(c)];
        // Rows from h downwards are lit. Level 0 gives h = 700*6/600 = 7, so no row in the matrix
        // lights; 2000 gives 1, so rows 1 down are lit; 4000 gives -5, so all rows are lit. An
        // unlit key fades only when the key above it is dark, so bars shrink from the top.
        const int h = ((600 - level * 600 / 2000) + 100) * 6 / 600;
        const Rgb colour = Foreground(state_.step + 10 * c);
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            if (r >= h) {
                MusicLit(key, colour);
                continue;
            }
            const int above = KeyAt(c, r - 1);
            if (r == 0 || above >= kKeyboardKeys || Level(above) < kDim)
                Fade(key, kKeyboardMusic);
            MusicUnlit(key, colour);
        }
    }
}

void KeyboardAnimation::MusicFromMiddle() {
    // `aux_step` rotates which band feeds each row's left half. Quiet 600 gives 14 on both sides,
    // so nothing is lit. Quiet 0 gives 2, which lights columns 2-8 on the left and columns 9-19
    // (up to 21 - 2) on the right. Unlit keys fade from the outer ends inwards.
    state_.aux_step = static_cast<uint8_t>((state_.aux_step + 1) % kSpectrumBands);
    for (int r = 0; r < kMatrixRows; ++r) {
        const int left =
            (Quiet((state_.aux_step + 3 * (r + 1)) % kSpectrumBands, true) + 100) * 12 / 600;
        const int right = (Quiet(2 * r + 1, true) + 100) * 12 / 600;
        for (int c = 0; c < kMatrixColumns; ++c) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            const Rgb colour = Foreground(state_.step + 7 * (c + 1));
            const bool lit = c <= 8 ? c >= left : c <= 21 - right;
            if (lit) {
                MusicLit(key, colour);
                continue;
            }
            const int outward = KeyAt(c <= 8 ? c - 1 : c + 1, r);
            if (c == 0 || c >= 21 || outward >= kKeyboardKeys || Level(outward) < kDim)
                Fade(key, kKeyboardMusic);
            MusicUnlit(key, colour);
        }
    }
    state_.spectrum.fill(0);
}

void KeyboardAnimation::MusicRipple() {
    state_.spectrum.fill(0);  // taken by the input, which starts the ripples
    MarkWavefronts();
    AdvanceWavefronts();
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const auto k = static_cast<size_t>(key);
        Fade(key, kKeyboardMusic);
        state_.hue[k] = Wrap192(state_.hue[k] + 9);
        MusicUnlit(key, Foreground(state_.hue[k]));
    }
}

void KeyboardAnimation::MusicRings() {
    int sum = 0;
    for (int b = 0; b < kSpectrumBands; ++b)
        sum += Quiet(b, true);
    state_.spectrum.fill(0);
    // The mean quiet value scaled to 0..20: silence (600) gives 20, so no ring is lit and the step
    // moves 20; with s = 15, rings 0-4 are lit. Unlit rings fade and keep their colour, with the
    // level scaled by the brightness.
    const int s = sum / kSpectrumBands * 20 / 600;
    state_.step = Step(record_.effect.direction, 192, state_.step, std::clamp(s, 0, 191));
    for (int k = 0; k < 12; ++k) {
        const Rgb colour = kColourWheel[(state_.step + 9 * (k + 1)) % 192];
        for (const uint8_t key : kRings[static_cast<size_t>(k)]) {
            if (!InSnakeOrder(key))
                continue;
            if (k < 20 - s) {
                Level(key) = 255;
                ShowKey(key, colour, Bright());
            } else {
                Fade(key, 0);
                LedColour c = engine_.Led(key);
                c.level = Scale(Bright(), Level(key));
                engine_.SetLed(key, c);
            }
        }
    }
}

void KeyboardAnimation::MusicDrops() {
    for (int c = 0; c < kMatrixColumns; ++c) {
        // The first row allowed to light. Quiet 600 gives 7 (none), and quiet 0 gives 1. Without
        // the substitute, negative quiet gives a negative t, so row 0 qualifies. One drop per
        // column: the flag is reset only once the column's bottom key has gone dark.
        const int t = (Quiet((state_.aux_step + c + 1) % kSpectrumBands, false) + 100) * 6 / 600;
        uint8_t& drop = state_.drop[static_cast<size_t>(c)];
        const int bottom = KeyAt(c, kMatrixRows - 1);
        if (bottom >= kKeyboardKeys || Level(bottom) < kDim)
            drop = 0;
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            const Rgb colour = Foreground(state_.hue[static_cast<size_t>(key)]);
            const int above = KeyAt(c, r - 1);
            if (drop == 0 && r >= t) {
                drop = 1;
                MusicLit(key, colour);
                continue;
            }
            if (r == 0 || above >= kKeyboardKeys || Level(above) < 5)
                Fade(key, kKeyboardMusic);
            MusicUnlit(key, colour);
        }
    }
    state_.spectrum.fill(0);
}

namespace {
struct BandGroup {
    int first;
    int count;
};
constexpr std::array<BandGroup, 6> kGroupsLeft = {
    {{0, 2}, {2, 3}, {5, 3}, {8, 4}, {12, 5}, {17, 7}}};
constexpr std::array<BandGroup, 6> kGroupsAlternating = {
    {{0, 2}, {2, 2}, {4, 3}, {7, 4}, {11, 5}, {16, 5}}};
}  // namespace

void KeyboardAnimation::MusicGroupsLeft() {
    for (int r = 0; r < kMatrixRows; ++r) {
        // Rows take groups from the end: row 0 takes bands 17-23 and row 5 bands 0-1. Every sum is
        // divided by 3. Quiet 600 gives e = 23 - 26 = -3, so no column is lit; quiet 0 gives 23 -
        // 3 = 20, so columns 0-20 are lit.
        const BandGroup g = kGroupsLeft[static_cast<size_t>(5 - r)];
        int sum = 0;
        for (int b = g.first; b < g.first + g.count; ++b)
            sum += state_.spectrum[static_cast<size_t>(b)];
        int q = 600 - (sum / 3) * 600 / 2000;
        if (q < 0)
            q = 500;
        const int e = 23 - (q * 23 + 2300) / 600;
        for (int c = 0; c < kMatrixColumns; ++c) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            const Rgb colour = Foreground(state_.step + 3 * (c + 1));
            if (c <= e) {
                MusicLit(key, colour);
                continue;
            }
            const int right = KeyAt(c + 1, r);
            if (c >= 21 || right >= kKeyboardKeys || Level(right) < kDim)
                Fade(key, kKeyboardMusic);
            MusicUnlit(key, colour);
        }
    }
    state_.spectrum.fill(0);
}

void KeyboardAnimation::MusicAlternating() {
    for (int r = 0; r < kMatrixRows; ++r) {
        const BandGroup g = kGroupsAlternating[static_cast<size_t>(r)];
        int sum = 0;
        for (int b = g.first; b < g.first + g.count; ++b)
            sum += state_.spectrum[static_cast<size_t>(b)];
        int q = 600 - (sum / 3) * 600 / 2000;
        if (q < 0)
            q = 500;
        // Quiet 300 gives t = 11: even rows light columns 11 onwards and odd rows light columns up
        // to 12. The colour position moves 2 for each lit or still-bright key, so the colours
        // spread along the bar.
        const int t = q * 23 / 600;
        int position = state_.step;
        for (int c = 0; c < kMatrixColumns; ++c) {
            const int key = KeyAt(c, r);
            if (key >= kKeyboardKeys)
                continue;
            const bool odd = (r % 2) != 0;
            const bool lit = odd ? c <= 23 - t : c >= t;
            const Rgb colour = Foreground(position);
            if (lit) {
                MusicLit(key, colour);
                position += 2;
                continue;
            }
            const int beside = KeyAt(odd ? c + 1 : c - 1, r);
            const bool edge = odd ? c >= 21 : c <= 1;
            if (edge || beside >= kKeyboardKeys || Level(beside) < kDim)
                Fade(key, kKeyboardMusic);
            if (Level(key) > 9)
                position += 2;
            MusicUnlit(key, colour);
        }
    }
    state_.spectrum.fill(0);
}

}  // namespace zepho7::devices
