// The keyboard's animation engine: some thirty effects drawn over the 23-column by 6-row key
// matrix into a per-key frame (one LedColour per UI key, held in the LightEngine's relaxed
// atomics so the frame sender may read it while the light thread draws), the wavefront planes,
// the music visualiser, the custom light steps and the per-key effects.
//
// One Turn per 1 ms pass of the light thread; the time comes in as an argument and the random
// hues from a seeded generator, so a run is reproducible. Not thread-safe beyond the frame: the
// device calls every operation under its effect-state lock.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>

#include "devices/led_effects.h"
#include "devices/light_engine.h"
#include "devices/mouse_lighting.h"
#include "storage/profile_document.h"

namespace zepho7::devices {

inline constexpr int kKeyboardKeys = 170;  // UI keys; also the "no key" mark of the tables
inline constexpr int kMatrixColumns = 23;
inline constexpr int kMatrixRows = 6;
inline constexpr int kSpectrumBands = 25;
inline constexpr int kMusicSubModes = 7;
inline constexpr int kExternalColourValues = 6;

// The UI key at each matrix place, column by column, rows top to bottom (170: none).
inline constexpr std::array<std::array<uint8_t, kMatrixRows>, kMatrixColumns> kKeyMatrix = {{
    {170, 120, 121, 122, 123, 124}, {170, 21, 42, 63, 84, 105},   {0, 22, 43, 64, 102, 106},
    {1, 23, 44, 65, 85, 20},        {2, 24, 45, 66, 86, 107},     {3, 25, 46, 67, 87, 126},
    {4, 26, 47, 68, 88, 127},       {18, 27, 48, 69, 89, 108},    {5, 28, 49, 70, 90, 128},
    {6, 29, 50, 71, 91, 129},       {7, 30, 51, 72, 92, 109},     {8, 31, 52, 73, 93, 125},
    {9, 32, 53, 74, 94, 110},       {10, 33, 54, 62, 100, 111},   {11, 34, 55, 75, 19, 130},
    {12, 101, 103, 79, 95, 112},    {13, 35, 56, 82, 80, 113},    {14, 36, 57, 83, 96, 114},
    {15, 37, 58, 17, 81, 115},      {170, 38, 59, 76, 97, 116},   {170, 39, 60, 77, 98, 104},
    {170, 40, 61, 78, 99, 117},     {170, 41, 16, 119, 118, 131},
}};

// Layout tables drawn from the matrix (docs/keyboard.md tells how).
// clang-format off
inline constexpr std::array<uint8_t, 170> kSnakeOrder = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 21, 42, 63, 84, 105, 106, 107, 108, 109, 125, 110, 111, 112, 113, 114, 115, 116, 117, 119, 78, 118, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 16, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 62, 75, 76, 77, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170};
inline constexpr std::array<uint8_t, 170> kOneByOneOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 16, 119, 78, 77, 76, 75, 62, 74, 73, 72, 71, 70, 69, 68, 67, 66, 65, 64, 63, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 118, 117, 116, 115, 114, 113, 112, 109, 108, 107, 106, 105, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170};
inline constexpr std::array<std::array<uint8_t, 12>, 12> kRings = {{{51, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170}, {30, 50, 71, 72, 52, 31, 170, 170, 170, 170, 170, 170}, {7, 29, 49, 70, 90, 91, 92, 73, 53, 32, 9, 8}, {6, 28, 48, 69, 89, 128, 129, 93, 74, 54, 33, 10}, {5, 27, 47, 68, 88, 108, 125, 94, 62, 55, 34, 11}, {18, 26, 46, 67, 87, 127, 110, 100, 75, 103, 101, 12}, {4, 25, 45, 66, 86, 126, 111, 19, 79, 56, 35, 13}, {3, 24, 44, 65, 85, 107, 130, 95, 82, 57, 36, 14}, {2, 23, 43, 64, 102, 20, 112, 80, 83, 58, 37, 15}, {1, 22, 42, 63, 84, 106, 113, 96, 17, 59, 38, 170}, {0, 21, 121, 122, 123, 105, 114, 81, 76, 60, 39, 170}, {120, 124, 115, 97, 77, 61, 40, 170, 170, 170, 170, 170}}};
inline constexpr std::array<std::array<uint8_t, 7>, 23> kColumnRamp = {{{255, 120, 121, 122, 123, 124, 255}, {255, 21, 42, 63, 84, 105, 255}, {0, 22, 43, 64, 102, 106, 255}, {1, 23, 44, 65, 85, 20, 255}, {2, 24, 45, 66, 86, 107, 255}, {3, 25, 46, 67, 87, 126, 255}, {4, 26, 47, 68, 88, 127, 255}, {18, 27, 48, 69, 89, 108, 255}, {5, 28, 49, 70, 90, 128, 255}, {6, 29, 50, 71, 91, 129, 255}, {7, 30, 51, 72, 92, 109, 255}, {8, 31, 52, 73, 93, 125, 255}, {9, 32, 53, 74, 94, 110, 255}, {10, 33, 54, 62, 100, 111, 255}, {11, 34, 55, 75, 19, 130, 255}, {12, 101, 103, 79, 95, 112, 255}, {13, 35, 56, 82, 80, 113, 255}, {14, 36, 57, 83, 96, 114, 255}, {15, 37, 58, 17, 81, 115, 255}, {255, 38, 59, 76, 97, 116, 255}, {255, 39, 60, 77, 98, 104, 255}, {255, 40, 61, 78, 99, 117, 255}, {255, 41, 16, 119, 118, 131, 255}}};
inline constexpr std::array<std::array<uint8_t, 7>, 23> kColumnRampLevels = {{{0, 16, 32, 48, 64, 80, 96}, {8, 24, 40, 56, 72, 88, 104}, {16, 32, 48, 64, 80, 96, 112}, {24, 40, 56, 72, 88, 104, 120}, {32, 48, 64, 80, 96, 112, 128}, {40, 56, 72, 88, 104, 120, 136}, {48, 64, 80, 96, 112, 128, 144}, {56, 72, 88, 104, 120, 136, 152}, {64, 80, 96, 112, 128, 144, 160}, {72, 88, 104, 120, 136, 152, 168}, {80, 96, 112, 128, 144, 160, 176}, {88, 104, 120, 136, 152, 168, 184}, {96, 112, 128, 144, 160, 176, 0}, {104, 120, 136, 152, 168, 184, 8}, {112, 128, 144, 160, 176, 0, 16}, {120, 136, 152, 168, 184, 8, 24}, {128, 144, 160, 176, 0, 16, 32}, {136, 152, 168, 184, 8, 24, 40}, {144, 160, 176, 0, 16, 32, 48}, {152, 168, 184, 8, 24, 40, 56}, {160, 176, 0, 16, 32, 48, 64}, {168, 184, 8, 24, 40, 56, 72}, {176, 0, 16, 32, 48, 64, 80}}};
inline constexpr std::array<std::array<uint8_t, 12>, 52> kRainDrops = {{{0, 170, 170, 59, 170, 170, 51, 170, 170, 74, 170, 170}, {22, 170, 170, 76, 170, 170, 72, 170, 170, 94, 170, 170}, {43, 170, 170, 97, 2, 170, 92, 170, 170, 110, 5, 170}, {64, 10, 170, 116, 24, 170, 109, 40, 170, 170, 28, 170}, {102, 33, 170, 170, 45, 170, 170, 61, 170, 170, 49, 170}, {106, 54, 170, 170, 66, 170, 170, 78, 170, 170, 70, 170}, {170, 62, 170, 170, 86, 13, 170, 99, 3, 170, 90, 170}, {170, 100, 18, 170, 107, 35, 170, 117, 25, 170, 128, 14}, {170, 111, 27, 170, 170, 56, 170, 170, 46, 170, 170, 36}, {170, 170, 48, 170, 170, 82, 170, 170, 67, 170, 170, 57}, {170, 170, 69, 170, 170, 80, 170, 170, 87, 9, 170, 83}, {170, 170, 89, 170, 170, 113, 7, 170, 126, 32, 170, 96}, {170, 170, 108, 38, 170, 170, 30, 170, 170, 53, 170, 114}, {0, 170, 170, 59, 170, 170, 51, 170, 170, 74, 170, 170}, {22, 170, 170, 76, 170, 170, 72, 170, 170, 94, 170, 170}, {43, 170, 170, 97, 2, 170, 92, 170, 170, 110, 5, 170}, {64, 10, 170, 116, 24, 170, 109, 40, 170, 170, 28, 170}, {102, 33, 170, 170, 45, 170, 170, 61, 170, 170, 49, 170}, {106, 54, 170, 170, 66, 170, 170, 78, 170, 170, 70, 170}, {170, 62, 170, 170, 86, 13, 170, 99, 3, 170, 90, 170}, {170, 100, 18, 170, 107, 35, 170, 117, 25, 170, 128, 14}, {170, 111, 27, 170, 170, 56, 170, 170, 46, 170, 170, 36}, {170, 170, 48, 170, 170, 82, 170, 170, 67, 170, 170, 57}, {170, 170, 69, 170, 170, 80, 170, 170, 87, 9, 170, 83}, {170, 170, 89, 170, 170, 113, 7, 170, 126, 32, 170, 96}, {170, 170, 108, 38, 170, 170, 30, 170, 170, 53, 170, 114}, {0, 170, 170, 59, 170, 170, 51, 170, 170, 74, 170, 170}, {22, 170, 170, 76, 170, 170, 72, 170, 170, 94, 170, 170}, {43, 170, 170, 97, 2, 170, 92, 170, 170, 110, 5, 170}, {64, 10, 170, 116, 24, 170, 109, 40, 170, 170, 28, 170}, {102, 33, 170, 170, 45, 170, 170, 61, 170, 170, 49, 170}, {106, 54, 170, 170, 66, 170, 170, 78, 170, 170, 70, 170}, {170, 62, 170, 170, 86, 13, 170, 99, 3, 170, 90, 170}, {170, 100, 18, 170, 107, 35, 170, 117, 25, 170, 128, 14}, {170, 111, 27, 170, 170, 56, 170, 170, 46, 170, 170, 36}, {170, 170, 48, 170, 170, 82, 170, 170, 67, 170, 170, 57}, {170, 170, 69, 170, 170, 80, 170, 170, 87, 9, 170, 83}, {170, 170, 89, 170, 170, 113, 7, 170, 126, 32, 170, 96}, {170, 170, 108, 38, 170, 170, 30, 170, 170, 53, 170, 114}, {0, 170, 170, 59, 170, 170, 51, 170, 170, 74, 170, 170}, {22, 170, 170, 76, 170, 170, 72, 170, 170, 94, 170, 170}, {43, 170, 170, 97, 2, 170, 92, 170, 170, 110, 5, 170}, {64, 10, 170, 116, 24, 170, 109, 40, 170, 170, 28, 170}, {102, 33, 170, 170, 45, 170, 170, 61, 170, 170, 49, 170}, {106, 54, 170, 170, 66, 170, 170, 78, 170, 170, 70, 170}, {170, 62, 170, 170, 86, 13, 170, 99, 3, 170, 90, 170}, {170, 100, 18, 170, 107, 35, 170, 117, 25, 170, 128, 14}, {170, 111, 27, 170, 170, 56, 170, 170, 46, 170, 170, 36}, {170, 170, 48, 170, 170, 82, 170, 170, 67, 170, 170, 57}, {170, 170, 69, 170, 170, 80, 170, 170, 87, 9, 170, 83}, {170, 170, 89, 170, 170, 113, 7, 170, 126, 32, 170, 96}, {170, 170, 108, 38, 170, 170, 30, 170, 170, 53, 170, 114}}};
inline constexpr std::array<std::array<uint8_t, 6>, 20> kShowOpening = {{{170, 21, 42, 63, 84, 105}, {0, 22, 43, 64, 102, 106}, {1, 23, 44, 65, 85, 20}, {2, 24, 45, 66, 86, 107}, {3, 25, 46, 67, 87, 126}, {4, 26, 47, 68, 88, 127}, {18, 27, 48, 69, 89, 108}, {5, 28, 49, 70, 90, 128}, {6, 29, 50, 71, 91, 129}, {7, 30, 51, 72, 92, 109}, {8, 31, 52, 73, 93, 125}, {9, 32, 53, 74, 94, 110}, {10, 33, 54, 62, 100, 111}, {11, 34, 55, 75, 19, 130}, {12, 101, 103, 79, 95, 112}, {13, 35, 56, 82, 80, 113}, {14, 36, 57, 83, 96, 114}, {15, 37, 58, 17, 81, 115}, {170, 38, 59, 76, 97, 116}, {170, 39, 60, 77, 98, 104}}};
inline constexpr std::array<uint8_t, 32> kShowPairs = {22, 119, 43, 118, 65, 40, 85, 61, 24, 77, 45, 98, 67, 38, 87, 59, 26, 17, 47, 81, 69, 36, 89, 57, 28, 82, 49, 80, 71, 101, 91, 103};
// clang-format on
inline constexpr int kSnakeKeys = 107;
inline constexpr int kSparklePool = 104;  // the first entries of the snake order
inline constexpr int kOneByOneKeys = 108;

