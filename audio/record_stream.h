// The framing between zepho7 and zepho7-audio: each record is a 32-bit little-endian type, a
// 32-bit little-endian payload length and the payload. The reader takes bytes as they come
// from a pipe, hands out whole records, and skips garbage byte by byte until a plausible
// header lines up again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zepho7::audio {

enum RecordType : uint32_t {
    kRecordSpectrum = 1,  // capture → main: 500 × int32 analysis values
    kRecordPeak = 2,      // capture → main: 6 × int32, red, green, blue first
    kRecordStyle = 10,    // main → capture: 40 bytes, the three levels as int32 first
    kRecordCommand = 11,  // main → capture: int32 command, int32 value
};

enum Command : int32_t {
    kCommandHello = 0,    // value: the main program's process id
    kCommandStart = 1,    // send records
    kCommandStop = 2,     // send nothing until the next start
    kCommandReset = 3,    // forget the analysis history
    kCommandRelease = 4,  // leave the sound server until the next start
    kCommandQuit = 5,
    kCommandRed = 6,  // the peak colour's red, green and blue (0..255)
    kCommandGreen = 7,
    kCommandBlue = 8,
};

inline constexpr size_t kRecordHeaderSize = 8;
inline constexpr size_t kSpectrumBytes = 2000;
inline constexpr size_t kPeakBytes = 24;
inline constexpr size_t kStyleBytes = 40;
inline constexpr size_t kCommandBytes = 8;
// Longer payloads are taken as garbage: no record of ours comes near this.
inline constexpr uint32_t kMaxPayload = 4096;

struct Record {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

// Appends one framed record to out.
void AppendRecord(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload);
void AppendRecord(std::vector<uint8_t>& out, uint32_t type, std::span<const int32_t> values);
// The little-endian int32 values of a payload, at most max_values (a partial last value dropped).
std::vector<int32_t> PayloadValues(std::span<const uint8_t> payload, size_t max_values);

class RecordReader {
  public:
    // Takes more bytes from the stream.
    void Feed(std::span<const uint8_t> bytes);
    // The next whole record, or false when more bytes are needed.
    bool Next(Record& record);
    // Bytes skipped as garbage so far, and bytes of an unfinished record still held.
    [[nodiscard]] size_t SkippedBytes() const { return skipped_; }
    [[nodiscard]] size_t PendingBytes() const { return buffer_.size() - start_; }

  private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t skipped_ = 0;
};

}  // namespace zepho7::audio
