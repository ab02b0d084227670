/*
 * Writes and reads the record framing. AppendRecord puts the type and length in little-endian
 * order ahead of the payload, and PayloadValues reads int32s back. RecordReader keeps the bytes it
 * has received and an offset start_ past the records it has already handed out. Next parses
 * records from that offset, and Feed compacts the buffer before adding more.
 */
#include "audio/record_stream.h"

#include "base/le.h"

namespace zepho7::audio {

namespace {

// Lowest byte first, whatever the host order: 11 becomes 0B 00 00 00.
void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

bool KnownType(uint32_t type) {
    return type == kRecordSpectrum || type == kRecordPeak || type == kRecordStyle ||
           type == kRecordCommand;
}

}  // namespace

void AppendRecord(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload) {
    AppendLe32(out, type);
    AppendLe32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendRecord(std::vector<uint8_t>& out, uint32_t type, std::span<const int32_t> values) {
    AppendLe32(out, type);
    // The length is in bytes: 500 values give a 2000-byte payload, or 2008 bytes with the header.
    AppendLe32(out, static_cast<uint32_t>(values.size() * 4));
    for (int32_t v : values)
        AppendLe32(out, static_cast<uint32_t>(v));
}

std::vector<int32_t> PayloadValues(std::span<const uint8_t> payload, size_t max_values) {
    std::vector<int32_t> values;
    // A partial value is dropped: 10 bytes with max_values 3 gives 2 values.
    const size_t count = std::min(payload.size() / 4, max_values);
    values.reserve(count);
    for (size_t i = 0; i < count; ++i)
        values.push_back(static_cast<int32_t>(ReadLe32(payload.data() + 4 * i)));
    return values;
}

void RecordReader::Feed(std::span<const uint8_t> bytes) {
    // Drop what was consumed before growing, so the buffer never holds more than a record.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

bool RecordReader::Next(Record& record) {
    while (buffer_.size() - start_ >= kRecordHeaderSize) {
        const uint8_t* header = buffer_.data() + start_;
        const uint32_t type = ReadLe32(header);
        const uint32_t length = ReadLe32(header + 4);
        // An unknown type or an oversized length moves on by one byte, so a real header later in
        // the bytes can line up again.
        if (!KnownType(type) || length > kMaxPayload) {
            ++start_;
            ++skipped_;
            continue;
        }
        // An incomplete payload leaves start_ at its header, so the record is parsed again once
        // more bytes arrive.
        if (buffer_.size() - start_ - kRecordHeaderSize < length)
            return false;
        record.type = type;
        record.payload.assign(header + kRecordHeaderSize, header + kRecordHeaderSize + length);
        start_ += kRecordHeaderSize + length;
        return true;
    }
    return false;
}

}  // namespace zepho7::audio