// Ticks (2 ms) between two frames of effects 1..28 and of effect 30, by speed index.
inline constexpr std::array<uint8_t, 5> kKeyboardFrameTicks = {20, 12, 8, 5, 2};
inline constexpr std::array<uint8_t, 5> kExternalColourFrameTicks = {2, 0, 0, 0, 0};

enum KeyAction : int { kKeyPress = 1, kKeyRelease = 2 };

// What the animation reads of the light record: its copy, kept apart from the device's record.
struct AnimationRecord {
    storage::EffectSettings effect;
    uint8_t zzcc_led_mode = 0;
};

// The engine's working state (public for the tests; the engine alone changes it).
struct KeyboardEffectState {
    uint8_t step = 0;
    uint8_t aux_step = 0;   // band offset, one-by-one position, show frame
    uint8_t aux_step2 = 0;  // show phase
    std::array<uint8_t, kKeyboardKeys> hue{};
    std::array<uint8_t, kKeyboardKeys> aux{};   // fade counts, aura targets
    std::array<uint8_t, kKeyboardKeys> held{};  // held keys; aura: 1 rising, 2 falling
    std::array<std::array<uint8_t, kMatrixColumns>, 4> planes{};
    uint8_t phase = 0;
    std::array<int32_t, kSpectrumBands> spectrum{};
    int32_t loudness_sum = 0;
    std::array<uint8_t, kMatrixColumns> drop{};  // music sub-mode 4
};

