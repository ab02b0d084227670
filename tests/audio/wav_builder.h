// Builds small WAV files in memory for the audio tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace zepho7::audio::test {

// Appends the low bytes of v, least significant first: Le(out, 0x1234, 2) pushes 0x34 then 0x12.
inline void Le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the four characters only, without a terminating zero.
inline void Tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

// A WAV file whose samples are given as full-scale values (±1), one per channel per frame.
inline std::vector<uint8_t> MakeWav(const std::vector<double>& samples, int channels, int rate,
                                    int bits, bool is_float, bool extensible = false) {
    // Samples are written in the order given, so for stereo they must alternate left, right within
    // each frame.
    std::vector<uint8_t> data;
    for (double s : samples) {
        if (is_float && bits == 32) {
            const float f = static_cast<float>(s);
            uint32_t raw;
            std::memcpy(&raw, &f, 4);
            Le(data, raw, 4);
        } else if (is_float) {
            uint64_t raw;
            std::memcpy(&raw, &s, 8);
            Le(data, raw, 8);
        } else if (bits == 8) {
            // 8-bit samples are unsigned around 128: -1 gives 1, 0 gives 128, 1 gives 255.
            data.push_back(static_cast<uint8_t>(std::lround(s * 127.0) + 128));
        } else {
            // Full scale is 2^(bits - 1) - 1, e.g. 32767 at 16 bits; a negative value keeps its
            // two's complement pattern in the low bytes Le writes, so -1.0 at 16 bits is -32767,
            // written 0x01 0x80.
            const double scale = std::ldexp(1.0, bits - 1) - 1;
            Le(data, static_cast<uint64_t>(std::llround(s * scale)), bits / 8);
        }
    }
    std::vector<uint8_t> fmt;
    // Format code 0xFFFE marks the extensible form, 3 floating point, 1 integer PCM.
    Le(fmt, extensible ? 0xFFFE : (is_float ? 3 : 1), 2);
    Le(fmt, static_cast<uint64_t>(channels), 2);
    Le(fmt, static_cast<uint64_t>(rate), 4);
    // Byte rate and block size follow from the other fields: mono 16-bit at 8000 Hz gives 16000
    // and 2.
    Le(fmt, static_cast<uint64_t>(rate * channels * bits / 8), 4);
    Le(fmt, static_cast<uint64_t>(channels * bits / 8), 2);
    Le(fmt, static_cast<uint64_t>(bits), 2);
    if (extensible) {
        // 22 extra bytes: valid bits, channel mask and the 16-byte sub-format, whose first two
        // bytes carry the format code and the rest are zero.
        Le(fmt, 22, 2);
        Le(fmt, static_cast<uint64_t>(bits), 2);
        Le(fmt, 0, 4);                 // channel mask
        Le(fmt, is_float ? 3 : 1, 2);  // sub-format GUID, format code first
        for (int i = 0; i < 14; ++i)
            fmt.push_back(0);
    }
    std::vector<uint8_t> file;
    Tag(file, "RIFF");
    Le(file, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    Tag(file, "WAVE");
    Tag(file, "LIST");  // a chunk to skip, odd-sized to check the padding
    // The declared size is 3; the zero written after "abc" is the pad byte.
    Le(file, 3, 4);
    file.insert(file.end(), {'a', 'b', 'c', 0});
    Tag(file, "fmt ");
    Le(file, fmt.size(), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    Tag(file, "data");
    Le(file, data.size(), 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

inline std::vector<float> Sine(double hz, int rate, double seconds, double amplitude) {
    // The sample count is rate * seconds truncated; sample i is amplitude * sin(2π * hz * i /
    // rate), starting at 0.
    std::vector<float> out(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

}  // namespace zepho7::audio::test
