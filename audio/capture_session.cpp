/*
 * Sits between a sound source and the output. Feed passes samples to the Analyser, whose frames go
 * through OnFrame's silence rule to Emit. Emit formats each frame as records or a text line and
 * hands the bytes to the writer. TakeInput parses command records and sets the flags that Emit and
 * the capture loop read. A failed write is sticky: once set, nothing more is written and the
 * capture loops stop.
 */
#include "audio/capture_session.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zepho7::audio {

CaptureSession::CaptureSession(int sample_rate, Output output, Writer writer)
    : analyser_(sample_rate), output_(output), writer_(std::move(writer)) {}

void CaptureSession::Feed(std::span<const float> mono) {
    analyser_.Feed(mono, [this](const Frame& frame) { OnFrame(frame); });
}

void CaptureSession::FeedSilence(size_t samples) {
    // The member buffer is reused, so repeated calls only reallocate when a longer run of silence
    // is asked for.
    silence_.assign(samples, 0.0f);
    Feed(silence_);
}

// Counts are per silent run. Silent frames 1–99 go out as they are; frames 100–109 go out as zero
// frames; after that nothing is sent until a frame with sound resets both counters.
void CaptureSession::OnFrame(const Frame& frame) {
    ++frame_number_;
    if (!frame.silent) {
        silent_frames_ = 0;
        zero_frames_sent_ = 0;
        Emit(frame);
        return;
    }
    if (++silent_frames_ < kSilentFramesBeforeQuiet) {
        Emit(frame);  // values falling at the style's decay
        return;
    }
    if (zero_frames_sent_ >= kZeroFramesAfterSilence)
        return;
    ++zero_frames_sent_;
    // Value-initialised, so every value is zero and beat is false.
    static const Frame kZero{};
    Emit(kZero);
}

void CaptureSession::Emit(const Frame& frame) {
    // While stopped, frames are still counted and the silence counters still advance; only the
    // output is skipped.
    if (!sending_ || write_failed_)
        return;
    out_.clear();
    if (output_ == Output::kRecords) {
        AppendRecord(out_, kRecordSpectrum, std::span<const int32_t>(frame.values));
        if (frame.beat) {
            const int32_t peak[6] = {peak_colour_[0],       peak_colour_[1],
                                     peak_colour_[2],       frame.beat_info.strength,
                                     frame.beat_info.group, frame.beat_info.number};
            AppendRecord(out_, kRecordPeak, std::span<const int32_t>(peak));
        }
    } else {
        levels_.Take(frame.values, LevelsTarget::kKeyboard);
        // Every frame's line: time, the 25 group peaks, then the 25 keyboard levels as the main
        // program would compute them (handed on every third frame).
        std::string line = std::to_string(frame_number_ * 10) + " ms peaks";
        for (int g = 0; g < kGroups; ++g)
            line += ' ' + std::to_string(frame.values[static_cast<size_t>(g * 5 + 4)]);
        line += " levels";
        for (int32_t level : levels_.Keyboard())
            line += ' ' + std::to_string(level);
        if (frame.beat)
            line += " beat " + std::to_string(frame.beat_info.strength);
        line += '\n';
        out_.assign(line.begin(), line.end());
    }
    if (!writer_(out_))
        write_failed_ = true;
}

bool CaptureSession::TakeInput(std::span<const uint8_t> bytes) {
    // After "quit" nothing more is read: bytes fed then would only pile up in the reader.
    if (quit_)
        return false;
    commands_.Feed(bytes);
    Record record;
    // Records after a quit in the same batch stay unread.
    while (!quit_ && commands_.Next(record)) {
        if (record.type == kRecordStyle) {
            const std::vector<int32_t> v = PayloadValues(record.payload, 3);
            // PayloadValues stops at three, so a full 40-byte style gives three values; a payload
            // shorter than 12 bytes is ignored.
            if (v.size() == 3)
                analyser_.SetStyle({v[0], v[1], v[2]});
            continue;
        }
        if (record.type != kRecordCommand)
            continue;
        const std::vector<int32_t> v = PayloadValues(record.payload, 2);
        if (v.size() != 2)
            continue;
        switch (v[0]) {
            case kCommandStart:
                sending_ = true;
                released_ = false;
                break;
            case kCommandStop:
                sending_ = false;
                break;
            case kCommandReset:
                analyser_.Reset();
                silent_frames_ = 0;
                zero_frames_sent_ = 0;
                break;
            case kCommandRelease:
                sending_ = false;
                released_ = true;
                break;
            case kCommandQuit:
                quit_ = true;
                break;
            case kCommandRed:
            case kCommandGreen:
            case kCommandBlue:
                // The command minus kCommandRed gives index 0, 1 or 2. The value is clamped, so
                // 300 becomes 255 and -5 becomes 0.
                peak_colour_[v[0] - kCommandRed] = std::clamp(v[1], 0, 255);
                break;
            default:  // the hello and anything newer
                break;
        }
    }
    return !quit_;
}

}  // namespace zepho7::audio