class KeyboardAnimation {
  public:
    explicit KeyboardAnimation(LightEngine& engine, uint32_t seed = 0x5EED);

    // A static effect's frame is drawn again at the next pass (something painted over it).
    void Unsettle() { settled_ = false; }
    // The animation copy of the light record; the audio light record.
    void SetRecord(const AnimationRecord& record) {
        record_ = record;
        settled_ = false;
    }
    [[nodiscard]] const AnimationRecord& Record() const { return record_; }
    void SetAudioLight(const storage::AudioLightRecord& audio);
    [[nodiscard]] const storage::AudioLightRecord& AudioLight() const { return audio_; }

    // Step counters, per-key bytes and planes cleared, then the spectrum.
    void ResetEffectState();
    // The set-up of a newly chosen effect (ResetEffectState first); effect 20's custom colours
    // are the device's.
    void SetUpEffect(int effect);
    void HueSpread();

    // One pass: counts the 2-ms ticks since the last pass, draws a frame of the current effect
    // each time its count is reached (up to kMaxFramesPerTurn; a longer backlog is dropped; the
    // custom light steps on every pass), then lays the per-key effects over the frame. True
    // when a frame of the effect was drawn.
    bool Turn(uint32_t now_ms, std::span<const storage::LightStep> steps,
              std::span<const storage::LedEffect> per_key);
    // The time from the last pass until the next one has something to do, so that the light
    // thread can rest until then: 1 ms for the custom light steps and the moving per-key
    // effects, kRestMs once a static effect has drawn its frame (a change wakes the thread),
    // else until the next frame is due.
    [[nodiscard]] uint32_t NextTurnInMs(std::span<const storage::LedEffect> per_key) const;
    // Whether the passes must come every millisecond (the custom light steps, the moving
    // per-key effects).
    [[nodiscard]] bool TurnsEveryMs(std::span<const storage::LedEffect> per_key) const;
    static constexpr int kMaxFramesPerTurn = 4;
    static constexpr uint32_t kRestMs = 250;
    static constexpr uint32_t kEveryPassMs = 5;  // effect 30's "every pass" when paced
    // One frame of effect `effect` (1..30) now.
    void DrawFrame(int effect, uint32_t now_ms);
    void RestartSteps(uint32_t now_ms) { steps_.RestartSequence(now_ms); }

