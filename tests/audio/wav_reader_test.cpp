/*
 * Checks ParseWav and DecodeMono on files built by MakeWav. Eight sample formats each carry the
 * same stereo samples, which must decode to their mono mix within a tolerance fitted to the
 * format's precision. Copies of one small valid file are then damaged at fixed offsets, and each
 * must fail with an error naming the problem.
 */
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include "tests/audio/wav_builder.h"

namespace zepho7::audio {
namespace {

using test::Le;
using test::MakeWav;

// tolerance allows for rounding to the format's step, about 0.008 at 8 bits, hence 0.02 there.
struct Format {
    int bits;
    bool is_float;
    bool extensible;
    double tolerance;
};

class WavFormatTest : public ::testing::TestWithParam<Format> {};

// Two channels, mixed to mono: (left + right) / 2.
TEST_P(WavFormatTest, DecodesToMono) {
    const Format f = GetParam();
    // Four stereo frames whose mono mixes are 0.375, -0.75, 0 and 0.25; starting at frame 1 skips
    // the first.
    const std::vector<double> samples = {0.5, 0.25, -1.0, -0.5, 0.0, 0.0, 0.75, -0.25};
    const std::vector<uint8_t> file = MakeWav(samples, 2, 22050, f.bits, f.is_float, f.extensible);
    const WavParse parse = ParseWav(file);
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.info.sample_rate, 22050);
    EXPECT_EQ(parse.info.channels, 2);
    // Eight samples over two channels make four frames.
    EXPECT_EQ(parse.info.frames, 4u);
    std::vector<float> mono;
    DecodeMono(file, parse.info, 1, 10, mono);  // more asked than there is: the rest only
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_NEAR(mono[0], -0.75, f.tolerance);
    EXPECT_NEAR(mono[1], 0.0, f.tolerance);
    EXPECT_NEAR(mono[2], 0.25, f.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavFormatTest,
    ::testing::Values(Format{8, false, false, 0.02}, Format{16, false, false, 1e-4},
                      Format{24, false, false, 1e-6}, Format{32, false, false, 1e-6},
                      Format{32, true, false, 1e-7}, Format{64, true, false, 1e-7},
                      Format{24, false, true, 1e-6}, Format{32, true, true, 1e-7}));

// Four mono 16-bit samples at 8000 Hz: 8 data bytes and a block size of 2.
std::vector<uint8_t> Good() {
    return MakeWav({0.1, 0.2, 0.3, 0.4}, 1, 8000, 16, false);
}
// Offset of the fmt chunk's body in Good(): RIFF header 12, LIST chunk 8 + 4, fmt header 8.
constexpr size_t kFmt = 12 + 12 + 8;

// Writes 16 bits little-endian, the byte order of the fmt fields.
void Put16(std::vector<uint8_t>& file, size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> file;
    const char* error_part;
};

TEST(WavReader, BadFilesSayWhy) {
    std::vector<BadCase> cases;
    const std::string text = "hello world!";
    cases.push_back({"empty", std::vector<uint8_t>(), "not a WAV"});
    cases.push_back({"text", std::vector<uint8_t>(text.begin(), text.end()), "not a WAV"});
    {
        std::vector<uint8_t> f = Good();
        f.resize(f.size() - 3);  // body cut short
        cases.push_back({"truncated", f, "truncated"});
    }
    {
        std::vector<uint8_t> f = Good();
        // The data chunk's size field sits just before the 8 data bytes; 0x7F in its top byte
        // claims over 2 GB.
        const size_t data_size_at = f.size() - 8 - 4;
        f[data_size_at + 3] = 0x7F;  // about 2 GB declared
        cases.push_back({"huge declared size", f, "declares"});
    }
    {
        std::vector<uint8_t> f = Good();
        // The fmt body holds the format code at +0, channels at +2, block size at +12 and bits at
        // +14.
        Put16(f, kFmt + 2, 0);
        cases.push_back({"no channels", f, "channel count 0"});
    }
    {
        std::vector<uint8_t> f = Good();
        Put16(f, kFmt, 2);  // ADPCM
        cases.push_back({"ADPCM", f, "unsupported sample format 2"});
    }
    {
        std::vector<uint8_t> f = Good();
        Put16(f, kFmt + 14, 12);
        cases.push_back({"12 bits", f, "12 bits"});
    }
    {
        std::vector<uint8_t> f = Good();
        // Good's block is 2 bytes (one channel of 16 bits), so 4 contradicts it.
        Put16(f, kFmt + 12, 4);
        cases.push_back({"block size", f, "block size"});
    }
    {
        std::vector<uint8_t> f = Good();
        // kFmt - 8 cuts the file where the fmt chunk header would begin.
        f.resize(kFmt - 8);  // header and a skipped chunk only
        cases.push_back({"no format", f, "no format chunk"});
    }
    {
        std::vector<uint8_t> f = Good();
        // Keeps the 16-byte fmt body and nothing after it.
        f.resize(kFmt + 16);
        cases.push_back({"no data", f, "no data chunk"});
    }
    {
        std::vector<uint8_t> f = Good();
        // kFmt - 4 is the low byte of the fmt chunk's size, turning 16 into 240.
        f[kFmt - 4] = 0xF0;  // the format chunk claims more than the file holds
        cases.push_back({"format too long", f, "format chunk"});
    }
    for (const BadCase& c : cases) {
        const WavParse parse = ParseWav(c.file);
        EXPECT_FALSE(parse.ok) << c.name;
        EXPECT_NE(parse.error.find(c.error_part), std::string::npos)
            << c.name << ": " << parse.error;
    }
}

}  // namespace
}  // namespace zepho7::audio
