// zepho7ctl's diagnostics for installing and reporting: the udev rule made from the device
// catalogue, the report descriptor of any HID node or file, and every hidraw node with whether
// Zepho7 supports it and can open it.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/hid_nodes.h"

namespace zepho7::cli {

// The udev rule granting the user at the seat the hidraw nodes of every supported vendor and
// product id, as packaging/70-zepho7.rules ships it.
std::string UdevRules();

// One modalias pattern per supported USB id ("usb:v320Fp223Cd*"), a line each, for the
// AppStream file's <provides>.
std::string Modaliases();

// A descriptor from a file: hexadecimal bytes as text (spaces, commas, "0x" allowed; lines
// starting with '#' are comments), or the raw bytes. False with `error` set when the file
// cannot be read or holds neither.
bool ReadDescriptorFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The top-level collections of a descriptor: usage page, usage, report ids and the input,
// output and feature report lengths, as JSON and as text. False when it does not parse; `text`
// then says why.
bool DescribeDescriptor(std::span<const uint8_t> bytes, Json::Value& json, std::string& text);

// One line per node of `nodes` and a JSON array: ids, interface, supported or not, and
// whether it opens (a permission problem is named with its fix).
void DescribeNodes(const std::vector<hid::NodeReport>& nodes, Json::Value& json, std::string& text);

}  // namespace zepho7::cli
