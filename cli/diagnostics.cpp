/*
 * Produces the text and JSON of a command-line diagnostic: udev rules and modalias lines for the
 * USB vendor and product ids in the interface slot table, a description of a HID report descriptor
 * read from a file, and a per-node report on hidraw access. SupportedIds walks kInterfaceSlots
 * once and groups product ids under their vendor; Modaliases and UdevRules both format its result.
 * ReadDescriptorFile accepts either a binary descriptor or hex text, and its bytes are what
 * DescribeDescriptor parses and renders collection by collection. DescribeNodes renders node
 * reports and, when a supported device is refused, adds the access fix. The functions keep no
 * state between calls.
 */
#include "cli/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "devices/access.h"
#include "devices/catalogue.h"
#include "transport/hid_descriptor.h"

namespace zepho7::cli {

namespace {

using devices::AccessFix;
using devices::kInterfaceSlots;
using devices::PermissionDenied;
using devices::SupportedName;

// Masked to 16 bits so the text is always four lowercase digits and fits the buffer: 0x1234F gives
// "234f".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// The word used for a product in the rules' comment lines; both headset kinds share one word, and
// any unknown kind reads "device".
const char* SlotName(uint16_t kind) {
    switch (kind) {
        case devices::kKindKeyboard:
            return "keyboard";
        case devices::kKindKeyboardReceiver:
            return "keyboard receiver";
        case devices::kKindMouse:
            return "mouse";
        case devices::kKindMouseReceiver:
            return "mouse receiver";
        case devices::kKindMousePad:
            return "mousepad";
        case devices::kKindHeadset:
        case devices::kKindHeadsetOther:
            return "headset";
        default:
            return "device";
    }
}

// Names from the HID usage tables. Pages from 0xFF00 up are the vendor-defined range; other
// unlisted pages give an empty string, which callers take as no name.
const char* UsagePageName(uint16_t page) {
    switch (page) {
        case 0x01:
            return "Generic Desktop";
        case 0x06:
            return "Generic Device Controls";
        case 0x07:
            return "Keyboard/Keypad";
        case 0x08:
            return "LED";
        case 0x09:
            return "Button";
        case 0x0C:
            return "Consumer";
        case 0x0D:
            return "Digitizers";
        default:
            return page >= 0xFF00 ? "Vendor-defined" : "";
    }
}

// Only Generic Desktop usages and Consumer Control are named; everything else is empty, so no name
// is printed.
const char* UsageName(uint16_t page, uint16_t usage) {
    if (page == 0x01) {
        switch (usage) {
            case 0x01:
                return "Pointer";
            case 0x02:
                return "Mouse";
            case 0x04:
                return "Joystick";
            case 0x05:
                return "Gamepad";
            case 0x06:
                return "Keyboard";
            case 0x07:
                return "Keypad";
            case 0x80:
                return "System Control";
            default:
                return "";
        }
    }
    if (page == 0x0C && usage == 0x01)
        return "Consumer Control";
    return "";
}

// kOk and unknown values give an empty string; DescribeDescriptor calls this only after a failed
// parse.
const char* ParseFailure(hid::ParseResult result) {
    switch (result) {
        case hid::ParseResult::kTruncated:
            return "truncated (an item runs past the end, or a collection is never closed)";
        case hid::ParseResult::kMalformed:
            return "malformed (unbalanced collections, bad ranges or report id 0)";
        case hid::ParseResult::kLimitExceeded:
            return "beyond the parser's limits (nesting, fields or report size)";
        default:
            return "";
    }
}

// -1 for any non-hex character, which makes ParseHexText reject the token.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal text into bytes; false at the first token that is not one or two hex digits.
bool ParseHexText(const std::string& text, std::vector<uint8_t>& bytes) {
    size_t i = 0;
    const auto separator = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
    };
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        // A '#' starts a comment only where a token would start; the token scan below also stops
        // at '#'. "0x05, 0x01 # page" yields 05, 01 and skips the rest of the line.
        if (text[i] == '#') {  // a comment to the end of the line
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !separator(text[end]) && text[end] != '#')
            ++end;
        std::string token = text.substr(i, end - i);
        // The prefix is stripped only when something follows it, so a bare "0x" stays two
        // characters and fails on 'x'.
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
            token.erase(0, 2);
        // Tokens of three or more digits are rejected, so every token is one byte; bytes pushed
        // before a failure stay in the vector.
        if (token.empty() || token.size() > 2)
            return false;
        int value = 0;
        for (const char c : token) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            value = value * 16 + d;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        i = end;
    }
    return true;
}

}  // namespace

