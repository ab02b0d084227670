/*
 * Feeds synthetic sine tones and silence through Analyser and checks the Frame values it passes to
 * its callback, then runs such frames through SpectrumLevels. A Frame holds five values per group:
 * four sub-band values at g*5 to g*5+3 and the group's peak at g*5+4, which the tests read by
 * index arithmetic. Analyser keeps state between Feed calls, so the silence test primes it with a
 * tone in one call and measures the fall in the next. SpectrumLevels hands out levels only on
 * every third Take, keeping its counter and levels between calls.
 */
#include "audio/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/spectrum_levels.h"
#include "tests/audio/wav_builder.h"

namespace zepho7::audio {
namespace {

using test::Sine;

// The group (0..24) with the highest peak value in the frame.
int LoudestGroup(const Frame& frame) {
    // Starts at group 0 and compares with a strict >, so on a tie the lower group wins and an
    // all-zero frame gives 0.
    int best = 0;
    for (int g = 1; g < kGroups; ++g)
        if (frame.values[static_cast<size_t>(g * 5 + 4)] >
            frame.values[static_cast<size_t>(best * 5 + 4)])
            best = g;
    return best;
}

struct Tone {
    double hz;
    int group;  // as docs/audio.md's table names it
};

// Each case is a (tone, sample rate) pair, so every documented tone runs at both 48000 and 44100
// Hz.
class ToneTest : public ::testing::TestWithParam<std::tuple<Tone, int>> {};

TEST_P(ToneTest, TheDocumentedGroupRises) {
    const auto [tone, rate] = GetParam();
    // Checks the tone's documented group against GroupOf first, so a layout change fails here
    // rather than as a wrong loudest group further down.
    ASSERT_EQ(GroupOf(tone.hz), tone.group);
    Analyser analyser(rate);
    Frame last;
    int frames = 0;
    analyser.Feed(Sine(tone.hz, rate, 0.3, 0.1), [&](const Frame& f) {
        last = f;
        ++frames;
    });
    // 0.3 s makes 30 frames at either rate, one frame per 10 ms of input: 14400 samples at 48000
    // Hz, 13230 at 44100 Hz.
    EXPECT_EQ(frames, 30);
    EXPECT_FALSE(last.silent);
    // Only the last frame is checked, after the tone has sounded for the whole 0.3 s.
    EXPECT_EQ(LoudestGroup(last), tone.group);
    const int32_t peak = last.values[static_cast<size_t>(tone.group * 5 + 4)];
    EXPECT_GT(peak, 1000);
    // The peak is the largest of the group's four sub-bands.
    const auto* sub = &last.values[static_cast<size_t>(tone.group * 5)];
    EXPECT_EQ(peak, *std::max_element(sub, sub + 4));
    // The overall value must also rise above 0 while a tone sounds.
    EXPECT_GT(last.values[kOverallValue], 0);
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneTest,
                         ::testing::Combine(::testing::Values(Tone{60, 1}, Tone{100, 3},
                                                              Tone{250, 7}, Tone{1000, 13},
                                                              Tone{4000, 19}, Tone{12000, 23}),
                                            ::testing::Values(48000, 44100)));

// SubBandEdge(0) to SubBandEdge(100) span 40 Hz to 16 kHz over 100 sub-bands, i.e. 25 groups of
// four; GroupOf treats the range as half-open, so anything under 40 and 16000 itself give -1 while
// 15999 falls in the top group 24.
TEST(Analysis, LayoutSpansFortyHertzToSixteenKilohertz) {
    EXPECT_DOUBLE_EQ(SubBandEdge(0), 40.0);
    EXPECT_NEAR(SubBandEdge(100), 16000.0, 1e-6);
    EXPECT_EQ(GroupOf(39.9), -1);
    EXPECT_EQ(GroupOf(16000), -1);
    EXPECT_EQ(GroupOf(15999), 24);
}

TEST(Analysis, SilenceGivesZerosAndFallsAtTheStyleDecay) {
    Analyser analyser(48000);
    std::vector<Frame> frames;
    auto keep = [&](const Frame& f) { frames.push_back(f); };
    // Primes the analyser with 0.2 s of a 1 kHz tone; those frames are cleared so only the silent
    // ones are counted.
    analyser.Feed(Sine(1000, 48000, 0.2, 0.1), keep);
    frames.clear();
    analyser.Feed(std::vector<float>(48000, 0.0f), keep);
    // One second of zeros at 48000 Hz makes 100 frames.
    ASSERT_EQ(frames.size(), 100u);
    EXPECT_TRUE(frames.front().silent);
    // Falling, not dropping: the first silent frame still shows the tone.
    EXPECT_GT(frames.front().values[13 * 5 + 4], 0);
    // By the hundredth silent frame every value, peaks and overall included, has decayed to 0.
    EXPECT_TRUE(std::all_of(frames.back().values.begin(), frames.back().values.end(),
                            [](int32_t v) { return v == 0; }));
}

TEST(Analysis, StyleLevelsChangeScaleAndFloor) {
    // Builds a fresh Analyser per call so no state carries over between styles, and returns group
    // 13's peak from the last frame of 0.2 s of a 1 kHz tone.
    auto peak_with = [](StyleLevels style, double amplitude) {
        Analyser analyser(48000);
        analyser.SetStyle(style);
        int32_t peak = 0;
        analyser.Feed(Sine(1000, 48000, 0.2, amplitude),
                      [&](const Frame& f) { peak = f.values[13 * 5 + 4]; });
        return peak;
    };
    // StyleLevels is set positionally; these cases vary only the first field (higher gives a
    // larger peak) and the third (higher gives a smaller one), leaving the middle one at 5.
    EXPECT_GT(peak_with({9, 5, 5}, 0.1), peak_with({0, 5, 5}, 0.1));  // sensitivity
    EXPECT_GT(peak_with({5, 5, 0}, 0.1), peak_with({5, 5, 9}, 0.1));  // threshold
    EXPECT_EQ(peak_with({5, 5, 9}, 0.001), 0);                        // -60 dB under a -48 floor
    // With the third field at 0 the same quiet tone still shows, so the zero above comes from the
    // floor, not from the tone being inaudible.
    EXPECT_GT(peak_with({5, 5, 0}, 0.001), 0);
}

// Four 0.1 s kicks of 80 Hz at amplitude 0.5, each followed by 24000 zero samples (0.5 s), make
// 2.4 s; the silence lets the bass fall so each kick is a fresh onset, and exactly four beats must
// come.
TEST(Analysis, BeatsComeOnBassOnsets) {
    Analyser analyser(48000);
    std::vector<Beat> beats;
    std::vector<float> sound;
    for (int i = 0; i < 4; ++i) {
        const std::vector<float> kick = Sine(80, 48000, 0.1, 0.5);
        sound.insert(sound.end(), kick.begin(), kick.end());
        sound.resize(sound.size() + 24000, 0.0f);
    }
    analyser.Feed(sound, [&](const Frame& f) {
        if (f.beat)
            beats.push_back(f.beat_info);
    });
    ASSERT_EQ(beats.size(), 4u);
    // beat_info.number counts the beats, so the fourth beat carries 4.
    EXPECT_EQ(beats.back().number, 4);
    EXPECT_GT(beats.front().strength, 0);
}

// The main program's processing of frames.
TEST(SpectrumLevels, KeyboardLevelsEveryThirdFrameAndFadeOnASteadyTone) {
    Analyser analyser(48000);
    SpectrumLevels levels;
    int handed = 0;
    int frames = 0;
    // -1 marks that no levels have been handed out yet.
    int32_t first_level = -1;
    int32_t last_level = -1;
    analyser.Feed(Sine(1000, 48000, 0.5, 0.1), [&](const Frame& f) {
        ++frames;
        // Take returns true only on frames where it handed out keyboard levels; other frames just
        // advance its counter.
        if (!levels.Take(f.values, LevelsTarget::kKeyboard))
            return;
        ++handed;
        if (first_level < 0)
            first_level = levels.Keyboard()[13];
        last_level = levels.Keyboard()[13];
    });
    // 0.5 s gives 50 frames, so 16 hand-outs (50 / 3 rounded down).
    EXPECT_EQ(handed, frames / 3);
    EXPECT_GT(first_level, 200);  // the onset lights the tone's column
    EXPECT_EQ(last_level, 0);     // a steady tone fades to dark
}

TEST(SpectrumLevels, MouseGetsBandsOneToNineThenZero) {
    SpectrumLevels levels;
    // A zero frame except the first sub-band of bands 0 to 9, set to 400, 800, ..., 4000.
    std::array<int32_t, kAnalysisValues> frame{};
    for (int j = 0; j < 10; ++j)
        frame[static_cast<size_t>(5 * j)] = 400 * (j + 1);  // band j's first sub-band
    EXPECT_FALSE(levels.Take(frame, LevelsTarget::kMouse));
    EXPECT_FALSE(levels.Take(frame, LevelsTarget::kMouse));
    // The first two Takes return false; levels come out only on the third.
    ASSERT_TRUE(levels.Take(frame, LevelsTarget::kMouse));
    // Frame 1: level = 400(j+1) / 4; frames 2 and 3 bring no change: level /= 4 twice.
    for (int j = 1; j < 10; ++j)
        EXPECT_EQ(levels.MouseOut()[static_cast<size_t>(j - 1)], 100 * (j + 1) / 16) << j;
    // The tenth mouse slot has no band behind it and stays 0.
    EXPECT_EQ(levels.MouseOut()[9], 0);
}

TEST(SpectrumLevels, ExtremeValuesNeitherOverflowNorWrap) {
    SpectrumLevels levels;
    std::array<int32_t, kAnalysisValues> high;
    std::array<int32_t, kAnalysisValues> low;
    // Frames of the largest and smallest int32_t values alternate high, low, high, so the third
    // Take hands out keyboard levels.
    high.fill(INT32_MAX);
    low.fill(INT32_MIN);
    for (int i = 0; i < 3; ++i)
        (void)levels.Take(i % 2 ? low : high, LevelsTarget::kKeyboard);
    // Every keyboard level saturates at INT32_MAX instead of wrapping past it.
    for (int32_t level : levels.Keyboard())
        EXPECT_EQ(level, INT32_MAX);
    // A short frame counts its missing values as 0; other kinds keep only the counter going.
    EXPECT_FALSE(levels.Take(std::span<const int32_t>(high.data(), 3), LevelsTarget::kNone));
    // The counter reads 1: the third Take closed a cycle and this fourth frame began the next.
    EXPECT_EQ(levels.FrameCounter(), 1u);
}

}  // namespace
}  // namespace zepho7::audio
