// The keyboard's animation engine on a fake clock with a fixed seed.
#include "devices/keyboard_animation.h"

#include <set>

namespace zepho7::devices {
namespace {

class KeyboardAnimationTest : public ::testing::Test {
  protected:
    KeyboardAnimationTest() { engine_.SetLedCount(kKeyboardKeys); }
    void Use(uint8_t effect, uint8_t speed = 4, uint8_t multi = 1, uint8_t brightness = 4) {
        AnimationRecord r;
        r.effect = {effect, brightness, speed, 1, multi, 200, 100, 50};
        anim_.SetRecord(r);
        anim_.SetUpEffect(effect);
    }
    // Frames drawn by 1 ms turns from `from` to `to` (exclusive).
    int Run(uint32_t from, uint32_t to) {
        int drawn = 0;
        for (uint32_t t = from; t < to; ++t)
            drawn += anim_.Turn(t, {}, {}) ? 1 : 0;
        return drawn;
    }

    LightEngine engine_;
    KeyboardAnimation anim_{engine_, 7};
};

TEST_F(KeyboardAnimationTest, LayoutTablesKeepTheirStatedEntries) {
    EXPECT_EQ(kSnakeOrder[0], 15);
    EXPECT_EQ(kSnakeOrder[15], 0);
    const std::vector<uint8_t> edge(kSnakeOrder.begin() + 16, kSnakeOrder.begin() + 27);
    EXPECT_EQ(edge, (std::vector<uint8_t>{21, 42, 63, 84, 105, 106, 107, 108, 109, 125, 110}));
    const std::vector<uint8_t> tail(kSnakeOrder.begin() + kSnakeKeys - 5,
                                    kSnakeOrder.begin() + kSnakeKeys);
    EXPECT_EQ(tail, (std::vector<uint8_t>{74, 62, 75, 76, 77}));
    EXPECT_EQ(kSnakeOrder[kSnakeKeys], 170);
    EXPECT_EQ(kOneByOneOrder[16], 17);
    EXPECT_EQ(kOneByOneOrder[20], 41);
    EXPECT_EQ(kOneByOneOrder[kOneByOneKeys - 1] < 170, true);
    EXPECT_EQ(kOneByOneOrder[kOneByOneKeys], 170);
    EXPECT_EQ(kRings[0][0], 51);
    const std::vector<uint8_t> ring1(kRings[1].begin(), kRings[1].begin() + 6);
    EXPECT_EQ(ring1, (std::vector<uint8_t>{30, 50, 71, 72, 52, 31}));
    // No key twice in the snake or the one-by-one order.
    EXPECT_EQ(std::set<uint8_t>(kSnakeOrder.begin(), kSnakeOrder.begin() + kSnakeKeys).size(),
              size_t{kSnakeKeys});
    EXPECT_EQ(
        std::set<uint8_t>(kOneByOneOrder.begin(), kOneByOneOrder.begin() + kOneByOneKeys).size(),
        size_t{kOneByOneKeys});
}

TEST_F(KeyboardAnimationTest, WaveFrameIsExact) {
    Use(1, 4, 1, 4);
    anim_.DrawFrame(1, 0);
    for (int c = 0; c < kMatrixColumns; ++c) {
        for (int r = 0; r < kMatrixRows; ++r) {
            const int key = kKeyMatrix[static_cast<size_t>(c)][static_cast<size_t>(r)];
            if (key >= kKeyboardKeys)
                continue;
            EXPECT_EQ(engine_.Led(key), LedColour::Of(kColourWheel[(1 + 1 + 7 * c) % 192], 255))
                << key;
        }
    }
    // Single colour: the short breathing curve at (counter + 1 + 7 c) mod 96, brightness 80.
    Use(1, 4, 0, 1);
    anim_.DrawFrame(1, 0);
    const int key = kKeyMatrix[3][2];
    EXPECT_EQ(engine_.Led(key),
              (LedColour{200, 100, 50, Scale(80, kShortBreathingCurve[(1 + 1 + 21) % 96])}));
}

TEST_F(KeyboardAnimationTest, FramesArePacedByTicks) {
    struct Case {
        uint8_t effect;
        uint8_t speed;
        int frames_per_second;
    };
    // A tick every 2 ms: effects 1..28 every 20/12/8/5/2 ticks; 29 every 2 ticks; 30 at 2
    // ticks at speed 0 and on every pass at the other speeds.
    const Case cases[] = {{1, 0, 25},  {1, 1, 41},   {1, 2, 62},   {1, 3, 100},
                          {4, 4, 250}, {29, 2, 250}, {30, 0, 250}, {30, 1, 1000}};
    for (const Case& c : cases) {
        Use(c.effect, c.speed);
        anim_.Turn(0, {}, {});
        EXPECT_NEAR(Run(1, 1001), c.frames_per_second, 1)
            << int(c.effect) << " speed " << int(c.speed);
    }
}

// A light thread that turns only when NextTurnInMs says keeps the frame rate of 1 ms turns.
TEST_F(KeyboardAnimationTest, TurningWhenDueKeepsThePace) {
    struct Case {
        uint8_t effect;
        uint8_t speed;
        int frames_per_second;
        int most_turns;  // over the second
    };
    const Case cases[] = {{1, 0, 25, 30},    {1, 3, 100, 110},  {4, 4, 250, 260},
                          {29, 2, 250, 260}, {30, 1, 200, 210}, {6, 4, 1, 6}};
    for (const Case& c : cases) {
        Use(c.effect, c.speed);
        anim_.Turn(0, {}, {});
        int drawn = 0;
        int turns = 0;
        uint32_t t = anim_.NextTurnInMs({});
        for (; t < 1001; t += anim_.NextTurnInMs({}), ++turns)
            drawn += anim_.Turn(t, {}, {}) ? 1 : 0;
        EXPECT_NEAR(drawn, c.frames_per_second, 1) << int(c.effect) << " speed " << int(c.speed);
        EXPECT_LE(turns, c.most_turns) << int(c.effect);
    }
    // Turns 5 ms apart (the streamed effect's frames) draw the music frames due by then.
    Use(kKeyboardMusic, 2);
    anim_.Turn(0, {}, {});
    int frames = 0;
    for (uint32_t t = 5; t <= 1000; t += 5)
        frames += anim_.Turn(t, {}, {}) ? 1 : 0;
    EXPECT_EQ(frames, 200);
    // What keeps the 1 ms turns: the custom light steps and the moving per-key effects.
    Use(0);
    EXPECT_EQ(anim_.NextTurnInMs({}), 1u);
    // A static effect draws its frame once, then rests until something changes.
    Use(6);
    EXPECT_TRUE(anim_.Turn(2000, {}, {}));
    EXPECT_EQ(anim_.NextTurnInMs({}), KeyboardAnimation::kRestMs);
    EXPECT_FALSE(anim_.Turn(2300, {}, {}));
    std::vector<storage::LedEffect> per_key(kKeyboardKeys);
    per_key[3].present = 1;
    per_key[3].mode = kLedSteady;
    EXPECT_EQ(anim_.NextTurnInMs(per_key), KeyboardAnimation::kRestMs);
    per_key[3].mode = kLedBreathing;
    EXPECT_EQ(anim_.NextTurnInMs(per_key), 1u);
}

TEST_F(KeyboardAnimationTest, CustomStepsChangeAfterTheirTime) {
    Use(0);
    std::vector<storage::LightStep> steps(2);
    steps[0] = {1, 4, 4, 0, 0, 255, 0, 0, 100, 0};  // steady red for 100 ms
    steps[1] = {1, 4, 4, 0, 0, 0, 0, 255, 100, 0};  // steady blue
    anim_.RestartSteps(0);
    for (uint32_t t = 0; t < 50; ++t)
        anim_.Turn(t, steps, {});
    EXPECT_EQ(engine_.Led(0).red, 255);
    for (uint32_t t = 50; t < 160; ++t)
        anim_.Turn(t, steps, {});
    EXPECT_EQ(engine_.Led(0).blue, 255);
    EXPECT_EQ(engine_.Led(0).red, 0);
    // Without steps every key goes dark.
    anim_.Turn(200, {}, {});
    EXPECT_EQ(engine_.Led(0).level, 0);
}

TEST_F(KeyboardAnimationTest, PlanesSpreadAsACross) {
    Use(8);
    anim_.SeedPlanes(10, 1u << 2);  // key 51
    anim_.AdvanceWavefronts();
    const auto& p = anim_.State().planes;
    EXPECT_EQ(p[0][10], 0b0110);  // up one row, keeping row 2
    EXPECT_EQ(p[3][10], 0b1100);  // down one row
    EXPECT_EQ(p[1][9], 0b0100);   // one column left
    EXPECT_EQ(p[2][11], 0b0100);  // one column right
    EXPECT_EQ(p[1][11], 0);
    anim_.MarkWavefronts();
    for (const int key : {51, 30, 72, 50, 52})
        EXPECT_EQ(engine_.Counters().levels[static_cast<size_t>(key)], 255) << key;
    EXPECT_EQ(engine_.Counters().levels[29], 0);
    // Edge columns keep their bits.
    anim_.ClearWavefronts();
    anim_.SeedPlanes(22, 1);
    anim_.AdvanceWavefronts();
    EXPECT_EQ(anim_.State().planes[2][22], 1);
}

TEST_F(KeyboardAnimationTest, KeyPressRipplesOnlyInItsEffects) {
    Use(6);
    anim_.OnKeyEvent(51, kKeyPress);
    EXPECT_EQ(anim_.State().planes[0][10], 0);
    Use(8);
    anim_.OnKeyEvent(51, kKeyPress);
    EXPECT_EQ(anim_.State().planes[0][10], 1u << 2);
    anim_.OnKeyEvent(200, kKeyPress);  // out of range: ignored
    Use(7);
    anim_.OnKeyEvent(22, kKeyPress);
    EXPECT_EQ(engine_.Counters().levels[22], 255);
    EXPECT_EQ(anim_.State().held[22], 1);
}

TEST_F(KeyboardAnimationTest, MusicBarsFollowTheLevels) {
    Use(kKeyboardMusic);
    storage::AudioLightRecord audio;
    audio.audio_mode = 0;
    audio.fg_red = 255;
    audio.bk_blue = 255;
    anim_.SetAudioLight(audio);
    std::vector<int32_t> levels(kSpectrumBands, 0);
    levels[1] = 2000;  // q = 0: h = 100 × 6 / 600 = 1, rows 1..5 lit
    levels[2] = 1000;  // q = 300: h = 400 × 6 / 600 = 4, rows 4..5 lit
    anim_.OnAudioLevels(levels);
    anim_.DrawFrame(kKeyboardMusic, 0);
    const auto lit = [this](int column, int row) {
        const int key = kKeyMatrix[static_cast<size_t>(column)][static_cast<size_t>(row)];
        return engine_.Led(key) == (LedColour{255, 0, 0, 255});
    };
    for (int r = 1; r < 6; ++r)
        EXPECT_TRUE(lit(1, r)) << r;
    EXPECT_FALSE(lit(2, 3));
    EXPECT_TRUE(lit(2, 4));
    // Column 3 is silent: background at the brightness level.
    EXPECT_EQ(engine_.Led(kKeyMatrix[3][1]), (LedColour{0, 0, 255, 255}));
    // The levels are taken by the frame.
    EXPECT_EQ(anim_.State().spectrum[1], 0);
}

TEST_F(KeyboardAnimationTest, BadInputIsClamped) {
    storage::AudioLightRecord audio;
    audio.audio_mode = 99;
    anim_.SetAudioLight(audio);
    EXPECT_EQ(anim_.AudioLight().audio_mode, 0);
    anim_.OnAudioLevels(std::vector<int32_t>{-5, 1 << 30});
    EXPECT_EQ(anim_.State().spectrum[0], 0);
    EXPECT_EQ(anim_.State().spectrum[1], 4000);
    anim_.OnAudioPeak(std::vector<int32_t>{300, -1, 7});
    EXPECT_EQ(anim_.ExternalColour(), (Rgb{255, 0, 7}));
    // Every effect number draws without leaving the tables, music sub-modes included.
    for (int mode = 0; mode < kMusicSubModes; ++mode) {
        audio.audio_mode = static_cast<uint8_t>(mode);
        anim_.SetAudioLight(audio);
        for (int effect = 0; effect < 40; ++effect) {
            Use(static_cast<uint8_t>(effect));
            anim_.OnAudioLevels(std::vector<int32_t>(kSpectrumBands, 1500));
            for (int i = 0; i < 60; ++i) {
                anim_.DrawFrame(effect, static_cast<uint32_t>(i) * 5);
                anim_.OnKeyEvent(i * 3 % kKeyboardKeys, i % 2 == 0 ? kKeyPress : kKeyRelease);
            }
        }
    }
}

TEST_F(KeyboardAnimationTest, SameSeedSameFrames) {
    LightEngine other_engine;
    other_engine.SetLedCount(kKeyboardKeys);
    KeyboardAnimation other(other_engine, 7);
    AnimationRecord r;
    r.effect = {10, 4, 4, 1, 1, 0, 0, 0};
    anim_.SetRecord(r);
    other.SetRecord(r);
    for (int i = 0; i < 50; ++i) {
        anim_.DrawFrame(10, 0);
        other.DrawFrame(10, 0);
    }
    for (int k = 0; k < kKeyboardKeys; ++k)
        EXPECT_EQ(engine_.Led(k), other_engine.Led(k)) << k;
}

TEST_F(KeyboardAnimationTest, HueSpreadAndStaticRings) {
    Use(11);
    EXPECT_EQ(anim_.State().hue[0], 33);
    EXPECT_EQ(anim_.State().hue[5], 33 * 6 % 192);
    Use(6);
    anim_.DrawFrame(6, 0);
    EXPECT_EQ(engine_.Led(51), LedColour::Of(kColourWheel[138], 255));
    EXPECT_EQ(engine_.Led(30), LedColour::Of(kColourWheel[126], 255));
}

}  // namespace
}  // namespace zepho7::devices
