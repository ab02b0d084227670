// The main window's keyboard side: its key pictures clicked, and the music-lighting input that
// reaches the keyboards through the window.
#include <algorithm>
#include <array>

#include "app/main_window.h"
#include "base/trace.h"
#include "devices/keyboard_device.h"

namespace zepho7::app {

void CMainWnd::OnKeyButton(int key) {
    auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(CurrentDevice());
    if (keyboard == nullptr || key < 0 || key >= devices::kKeyboardKeys)
        return;
    // On the key assignment page the key is chosen for the panel; on the lighting page, in the
    // custom colours, it is painted. Both touch the device's state: its worker does them.
    const int page = keyboard->GetFunctionPage();
    if (page == devices::kPageKeys) {
        static_cast<void>(keyboard->PostJob([keyboard, key] { keyboard->SelectListEntry(key); }));
    } else if (page == devices::kPageLighting) {
        static_cast<void>(keyboard->PostJob([keyboard, key] {
            if (const int result = keyboard->PaintCustomKey(key); result != kResultOk)
                Z7_TRACE("keyboard: key %d not painted (%d)", key, result);
        }));
    }
}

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
