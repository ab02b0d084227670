// The music-lighting input that reaches the keyboards through the window.
#include <algorithm>
#include <array>

#include "app/main_window.h"
#include "base/trace.h"
#include "devices/keyboard_device.h"

namespace zepho7::app {

// Copies at most 25 values into a zero-filled buffer and gives that prefix to every keyboard page,
// as a peak or as levels with the amplitude. For example, 30 values pass 25 and 10 pass 10.
// Nothing happens before any device has arrived.
void CMainWnd::FeedAudio(std::span<const int> values, int amplitude, bool peak) {
    if (arrival_ == nullptr)
        return;
    std::array<int32_t, 25> input{};
    const size_t count = std::min(values.size(), input.size());
    std::copy_n(values.begin(), count, input.begin());
    for (devices::CNerioUSBDevice* page : arrival_->Pages(devices::PageList::kKeyboard)) {
        if (peak)
            page->OnAudioPeak(std::span<const int32_t>(input.data(), count));
        else
            page->OnAudioLevels(std::span<const int32_t>(input.data(), count), amplitude);
    }
}

}  // namespace zepho7::app
