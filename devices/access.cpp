/*
 * Finds the supported devices attached that the current user cannot open, and says how to grant
 * access. InaccessibleDevices lists the HID nodes. It keeps each node whose vendor/product pair
 * matches an entry of kInterfaceSlots and whose open failed for lack of permission, and pairs it
 * with a readable name. AccessFix builds the advice text, which depends on whether the udev rule
 * file exists in one of three rule folders.
 */
#include "devices/access.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "devices/catalogue.h"

namespace zepho7::devices {

namespace {
// Any kind not named here becomes "device", and both headset kinds share one name.
const char* SlotName(uint16_t kind) {
    switch (kind) {
        case kKindKeyboard:
            return "keyboard";
        case kKindKeyboardReceiver:
            return "keyboard receiver";
        case kKindMouse:
            return "mouse";
        case kKindMouseReceiver:
            return "mouse receiver";
        case kKindMousePad:
            return "mousepad";
        case kKindHeadset:
        case kKindHeadsetOther:
            return "headset";
        default:
            return "device";
    }
}
}  // namespace

std::string SupportedName(uint16_t vendor_id, uint16_t product_id) {
    // A product id of 0 never matches, even when a slot entry carries 0.
    if (product_id == 0)
        return {};
    for (const SlotDescriptor& slot : kInterfaceSlots) {
        if (slot.vendor_id == vendor_id && slot.product_id == product_id)
            return SlotName(slot.kind);
    }
    return {};
}

// Only a system error counts: an EACCES or EPERM reported under any other cause is not treated as
// a permission failure.
bool PermissionDenied(const hid::NodeReport& node) {
    return node.access.cause == hid::IoError::kSystem &&
           (node.access.error_number == EACCES || node.access.error_number == EPERM);
}

std::string AccessFix() {
    // With the error_code overload, exists() reports an error instead of throwing, and a path it
    // cannot examine counts as absent.
    std::error_code ec;
    for (const char* rule :
         {"/etc/udev/rules.d/70-zepho7.rules", "/usr/lib/udev/rules.d/70-zepho7.rules",
          "/lib/udev/rules.d/70-zepho7.rules"}) {
        if (std::filesystem::exists(rule, ec))
            return std::string("the udev rule is installed (") + rule +
                   "): unplug and replug the device, or log out and in again; access goes to "
                   "the user of the active local session";
    }
    return "install the udev rule: zepho7ctl udev-rules | sudo tee "
           "/etc/udev/rules.d/70-zepho7.rules && sudo udevadm control --reload && sudo udevadm "
           "trigger --subsystem-match=hidraw";
}

std::vector<InaccessibleDevice> InaccessibleDevices(bool include_simulated) {
    std::vector<hid::NodeReport> nodes;
    // The listing's return value is dropped, and only the nodes it placed in `nodes` are examined.
    static_cast<void>(hid::ListNodes(nodes, include_simulated));
    std::vector<InaccessibleDevice> out;
    for (const hid::NodeReport& n : nodes) {
        std::string name = SupportedName(n.attributes.vendor_id, n.attributes.product_id);
        if (!name.empty() && PermissionDenied(n))
            out.push_back({n.node, std::move(name)});
    }
    return out;
}

}  // namespace zepho7::devices
