#include "devices/device_link.h"

namespace zepho7::devices {

namespace {

// Marks the link closed and closes both interfaces before the exchange lock is taken: closing
// aborts a read or write blocked in the device's worker, which then lets the lock go at once
// instead of after its time-outs (up to twice 5 s through the receiver).
void CancelExchanges(DeviceTransceiver& t) {
    t.SetOpen(false);
    t.WiredInterface().Close();
    t.WirelessInterface().Close();
}

}  // namespace

bool OpenConfigurationLink(DeviceTransceiver& t, const std::string& path, bool receiver) {
    CancelExchanges(t);
    auto lock = t.LockExchanges();
    t.SetOpen(false);
    t.WiredInterface().Close();
    t.WirelessInterface().Close();
    hid::HidInterface& iface = receiver ? t.WirelessInterface() : t.WiredInterface();
    if (!iface.Open(path, true, true, true, false))
        return false;
    t.SetLinkMode(receiver ? kLinkModeWireless : 0);
    t.SetOpen(true);
    return true;
}

void CloseConfigurationLink(DeviceTransceiver& t) {
    CancelExchanges(t);
    auto lock = t.LockExchanges();
    t.SetOpen(false);
    t.WiredInterface().Close();
    t.WirelessInterface().Close();
}

}  // namespace zepho7::devices
