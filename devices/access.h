// Whether the supported devices attached can be opened by this user, and how to fix it when
// not: a device that is there but not accessible is never reported as no device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/hid_nodes.h"

namespace zepho7::devices {

// The name of a supported vendor/product id ("mouse", "keyboard receiver"); empty when Zepho7
// does not support it (or for an id of 0, which a build without the keyboard's ids carries).
std::string SupportedName(uint16_t vendor_id, uint16_t product_id);

// Whether a node could not be opened for lack of permission.
bool PermissionDenied(const hid::NodeReport& node);

// How to grant access: install the udev rule, or, with the rule installed, replug the device
// or log in again (access goes to the active local session).
std::string AccessFix();

struct InaccessibleDevice {
    std::string node;
    std::string name;  // SupportedName
};
// The supported devices attached that this user may not open. Without `include_simulated`
// only hidraw nodes are looked at, which answers at once (simulator sockets are connected to).
std::vector<InaccessibleDevice> InaccessibleDevices(bool include_simulated);

}  // namespace zepho7::devices