    // Wavefront planes: bit r of byte c is row r of column c (bit 6: one below the bottom row).
    void MarkWavefronts();
    void AdvanceWavefronts();
    void ClearWavefronts();
    void SeedPlanes(int column, uint8_t bit);

    // A key pressed (1) or released (2); other actions are ignored.
    void OnKeyEvent(int key, int action);
    // 25 levels (missing ones 0), each clamped to 0..4000.
    void OnAudioLevels(std::span<const int32_t> levels);
    // Six values; the first three (red, green, blue) are clamped to 0..255.
    void OnAudioPeak(std::span<const int32_t> values);
    [[nodiscard]] Rgb ExternalColour() const { return external_; }

    [[nodiscard]] KeyboardEffectState& State() { return state_; }
    [[nodiscard]] const KeyboardEffectState& State() const { return state_; }
    [[nodiscard]] LedEffectPasses& PerKeyPasses() { return passes_; }

  private:
    // The generators, by effect number.
    void Wave(int wheel_spacing, int curve_spacing, bool by_rows);
    void SnakeWave();
    void WholeWheel();
    void Breathing();
    void StaticRings();
    void Reactive();
    void Ripple(bool advance);
    void Sparkle();
    void HueCycle();
    void Front(int effect);
    void Show();
    void RandomFade(int step, bool snake_only);
    void StaticWheel();
    void MovingRings();
    void CustomColours();
    void OneByOne();
    void Rain();
    void Aura();
    void Music();
    void MusicBars();         // sub-mode 0
    void MusicFromMiddle();   // 1
    void MusicRipple();       // 2
    void MusicRings();        // 3
    void MusicDrops();        // 4
    void MusicGroupsLeft();   // 5
    void MusicAlternating();  // 6
    void ExternalColourFrame();

