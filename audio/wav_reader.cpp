/*
 * Checks a RIFF/WAVE file held in memory and decodes its samples to mono floats. ParseWav walks
 * the chunks after the 12-byte header and checks each declared size against the bytes left. It
 * fills WavInfo from the format chunk and stops at the first data chunk, which must come after it.
 * DecodeMono relies on that WavInfo: it reads whole frames from data_offset, converts each
 * channel's sample with Sample and averages them.
 */
#include "audio/wav_reader.h"

#include <algorithm>
#include <cstring>

#include "base/le.h"

namespace zepho7::audio {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 1024;

// The caller must have four readable bytes at p.
bool Tag(const uint8_t* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

WavParse Fail(std::string why) {
    WavParse parse;
    parse.error = std::move(why);
    return parse;
}

// Integer samples are divided by 2^(bits-1) to land near ±1. 8-bit samples are unsigned around
// 128, so 0 maps to -1.0 and 255 to 127/128. Float samples are bit-copied from their little-endian
// words.
float Sample(const uint8_t* p, const WavInfo& info) {
    if (info.is_float) {
        if (info.bits == 32) {
            float v;
            const uint32_t raw = ReadLe32(p);
            std::memcpy(&v, &raw, sizeof v);
            return v;
        }
        // A 64-bit float is rebuilt with its low word first, then narrowed to float.
        const uint64_t raw = ReadLe32(p) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32);
        double v;
        std::memcpy(&v, &raw, sizeof v);
        return static_cast<float>(v);
    }
    switch (info.bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(ReadLe16(p)) / 32768.0f;
        case 24: {
            // The three bytes go into the top 24 bits, and the signed shift right by 8
            // sign-extends them. For example, FF FF FF becomes 0xFFFFFF00 >> 8 = -1.
            const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                                   (static_cast<uint32_t>(p[1]) << 16) |
                                                   (static_cast<uint32_t>(p[2]) << 24)) >>
                              8;
            return static_cast<float>(v) / 8388608.0f;
        }
        // ParseWav lets only 32 bits reach here; dividing in double keeps the full 32-bit
        // precision before rounding to float.
        default:
            return static_cast<float>(static_cast<int32_t>(ReadLe32(p)) / 2147483648.0);
    }
}

}  // namespace

WavParse ParseWav(std::span<const uint8_t> file) {
    if (file.size() < 12 || !Tag(file.data(), "RIFF") || !Tag(file.data() + 8, "WAVE"))
        return Fail("not a WAV file (no RIFF/WAVE header)");
    WavParse parse;
    bool have_format = false;
    uint16_t format = 0;
    size_t pos = 12;
    // pos never passes file.size(), because next is checked below, so this subtraction cannot
    // wrap.
    while (file.size() - pos >= 8) {
        const uint8_t* chunk = file.data() + pos;
        const uint32_t size = ReadLe32(chunk + 4);
        const size_t body = pos + 8;
        const size_t available = file.size() - body;
        if (Tag(chunk, "fmt ")) {
            // The size is checked against the bytes after the chunk header before any field is
            // read; 16 bytes cover every field read here.
            if (size < 16 || size > available)
                return Fail("the format chunk is too short");
            const uint8_t* f = chunk + 8;
            format = ReadLe16(f);
            parse.info.channels = ReadLe16(f + 2);
            parse.info.sample_rate =
                static_cast<int>(std::min<uint32_t>(ReadLe32(f + 4), 1u << 30));
            const uint16_t block_align = ReadLe16(f + 12);
            parse.info.bits = ReadLe16(f + 14);
            // For the extensible header, the code at offset 24 replaces the format; 40 bytes are
            // required so that read stays inside the chunk.
            if (format == kFormatExtensible) {
                if (size < 40)
                    return Fail("the extensible format chunk is too short");
                format = ReadLe16(f + 24);  // the sub-format GUID starts with the format code
            }
            if (format != kFormatPcm && format != kFormatFloat)
                return Fail("unsupported sample format " + std::to_string(format) +
                            " (only PCM integer or float)");
            parse.info.is_float = format == kFormatFloat;
            const int bits = parse.info.bits;
            const bool bits_ok = parse.info.is_float
                                     ? (bits == 32 || bits == 64)
                                     : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!bits_ok)
                return Fail("unsupported sample size of " + std::to_string(bits) + " bits");
            if (parse.info.channels == 0 || parse.info.channels > kMaxChannels)
                return Fail("unsupported channel count " + std::to_string(parse.info.channels));
            if (parse.info.sample_rate < 1000 || parse.info.sample_rate > 768000)
                return Fail("unsupported sample rate " + std::to_string(parse.info.sample_rate));
            // For example, 2 channels of 24-bit samples need a block_align of 6.
            if (block_align != parse.info.FrameBytes())
                return Fail("the block size does not match channels and sample size");
            have_format = true;
        } else if (Tag(chunk, "data")) {
            if (!have_format)
                return Fail("the data chunk comes before the format chunk");
            if (size > available)
                return Fail("the data chunk declares " + std::to_string(size) +
                            " bytes but the file holds " + std::to_string(available) +
                            " (truncated)");
            parse.info.data_offset = body;
            // Trailing bytes that do not make a whole frame are dropped. FrameBytes is nonzero
            // here because the channel count and bit size were both checked.
            parse.info.frames = size / parse.info.FrameBytes();
            parse.ok = true;
            return parse;
        }
        // Chunks are padded to an even length.
        const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1u);
        // A chunk that runs past the end stops the walk, and the result then reports the missing
        // chunk.
        if (next > file.size())
            break;
        pos = static_cast<size_t>(next);
    }
    return Fail(have_format ? "no data chunk" : "no format chunk");
}

void DecodeMono(std::span<const uint8_t> file, const WavInfo& info, size_t first, size_t count,
                std::vector<float>& out) {
    const size_t frame_bytes = info.FrameBytes();
    const size_t sample_bytes = static_cast<size_t>(info.bits / 8);
    // A zero frame size, as in a default WavInfo, or a start past the end appends nothing.
    if (first >= info.frames || frame_bytes == 0)
        return;
    // count is clamped to the frames left, so a large count simply reads to the end.
    count = std::min(count, info.frames - first);
    const uint8_t* p = file.data() + info.data_offset + first * frame_bytes;
    for (size_t i = 0; i < count; ++i, p += frame_bytes) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += Sample(p + static_cast<size_t>(c) * sample_bytes, info);
        // For example, stereo samples 0.5 and -0.25 give 0.125.
        out.push_back(static_cast<float>(sum / info.channels));
    }
}

}  // namespace zepho7::audio
