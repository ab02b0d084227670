// A small reader of PCM WAV files: 8/16/24/32-bit integer and 32/64-bit float samples, any
// channel count and rate, the plain and the extensible format header. It only looks at the
// bytes it is given and checks every size against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zepho7::audio {

struct WavInfo {
    int sample_rate = 0;
    int channels = 0;
    int bits = 0;
    bool is_float = false;
    size_t data_offset = 0;  // of the first sample frame in the file
    size_t frames = 0;       // whole sample frames in the data chunk
    [[nodiscard]] size_t FrameBytes() const {
        return static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
    }
};

struct WavParse {
    bool ok = false;
    std::string error;  // why not, for the user
    WavInfo info;
};

WavParse ParseWav(std::span<const uint8_t> file);

// Appends frames [first, first + count) of the file, mixed to mono, as floats in ±1.
void DecodeMono(std::span<const uint8_t> file, const WavInfo& info, size_t first, size_t count,
                std::vector<float>& out);

}  // namespace zepho7::audio
