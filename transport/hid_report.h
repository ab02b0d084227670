// Input reports unpacked into the usages and values they carry, through the capabilities of
// the collection's report descriptor. Tables are sized once; unpacking never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/hid_descriptor.h"

namespace zepho7::hid {

enum class HidStatus : uint8_t {
    kSuccess,
    kReportTooShort,   // the report ends before the item's bits
    kBufferTooSmall,   // more usages were on than the item's list holds
    kValueOutOfRange,  // raw value outside the logical range: no scaled value
};

// One entry of a data-item table: one per button capability, one per value usage.
struct HidDataItem {
    bool is_button_data = false;
    uint16_t usage_page = 0;
    HidStatus status = HidStatus::kSuccess;
    uint8_t report_id = 0;
    bool is_data_set = false;
    // Button data: the usages that were on, compacted to the front, 0 after the last.
    uint16_t usage_min = 0;
    uint16_t usage_max = 0;
    uint32_t max_usage_list_length = 0;
    std::vector<uint16_t> usage_list;
    // Value data.
    uint16_t usage = 0;
    int32_t raw_value = 0;
    int32_t scaled_value = 0;
    // Where the item's data sits: capability index within its kind, element within it.
    uint16_t cap_index = 0;
    uint16_t element = 0;
};

// The data-item table of one report type of a collection: one item per button capability,
// then one per value usage. Lists are sized here, once, so unpacking never allocates.
void BuildDataItems(const Collection& collection, ReportType type, std::vector<HidDataItem>& items);
// Fills the input items whose report id is report[0]. False when a value lies beyond the end
// of the report.
[[nodiscard]] bool UnpackReport(const Collection& collection, std::span<HidDataItem> items,
                                const uint8_t* report, size_t length);

}  // namespace zepho7::hid
