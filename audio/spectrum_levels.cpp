/*
 * Turns each analysis frame into band levels that follow change. Take folds the per-value absolute
 * difference to the previous frame into the chosen target's running levels, and on every
 * kFramesPerHandOn-th call it copies those levels into the output arrays the getters return.
 * previous_ and counter_ are shared by both targets, so switching target keeps the frame history
 * and the count. Reset puts every array and the counter back to zero.
 */
#include "audio/spectrum_levels.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace zepho7::audio {

namespace {

constexpr uint64_t kLevelCap = std::numeric_limits<int32_t>::max();

template <size_t N>
void Smooth(std::array<uint32_t, N>& levels, const std::array<uint64_t, kAnalysisValues>& diff) {
    // Band k looks at the five differences starting at 5 * k but adds only the first four, plus
    // its old level, then divides by 4. For example, old 8 and differences 4, 4, 4, 4 give (8 +
    // 16) / 4 = 6.
    for (size_t k = 0; k < N; ++k) {
        // 64-bit sums: four differences of 32-bit values cannot overflow them.
        const uint64_t sum =
            uint64_t{levels[k]} + diff[5 * k] + diff[5 * k + 1] + diff[5 * k + 2] + diff[5 * k + 3];
        // The cap keeps the level within int32, so the later copy into the int32 output arrays
        // stays non-negative.
        levels[k] = static_cast<uint32_t>(std::min(sum / 4, kLevelCap));
    }
}

}  // namespace

bool SpectrumLevels::Take(std::span<const int32_t> values, LevelsTarget target) {
    // This counts every call, kNone included, but only the two device cases reset it.
    ++counter_;
    std::array<uint64_t, kAnalysisValues> diff{};
    for (size_t i = 0; i < kAnalysisValues; ++i) {
        // Missing values count as 0, so a short frame reads as a drop to silence for those
        // positions.
        const int64_t v = i < values.size() ? values[i] : 0;
        // Both operands are int32 values widened to 64 bits, so neither the subtraction nor llabs
        // can overflow.
        diff[i] = static_cast<uint64_t>(std::llabs(v - previous_[i]));
        previous_[i] = static_cast<int32_t>(v);
    }
    switch (target) {
        case LevelsTarget::kKeyboard:
            Smooth(keyboard_, diff);
            if (counter_ < kFramesPerHandOn)
                return false;
            counter_ = 0;
            std::copy(keyboard_.begin(), keyboard_.end(), keyboard_out_.begin());
            return true;
        case LevelsTarget::kMouse:
            Smooth(mouse_, diff);
            if (counter_ < kFramesPerHandOn)
                return false;
            counter_ = 0;
            // The mouse output drops band 0: mouse_[1..9] go to slots 0..8, and slot 9 keeps the 0
            // from the fill.
            mouse_out_.fill(0);
            std::copy(mouse_.begin() + 1, mouse_.end(), mouse_out_.begin());
            return true;
        case LevelsTarget::kNone:
            break;
    }
    return false;
}

void SpectrumLevels::Reset() {
    *this = SpectrumLevels{};
}

}  // namespace zepho7::audio
