// The main window's recoil work: the recoil panel of the current device does the file side; the
// write of the four guns runs on the mouse's worker, and the panel shows it in progress until the
// mouse answered, then what it answered.
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/recoil_panel.h"

namespace zepho7::app {

namespace {

panels::CShootControlUI* RecoilPanelOf(devices::CNerioUSBDevice& device) {
    auto* view = dynamic_cast<DevicePageView*>(device.View());
    return view != nullptr ? view->RecoilPanel() : nullptr;
}

}  // namespace

void CMainWnd::OnRecoilNotify(const ui::Notification& n) {
    devices::CNerioUSBDevice* device = CurrentDevice();
    panels::CShootControlUI* panel = device != nullptr ? RecoilPanelOf(*device) : nullptr;
    if (panel == nullptr)
        return;
    if (panels::HandleRecoilNotify(*panel, n, this) == panels::RecoilAction::kWriteAsked)
        StartRecoilWrite(*device);
}

void CMainWnd::StartRecoilWrite(devices::CNerioUSBDevice& device) {
    auto* mouse = dynamic_cast<devices::CNerioMouseDevice*>(&device);
    panels::CShootControlUI* panel = RecoilPanelOf(device);
    if (mouse == nullptr || panel == nullptr)
        return;
    panel->ShowWriting();
    // The answer finds the panel again on the page's thread: nothing of the page crosses
    // to the worker.
    const auto show = [this, mouse](int result) {
        Z7_TRACE("window: recoil write to %s came to %d", mouse->TypeName().c_str(), result);
        if (panels::CShootControlUI* shown = RecoilPanelOf(*mouse))
            shown->ShowWriteResult(result);
        if (result != kResultOk && !exiting_)
            TellDeviceWriteFailed(result, "message_recoil_not_written");
    };
    const bool posted = mouse->PostJob([mouse, show] {
        const int result = mouse->WriteRecoilData();
        mouse->ToPage([show, result] { show(result); });
    });
    if (!posted)
        show(kResultReadFailed);
}

}  // namespace zepho7::app
