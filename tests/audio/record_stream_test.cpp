/*
 * Builds records with AppendRecord and feeds them to RecordReader in chunks of 1, 7 and 4096
 * bytes, calling Next after each Feed until nothing whole is left. The cases check that junk ahead
 * of good records is skipped and counted in SkippedBytes, that an incomplete record stays in
 * PendingBytes instead of being handed out, and that PayloadValues decodes only whole
 * little-endian int32 values up to the limit it is given.
 */
#include "audio/record_stream.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zepho7::audio {
namespace {

// Values run first, first + 1, ..., first + 499, so value i is first + i.
std::vector<uint8_t> Spectrum(int32_t first) {
    std::vector<int32_t> values(500);
    std::iota(values.begin(), values.end(), first);
    std::vector<uint8_t> out;
    AppendRecord(out, kRecordSpectrum, std::span<const int32_t>(values));
    return out;
}

std::vector<Record> ReadAll(const std::vector<uint8_t>& bytes, size_t chunk, RecordReader& reader) {
    std::vector<Record> records;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        // The last chunk is shortened to what remains, so a record can be split anywhere, even
        // inside its header.
        reader.Feed(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
        Record r;
        while (reader.Next(r))
            records.push_back(r);
    }
    return records;
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> prefix;  // what comes before two good records
    size_t skipped;
};

TEST(RecordReader, ResynchronisesAfterGarbage) {
    std::vector<uint8_t> bad_length;
    AppendRecord(bad_length, kRecordSpectrum, std::span<const uint8_t>());
    // With byte 4 at 0xFF and byte 7 at 0x7F the header declares a length near 2 GB; all 8 bytes
    // of this empty record must be skipped.
    bad_length[4] = 0xFF;
    bad_length[7] = 0x7F;  // a 2 GB record: garbage, not a wait
    const std::vector<StreamCase> cases = {
        {"clean", {}, 0},
        {"text", {'n', 'o', 'i', 's', 'e'}, 5},
        {"bad length", bad_length, 8},
        {"unknown type", {99, 0, 0, 0, 4, 0, 0, 0}, 8},
    };
    for (const StreamCase& c : cases) {
        for (size_t chunk : {1u, 7u, 4096u}) {
            std::vector<uint8_t> stream = c.prefix;
            for (int32_t first : {10, 20}) {
                const std::vector<uint8_t> r = Spectrum(first);
                stream.insert(stream.end(), r.begin(), r.end());
            }
            RecordReader reader;
            const std::vector<Record> records = ReadAll(stream, chunk, reader);
            ASSERT_EQ(records.size(), 2u) << c.name << " by " << chunk;
            EXPECT_EQ(records[1].type, kRecordSpectrum);
            const std::vector<int32_t> values = PayloadValues(records[1].payload, 500);
            ASSERT_EQ(values.size(), 500u);
            // The second record starts at 20, so its values run 20 to 519.
            EXPECT_EQ(values[0], 20);
            EXPECT_EQ(values[499], 519);
            EXPECT_EQ(reader.SkippedBytes(), c.skipped) << c.name;
            // Nothing may remain pending after two complete records.
            EXPECT_EQ(reader.PendingBytes(), 0u);
        }
    }
}

TEST(RecordReader, TruncatedRecordIsHeldNotHandedOut) {
    std::vector<uint8_t> stream = Spectrum(0);
    // One byte short: nothing is handed out and every byte waits in PendingBytes.
    stream.resize(stream.size() - 1);
    RecordReader reader;
    EXPECT_TRUE(ReadAll(stream, 64, reader).empty());
    EXPECT_EQ(reader.PendingBytes(), stream.size());
}

TEST(RecordReader, PayloadValuesAreCutToTheirArea) {
    const std::vector<uint8_t> payload = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9};
    // Four 0xFF bytes read as -1; the limit of 6 is above the two whole values present, so the
    // result stops at those two.
    EXPECT_EQ(PayloadValues(payload, 6), (std::vector<int32_t>{1, -1}));  // half a value dropped
    // A limit of 1 keeps only the first value.
    EXPECT_EQ(PayloadValues(payload, 1), (std::vector<int32_t>{1}));
}

}  // namespace
}  // namespace zepho7::audio