namespace {
using VendorProducts =
    std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, std::string>>>>;

// Vendors and their products in catalogue order, each product once. A build that does not
// know the keyboard's ids has no id to grant.
VendorProducts SupportedIds() {
    VendorProducts vendors;
    // Linear search keeps vendors in the order the catalogue first names them; slots with product
    // id 0 are skipped.
    for (const devices::SlotDescriptor& slot : kInterfaceSlots) {
        if (slot.product_id == 0)
            continue;
        auto vendor = vendors.begin();
        while (vendor != vendors.end() && vendor->first != slot.vendor_id)
            ++vendor;
        if (vendor == vendors.end()) {
            vendors.emplace_back(slot.vendor_id, std::vector<std::pair<uint16_t, std::string>>());
            vendor = std::prev(vendors.end());
        }
        bool known = false;
        // A product keeps the name of the first slot that lists it; later slots with the same id
        // but another kind are dropped.
        for (const auto& product : vendor->second)
            known = known || product.first == slot.product_id;
        if (!known)
            vendor->second.emplace_back(slot.product_id, SlotName(slot.kind));
    }
    return vendors;
}
}  // namespace

std::string Modaliases() {
    std::string text;
    for (const auto& [vendor, products] : SupportedIds()) {
        for (const auto& product : products) {
            char line[32];
            // Uppercase hex: vendor 0x1234 with product 0x00ab gives "usb:v1234p00ABd*", 17
            // characters plus the newline's room in the 32-byte buffer.
            std::snprintf(line, sizeof line, "usb:v%04Xp%04Xd*\n", vendor, product.first);
            text += line;
        }
    }
    return text;
}

std::string UdevRules() {
    const VendorProducts vendors = SupportedIds();
    std::string text =
        "# Zepho7: lets the user at the seat open the hidraw nodes of the supported peripherals,\n"
        "# so the program never needs root. Written by 'zepho7ctl udev-rules' from the program's\n"
        "# device list. The package installs it; by hand:\n"
        "#   zepho7ctl udev-rules | sudo tee /etc/udev/rules.d/70-zepho7.rules\n"
        "#   sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw\n";
    // One rule per vendor; its product ids are joined by '|', which udev reads as alternatives, so
    // ids 0x0001 and 0x0002 give ATTRS{idProduct}=="0001|0002". The ids are lowercase to match how
    // sysfs writes idVendor and idProduct.
    for (const auto& [vendor, products] : vendors) {
        std::string names;
        std::string ids;
        for (const auto& [product, name] : products) {
            names += (names.empty() ? "# " : ", ") + name + " (" + Hex4(product) + ")";
            ids += (ids.empty() ? "" : "|") + Hex4(product);
        }
        text += names + "\n";
        text += "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + Hex4(vendor) +
                "\", ATTRS{idProduct}==\"" + ids + "\", TAG+=\"uaccess\"\n";
    }
    return text;
}

bool ReadDescriptorFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string content;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, n);
    // fread returns 0 both at end of file and on error, so ferror tells them apart after the loop.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    if (content.empty()) {
        error = path + " is empty";
        return false;
    }
    // A descriptor's items are full of control bytes (0x05 0x01 0x09 ...); text has none.
    bool text = true;
    for (const char c : content) {
        const auto u = static_cast<unsigned char>(c);
        // A single byte outside tab, newline, carriage return and printable ASCII makes the whole
        // file count as binary.
        text = text && (u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0x7F));
    }
    // Cleared so neither branch appends to the caller's earlier contents.
    bytes.clear();
    if (!text) {
        bytes.assign(content.begin(), content.end());
        return true;
    }
    // A text file holding only separators and comments parses but gives no bytes, which is
    // reported as an error too.
    if (!ParseHexText(content, bytes) || bytes.empty()) {
        error = path + " holds neither hexadecimal bytes nor a binary report descriptor";
        return false;
    }
    return true;
}

