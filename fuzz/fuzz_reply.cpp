// Whatever a device answers, the commands return one of their result codes and never read
// or write outside their buffers. The device answers from memory: each request it receives
// takes the next reply of the input, a length byte (replies up to 255 bytes; 0 means no answer
// at all) and that many bytes; once the input is used up it answers properly. Replies not read
// wait for the next read, as on a real link; a read with nothing waiting is a time-out, reported
// at once instead of waited out.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "transport/commands.h"

namespace {

using namespace zepho7;

class ScriptedDevice : public ExchangeLink {
  public:
    explicit ScriptedDevice(std::vector<std::vector<uint8_t>> script)
        : script_(std::move(script)) {}

    bool Write(const uint8_t* frame, size_t length) override {
        if (next_ < script_.size()) {
            if (!script_[next_].empty())
                pending_.push_back(script_[next_]);  // an empty reply is silence
            ++next_;
            return true;
        }
        std::vector<uint8_t> reply(frame, frame + std::min(length, kFrameSize));
        reply.resize(kFrameSize);
        reply[7] = 0;
        reply[8] = 0xFF;
        pending_.push_back(std::move(reply));
        return true;
    }

    bool Read(uint8_t* buffer, size_t length, size_t* bytes_read) override {
        if (pending_.empty())
            return false;  // the time-out
        const std::vector<uint8_t> reply = std::move(pending_.front());
        pending_.pop_front();
        const size_t n = std::min(length, reply.size());
        std::memcpy(buffer, reply.data(), n);
        *bytes_read = n;
        return true;
    }

  private:
    std::vector<std::vector<uint8_t>> script_;
    size_t next_ = 0;
    std::deque<std::vector<uint8_t>> pending_;
};

bool IsResultCode(int r) {
    return r == kResultOk || r == kResultReadFailed || r == kResultWriteFailed ||
           r == kResultUnreachable || r == kResultRejected || r == kResultFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> replies;
    for (size_t i = 0; i < size && replies.size() < 32;) {
        const size_t length = std::min<size_t>(data[i], size - i - 1);
        replies.emplace_back(data + i + 1, data + i + 1 + length);
        i += 1 + length;
    }

    for (const LinkMode mode : {LinkMode::kCable, LinkMode::kReceiver}) {
        ScriptedDevice device(replies);
        DeviceTransceiver t;
        t.OpenLink(mode, device);
        std::array<uint8_t, kDeviceInfoSize> info{};
        std::array<uint8_t, 80> block{};
        std::array<uint8_t, 6> power{};
        if (!IsResultCode(CmdReadDeviceInfo(t, info)))
            std::abort();
        if (!IsResultCode(CmdReadLight(t, block, 0x80)))
            std::abort();
        if (!IsResultCode(CmdReadPowerStatus(t, power, 0)))
            std::abort();
        [[maybe_unused]] const bool linked = CmdQueryLink(t);
        if (t.IsBusy())
            std::abort();
    }
    return 0;
}
