// Whatever a WAV file holds, the reader either says why it cannot use it or decodes exactly the
// frames it announced, never reading outside the file.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte beyond it is caught.
    const std::vector<uint8_t> file(data, data + size);
    const zepho7::audio::WavParse parse = zepho7::audio::ParseWav(file);
    if (!parse.ok) {
        if (parse.error.empty())
            std::abort();
        return 0;
    }
    const zepho7::audio::WavInfo& info = parse.info;
    if (info.data_offset + info.frames * info.FrameBytes() > size)
        std::abort();
    std::vector<float> mono;
    for (size_t first = 0; first < info.frames; first += 4096)
        zepho7::audio::DecodeMono(file, info, first, 4096, mono);
    if (mono.size() != info.frames)
        std::abort();
    return 0;
}