    // Ticks per frame of an effect (0: every pass; kNoFrames: the custom light steps).
    static constexpr uint32_t kNoFrames = 0xFFFFFFFF;
    static constexpr uint32_t kTickBacklog = 1024;
    static uint32_t FrameTicks(int effect, size_t speed);
    static bool IsStaticEffect(int effect);
    void ColumnRamp(int hue_step);
    void AuraPress(int key);
    void AuraRelease(int key);
    [[nodiscard]] bool IsNearHeldKey(int key, int column, int row) const;
    uint8_t Bright() const;
    Rgb RecordColour() const;
    // A lit key as it is shown: the wheel at its hue (colour cycling) or the record colour, at
    // the brightness times its level.
    void ShowKey(int key);
    void ShowKey(int key, Rgb colour, uint8_t level);
    uint8_t Fade(int key, int number) { return engine_.StepLevel(key, number); }
    uint8_t& Level(int key) { return engine_.Counters().levels[static_cast<size_t>(key)]; }
    uint8_t RandomHue() { return static_cast<uint8_t>(random_() % 192); }
    // Music helpers: the quiet value of a band, and the colours of a key.
    [[nodiscard]] int Quiet(int band, bool substitute) const;
    void MusicLit(int key, Rgb foreground);
    void MusicUnlit(int key, Rgb foreground);
    Rgb Foreground(int position) const;
    Rgb Background() const;
    void TakeSpectrum(std::array<int32_t, kSpectrumBands>& out);

    LightEngine& engine_;
    AnimationRecord record_;
    storage::AudioLightRecord audio_;
    KeyboardEffectState state_;
    MouseLighting steps_;  // plays the custom light steps over the whole frame
    LedEffectPasses passes_;
    Rgb external_;
    uint32_t frames_ = 0;
    uint32_t last_tick_ms_ = 0;
    uint32_t last_turn_ms_ = 0;
    bool ticking_ = false;
    bool settled_ = false;  // a static effect's frame is drawn and nothing changed since
    std::minstd_rand random_;
};

// True when `key` is in the snake order.
[[nodiscard]] bool InSnakeOrder(int key);

}  // namespace zepho7::devices
