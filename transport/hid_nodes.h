// Every HID node of the machine as the user sees it, for diagnostics: its ids, its interface,
// its report descriptor and whether this user can open it. Nothing is kept open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/hid_interface.h"

namespace zepho7::hid {

struct NodeReport {
    std::string node;  // /dev/hidrawN, or a simulator socket
    bool simulated = false;
    Attributes attributes;
    int interface_number = -1;  // -1: not a USB interface
    std::vector<uint8_t> descriptor;
    IoStatus access;  // of opening the node for reading and writing
};

// Every hidraw node, then (with `include_simulated`) every simulator socket of $ZEPHO7_SIM_DIR.
// False when they could not be listed; `out` then holds what could be.
[[nodiscard]] bool ListNodes(std::vector<NodeReport>& out, bool include_simulated = true);

// One node by its path: a hidraw node (its ids and descriptor come from sysfs, so a node this
// user cannot open is still described) or a simulator socket. False when it is neither.
[[nodiscard]] bool DescribeNode(const std::string& node, NodeReport& out);

}  // namespace zepho7::hid
