// What the capture program does with frames and commands, whatever the sound comes from:
// analysis, the silence rule, the commands from the main program, records or text out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "audio/analysis.h"
#include "audio/record_stream.h"
#include "audio/spectrum_levels.h"

namespace zepho7::audio {

// After this many silent frames (1 s) only zero frames go out, then nothing.
inline constexpr int kSilentFramesBeforeQuiet = 100;
inline constexpr int kZeroFramesAfterSilence = 10;

class CaptureSession {
  public:
    enum class Output { kRecords, kText };
    // Writes every byte or returns false (the reader has gone).
    using Writer = std::function<bool(std::span<const uint8_t>)>;

    CaptureSession(int sample_rate, Output output, Writer writer);

    void Feed(std::span<const float> mono);
    // Takes command bytes from the main program; returns false once it asked to quit.
    bool TakeInput(std::span<const uint8_t> bytes);
    [[nodiscard]] bool Sending() const { return sending_; }
    [[nodiscard]] bool Released() const { return released_; }
    [[nodiscard]] bool WriteFailed() const { return write_failed_; }
    // Silent for so long that nothing is sent any more (until sound returns).
    [[nodiscard]] bool Quiet() const {
        return silent_frames_ >= kSilentFramesBeforeQuiet &&
               zero_frames_sent_ >= kZeroFramesAfterSilence;
    }
    [[nodiscard]] int SampleRate() const { return analyser_.SampleRate(); }
    [[nodiscard]] int HopSize() const { return analyser_.HopSize(); }
    // The sound went away (no server, no stream): the levels fall to zero and sending stops.
    void FeedSilence(size_t samples);

  private:
    void OnFrame(const Frame& frame);
    void Emit(const Frame& frame);

    Analyser analyser_;
    Output output_;
    Writer writer_;
    RecordReader commands_;
    SpectrumLevels levels_;  // for the text output: what the main program would see
    std::vector<uint8_t> out_;
    std::vector<float> silence_;
    int silent_frames_ = 0;
    int zero_frames_sent_ = 0;
    uint64_t frame_number_ = 0;
    bool sending_ = true;
    bool released_ = false;
    bool quit_ = false;
    bool write_failed_ = false;
    int32_t peak_colour_[3] = {255, 255, 255};
};

}  // namespace zepho7::audio
