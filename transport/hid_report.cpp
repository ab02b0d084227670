/*
 * Turns a Collection's capability tables into data-item tables and fills those tables from input
 * reports. BuildDataItems must run on the same collection and report type before UnpackReport.
 * UnpackReport reads caps.values through each item's cap_index and writes into the usage_list
 * sized there. Field bits are counted least significant first, starting after the report id byte.
 */
#include "transport/hid_report.h"

namespace zepho7::hid {

namespace {

// Little-endian bit field of up to 32 bits starting `bit` bits after the report id byte.
bool ExtractBits(const uint8_t* report, size_t length, uint64_t bit, unsigned size,
                 uint32_t& value) {
    // Example: bit 4 and size 3 cover report bits 12 to 14, so end is 15 and a 2-byte report (16
    // bits) is long enough.
    const uint64_t end = 8 + bit + size;  // 8: the report id byte
    if (end > uint64_t{length} * 8)
        return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint64_t b = 8 + bit + i;
        if ((report[b / 8] >> (b % 8)) & 1)
            value |= uint32_t{1} << i;
    }
    return true;
}

// Example: size 4 and value 14 (0b1110) give sign 8; 14 ^ 8 is 6, and 6 - 8 is -2.
int32_t SignExtend(uint32_t value, unsigned size) {
    if (size >= 32)
        return static_cast<int32_t>(value);
    const uint32_t sign = uint32_t{1} << (size - 1);
    return static_cast<int32_t>((value ^ sign)) - static_cast<int32_t>(sign);
}

}  // namespace

void BuildDataItems(const Collection& collection, ReportType type,
                    std::vector<HidDataItem>& items) {
    const ReportCaps& caps = collection.Caps(type);
    items.clear();
    // This is the exact item count, so the push_backs below never reallocate.
    size_t count = caps.buttons.size();
    for (const Capability& v : caps.values)
        count += v.usage_max - v.usage_min + 1u;
    items.reserve(count);
    for (size_t i = 0; i < caps.buttons.size(); ++i) {
        const Capability& b = caps.buttons[i];
        HidDataItem item;
        item.is_button_data = true;
        item.usage_page = b.usage_page;
        item.report_id = b.report_id;
        item.usage_min = b.usage_min;
        item.usage_max = b.usage_max;
        // As many usages as all button fields of this page can report at once.
        for (const Capability& other : caps.buttons) {
            if (other.usage_page == b.usage_page)
                item.max_usage_list_length += other.report_count;
        }
        // The list is zero-filled here, so unpacking writes in place without allocating.
        item.usage_list.assign(item.max_usage_list_length, 0);
        item.cap_index = static_cast<uint16_t>(i);
        items.push_back(std::move(item));
    }
    for (size_t i = 0; i < caps.values.size(); ++i) {
        const Capability& v = caps.values[i];
        for (uint32_t u = v.usage_min; u <= v.usage_max; ++u) {
            HidDataItem item;
            item.usage_page = v.usage_page;
            item.report_id = v.report_id;
            item.usage = static_cast<uint16_t>(u);
            item.cap_index = static_cast<uint16_t>(i);
            // element is the usage's offset inside the range, which picks the field within the
            // capability's report_count.
            item.element = static_cast<uint16_t>(u - v.usage_min);
            items.push_back(std::move(item));
        }
    }
}

bool UnpackReport(const Collection& collection, std::span<HidDataItem> items, const uint8_t* report,
                  size_t length) {
    if (report == nullptr || length == 0)
        return false;
    const ReportCaps& caps = collection.Caps(ReportType::kInput);
    const uint8_t id = report[0];
    for (HidDataItem& item : items) {
        // Items of other report ids keep whatever the previous unpacking left in them.
        if (item.report_id != id)
            continue;
        if (item.is_button_data) {
            // Every usage of this page that is on in the report, kept when in the item's range.
            item.status = HidStatus::kSuccess;
            size_t used = 0;
            // Every button cap of this page and report id is scanned, not only the item's own, so
            // the range test below decides what this item keeps.
            for (const Capability& cap : caps.buttons) {
                if (cap.usage_page != item.usage_page || cap.report_id != id)
                    continue;
                for (unsigned e = 0; e < cap.report_count; ++e) {
                    uint32_t raw = 0;
                    if (!ExtractBits(report, length, cap.bit_offset + uint64_t{e} * cap.report_size,
                                     cap.report_size, raw)) {
                        // The break only ends this cap; the other caps are still scanned and the
                        // function still returns true.
                        item.status = HidStatus::kReportTooShort;
                        break;
                    }
                    uint32_t usage = 0;
                    // An array field holds an index. Example: logical_min 1, usage_min 4 and raw 3
                    // give usage 4 + 2 = 6; a value outside the logical range means nothing is
                    // pressed.
                    if (cap.is_array) {
                        const int64_t v =
                            cap.logical_min < 0 ? SignExtend(raw, cap.report_size) : int64_t{raw};
                        if (v < cap.logical_min || v > cap.logical_max)
                            continue;
                        usage = cap.usage_min + static_cast<uint32_t>(v - cap.logical_min);
                        if (usage > cap.usage_max)
                            continue;
                    } else {
                        if (raw == 0)
                            continue;
                        // A variable field counts as on when it is nonzero. A range maps element e
                        // to usage_min + e; a single usage is shared by every element.
                        usage = cap.is_range ? cap.usage_min + e : cap.usage_min;
                    }
                    // Usage 0 is dropped because 0 marks the end of the list.
                    if (usage == 0 || usage < item.usage_min || usage > item.usage_max)
                        continue;
                    if (used == item.usage_list.size()) {
                        item.status = HidStatus::kBufferTooSmall;
                        break;
                    }
                    item.usage_list[used++] = static_cast<uint16_t>(usage);
                }
            }
            // The terminator is written only when there is room; a full list has none.
            if (used < item.usage_list.size())
                item.usage_list[used] = 0;
        } else {
            const Capability& cap = caps.values[item.cap_index];
            uint32_t raw = 0;
            if (!ExtractBits(report, length,
                             cap.bit_offset + uint64_t{item.element} * cap.report_size,
                             cap.report_size, raw)) {
                item.status = HidStatus::kReportTooShort;
                // A value field past the end stops the whole unpacking, so later items are left
                // unfilled.
                return false;
            }
            item.raw_value =
                cap.logical_min < 0 ? SignExtend(raw, cap.report_size) : static_cast<int32_t>(raw);
            item.status = HidStatus::kSuccess;
            int64_t pmin = cap.physical_min;
            int64_t pmax = cap.physical_max;
            // A physical range of 0..0 means the logical range is used unscaled.
            if (pmin == 0 && pmax == 0) {
                pmin = cap.logical_min;
                pmax = cap.logical_max;
            }
            if (cap.logical_max <= cap.logical_min || item.raw_value < cap.logical_min ||
                item.raw_value > cap.logical_max) {
                item.status = HidStatus::kValueOutOfRange;
                item.scaled_value = 0;
            } else {
                // Example: logical 0..255, physical 0..100 and raw 128 give 128 * 100 / 255 = 50
                // after integer truncation.
                const int64_t span = int64_t{cap.logical_max} - cap.logical_min;
                item.scaled_value = static_cast<int32_t>(
                    pmin + (int64_t{item.raw_value} - cap.logical_min) * (pmax - pmin) / span);
            }
        }
        // This is set even when the status records an error.
        item.is_data_set = true;
    }
    return true;
}

}  // namespace zepho7::hid
