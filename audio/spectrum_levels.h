// The main program's handling of the capture program's analysis frames: band levels that react
// to change (the absolute difference to the previous frame), 25 for keyboards and 10 for mice,
// handed on every third frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/analysis.h"

namespace zepho7::audio {

inline constexpr int kKeyboardBands = 25;
inline constexpr int kMouseBands = 10;
inline constexpr int kFramesPerHandOn = 3;
// The count passed with the levels to the devices' audio input.
inline constexpr int32_t kLevelsAmplitude = 500;

enum class LevelsTarget { kNone, kKeyboard, kMouse };

class SpectrumLevels {
  public:
    // Takes one frame (values beyond 500 were cut by the caller; missing ones count as 0).
    // Returns true when the levels for the target are due now; they are then in Keyboard() or
    // MouseOut().
    bool Take(std::span<const int32_t> values, LevelsTarget target);

    [[nodiscard]] const std::array<int32_t, kKeyboardBands>& Keyboard() const {
        return keyboard_out_;
    }
    // The mouse's bands 1..9, then zeros.
    [[nodiscard]] const std::array<int32_t, kMouseBands>& MouseOut() const { return mouse_out_; }
    [[nodiscard]] uint32_t FrameCounter() const { return counter_; }
    void Reset();

  private:
    std::array<int32_t, kAnalysisValues> previous_{};
    std::array<uint32_t, kKeyboardBands> keyboard_{};
    std::array<uint32_t, kMouseBands> mouse_{};
    std::array<int32_t, kKeyboardBands> keyboard_out_{};
    std::array<int32_t, kMouseBands> mouse_out_{};
    uint32_t counter_ = 0;
};

}  // namespace zepho7::audio
