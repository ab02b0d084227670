// Whatever arrives on the capture program's pipe, in whatever pieces, the reader hands out only
// records of known types whose payload fits the limit, and holds less than one record; the
// capture side's command handling takes any of it.
#include <cstdlib>
#include <vector>

#include "audio/capture_session.h"
#include "audio/record_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zepho7::audio;
    if (size < 1)
        return 0;
    // The first byte sets the size of the pieces the stream comes in.
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    RecordReader reader;
    // One session for all inputs: setting up its analysis costs more than a run.
    static CaptureSession session(48000, CaptureSession::Output::kRecords,
                                  [](std::span<const uint8_t>) { return true; });
    size_t consumed = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        reader.Feed({data + at, n});
        (void)session.TakeInput({data + at, n});
        Record record;
        while (reader.Next(record)) {
            if (record.payload.size() > kMaxPayload)
                std::abort();
            if (record.type != kRecordSpectrum && record.type != kRecordPeak &&
                record.type != kRecordStyle && record.type != kRecordCommand)
                std::abort();
            consumed += kRecordHeaderSize + record.payload.size();
            (void)PayloadValues(record.payload, 500);
        }
    }
    if (consumed + reader.SkippedBytes() + reader.PendingBytes() != size)
        std::abort();
    if (reader.PendingBytes() >= kRecordHeaderSize + kMaxPayload)
        std::abort();
    return 0;
}