// On a failed parse only text is set; json is left as the caller passed it.
bool DescribeDescriptor(std::span<const uint8_t> bytes, Json::Value& json, std::string& text) {
    hid::Descriptor descriptor;
    const hid::ParseResult result = hid::ParseReportDescriptor(bytes, descriptor);
    if (result != hid::ParseResult::kOk) {
        text = std::string("the report descriptor is ") + ParseFailure(result);
        return false;
    }
    json = Json::Value(Json::objectValue);
    json["descriptor_length"] = static_cast<Json::Int>(bytes.size());
    json["uses_report_ids"] = descriptor.uses_report_ids;
    Json::Value& collections = json["top_level_collections"] = Json::Value(Json::arrayValue);
    text = std::to_string(bytes.size()) + " bytes, " +
           std::to_string(descriptor.collections.size()) + " top-level collection" +
           (descriptor.collections.size() == 1 ? "" : "s") +
           (descriptor.uses_report_ids ? ", numbered reports" : ", no report ids") + "\n";
    static constexpr const char* kTypes[] = {"input", "output", "feature"};
    int number = 0;
    for (const hid::Collection& c : descriptor.collections) {
        ++number;
        Json::Value entry;
        entry["number"] = number;
        entry["usage_page"] = c.usage_page;
        entry["usage"] = c.usage;
        entry["usage_page_hex"] = "0x" + Hex4(c.usage_page);
        entry["usage_hex"] = "0x" + Hex4(c.usage);
        Json::Value& reports = entry["reports"] = Json::Value(Json::arrayValue);
        std::string ids;
        // Only reports whose id belongs to this collection are listed, and one with no length of
        // any type is dropped. A negative length means that type is absent and becomes JSON null;
        // report_id is null when the descriptor uses no ids.
        for (const hid::ReportLengths& r : descriptor.reports) {
            if (!c.HasReportId(r.report_id))
                continue;
            bool any = false;
            Json::Value report;
            report["report_id"] =
                descriptor.uses_report_ids ? Json::Value(r.report_id) : Json::Value();
            for (int t = 0; t < hid::kReportTypeCount; ++t) {
                report[kTypes[t]] = r.length[t] < 0 ? Json::Value() : Json::Value(r.length[t]);
                any = any || r.length[t] >= 0;
            }
            if (!any)
                continue;
            reports.append(report);
            if (descriptor.uses_report_ids)
                ids += (ids.empty() ? "" : " ") + std::to_string(r.report_id);
        }
        Json::Value& caps = entry["hidp_caps_style"];
        std::string lengths;
        // The collection's own per-type byte lengths, written for every type even when zero.
        for (int t = 0; t < hid::kReportTypeCount; ++t) {
            const uint16_t length = c.caps[t].byte_length;
            caps[std::string(kTypes[t]) + "_report_byte_length"] = length;
            lengths += std::string(t == 0 ? "" : ", ") + kTypes[t] + " " + std::to_string(length);
        }
        collections.append(entry);
        const std::string page_name = UsagePageName(c.usage_page);
        const std::string usage_name = UsageName(c.usage_page, c.usage);
        text += "collection " + std::to_string(number) + ": usage page 0x" + Hex4(c.usage_page) +
                (page_name.empty() ? "" : " (" + page_name + ")") + ", usage 0x" + Hex4(c.usage) +
                (usage_name.empty() ? "" : " (" + usage_name + ")") + "\n";
        text += "  report ids: " + (ids.empty() ? std::string("none") : ids) + "\n";
        text += "  largest reports in bytes, id byte included: " + lengths + "\n";
    }
    return true;
}

void DescribeNodes(const std::vector<hid::NodeReport>& nodes, Json::Value& json,
                   std::string& text) {
    json = Json::Value(Json::arrayValue);
    text.clear();
    bool denied = false;
    for (const hid::NodeReport& n : nodes) {
        const std::string name = SupportedName(n.attributes.vendor_id, n.attributes.product_id);
        char reason[128];
        // Three outcomes: the node opens, it is refused for permission, or DescribeIoStatus writes
        // the other reason into the buffer, whose text is copied into access.
        std::string access = n.access.Ok() ? "opens"
                             : PermissionDenied(n)
                                 ? "permission denied"
                                 : hid::DescribeIoStatus(n.access, reason, sizeof reason);
        Json::Value entry;
        entry["node"] = n.node;
        entry["simulated"] = n.simulated;
        entry["vendor_id"] = "0x" + Hex4(n.attributes.vendor_id);
        entry["product_id"] = "0x" + Hex4(n.attributes.product_id);
        entry["interface"] = n.interface_number;
        entry["supported"] = !name.empty();
        if (!name.empty())
            entry["device"] = name;
        entry["opens"] = n.access.Ok();
        entry["access"] = access;
        // Every refused node carries the fix in JSON, but the closing hint in the text appears
        // only when a supported device is refused.
        if (PermissionDenied(n)) {
            entry["fix"] = AccessFix();
            denied = denied || !name.empty();
        }
        json.append(entry);
        char line[512];
        // An interface number below zero is shown as '-'; snprintf cuts a line longer than the
        // buffer instead of overrunning it.
        std::snprintf(line, sizeof line, "%-34s %s:%s  if %-2s  %-26s %s\n", n.node.c_str(),
                      Hex4(n.attributes.vendor_id).c_str(), Hex4(n.attributes.product_id).c_str(),
                      n.interface_number < 0 ? "-" : std::to_string(n.interface_number).c_str(),
                      name.empty() ? "not supported" : ("supported: " + name).c_str(),
                      access.c_str());
        text += line;
    }
    // With no nodes the loop added nothing, so this message is the whole text.
    if (nodes.empty())
        text = "no HID node (hidraw) on this machine\n";
    if (denied)
        text += "A supported device is attached but cannot be opened. To fix it, " + AccessFix() +
                ".\n";
}

}  // namespace zepho7::cli
