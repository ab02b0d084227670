/*
 * Holds the device catalogue lookups and the live table of interface slots. Icons are chosen by
 * device kind. Vendor, product, interface and collection numbers are parsed as hex from HID paths,
 * and device types and slot descriptors are found by linear search of the static tables.
 * LiveSlotTable keeps one entry per kInterfaceSlots descriptor at the same index. PreMatch cheaply
 * tests four identifiers without claiming anything; FullMatch compares six fields and claims the
 * first free slot with the path, until Release frees it. A mutex guards the live entries, so each
 * method sees and changes them as a whole.
 */
#include "devices/catalogue.h"

#include "transport/hid_interface.h"

namespace zepho7::devices {

namespace {

// The four icon paths (normal, selected, synchro normal, synchro selected) and a name text key, in
// that order for every kind.
constexpr KindIcons kKeyboardIcons = {
    "common/device_ico/kb_device_normal.png", "common/device_ico/kb_device_selected.png",
    "common/device_ico/kb_device_synchro_normal.png",
    "common/device_ico/kb_device_synchro_selected.png", "kb_device_name_text"};
constexpr KindIcons kMouseIcons = {
    "common/device_ico/ms_device_normal.png", "common/device_ico/ms_device_selected.png",
    "common/device_ico/ms_device_synchro_normal.png",
    "common/device_ico/ms_device_synchro_selected.png", "ms_device_name_text"};
constexpr KindIcons kHardPadIcons = {
    "common/device_ico/hard_mp_device_normal.png", "common/device_ico/hard_mp_device_selected.png",
    "common/device_ico/hard_mp_device_synchro_normal.png",
    "common/device_ico/hard_mp_device_synchro_selected.png", "hard_mp_device_name_text"};
constexpr KindIcons kSoftPadIcons = {
    "common/device_ico/soft_mp_device_normal.png", "common/device_ico/soft_mp_device_selected.png",
    "common/device_ico/soft_mp_device_synchro_normal.png",
    "common/device_ico/soft_mp_device_synchro_selected.png", "soft_mp_device_name_text"};
constexpr KindIcons kHeadsetIcons = {
    "common/device_ico/hd_device_normal.png", "common/device_ico/hd_device_selected.png",
    "common/device_ico/hd_device_synchro_normal.png",
    "common/device_ico/hd_device_synchro_selected.png", "hd_device_name_text"};
constexpr KindIcons kHubIcons = {
    "common/device_ico/hub_device_normal.png", "common/device_ico/hub_device_selected.png",
    "common/device_ico/hub_device_synchro_normal.png",
    "common/device_ico/hub_device_synchro_selected.png", "hub_device_name_text"};
// Returned for any kind not listed in IconsForKind.
constexpr KindIcons kUnknownIcons = {
    "common/device_ico/unknow_device_normal.png", "common/device_ico/unknow_device_selected.png",
    "common/device_ico/unknow_device_synchro_normal.png",
    "common/device_ico/unknow_device_synchro_selected.png", "unknow_device_name_text"};

bool SameIdentity(const SlotDescriptor& s, uint16_t vendor_id, uint16_t product_id,
                  uint16_t interface_number, uint16_t collection_number) {
    return s.vendor_id == vendor_id && s.product_id == product_id &&
           s.interface_number == interface_number && s.collection_number == collection_number;
}

// Adds usage page and usage to the four-field identity, since one interface can expose several
// collections.
bool SameSix(const SlotDescriptor& s, const MatchCandidate& c) {
    return SameIdentity(s, c.vendor_id, c.product_id, c.interface_number, c.collection_number) &&
           s.usage_page == c.usage_page && s.usage == c.usage;
}

// The keyboard receiver's slots take part only when its product id is its own: with the
// cable's id, a second keyboard by cable would pass for the first one's receiver.
bool Matchable(const SlotDescriptor& s) {
    // When kKeyboardReceiverDistinct is false, receiver slots are never claimed and never count as
    // free.
    return s.kind != kKindKeyboardReceiver || kKeyboardReceiverDistinct;
}

// Free means neither connected nor holding a path; Release clears both together.
bool IsFree(const InterfaceSlot& slot) {
    return !slot.connected && slot.path.empty();
}

// The parsed hex is truncated to 16 bits.
uint16_t Parse16(std::string_view path, std::string_view marker) {
    return static_cast<uint16_t>(hid::ParseHexAfter(path, marker));
}

}  // namespace

std::optional<KindIcons> IconsForKind(uint16_t kind, uint16_t sub_type) {
    switch (kind) {
        case kKindKeyboard:
            return kKeyboardIcons;
        case kKindMouse:
        case kKindMouseReceiver:
            return kMouseIcons;
        // Sub-type 0 gives the hard pad icons and 1 the soft ones. Any other sub-type gives
        // nothing, unlike an unknown kind, which still gets the unknown icons.
        case kKindMousePad:
            if (sub_type == 0)
                return kHardPadIcons;
            if (sub_type == 1)
                return kSoftPadIcons;
            return std::nullopt;
        case kKindHeadsetOther:
        case kKindHeadset:
            return kHeadsetIcons;
        case kKindHub:
            return kHubIcons;
        default:
            return kUnknownIcons;
    }
}

uint16_t VendorIdFromPath(std::string_view path) {
    // A path containing "vid_1234" gives 0x1234.
    return Parse16(path, "vid_");
}
uint16_t ProductIdFromPath(std::string_view path) {
    return Parse16(path, "pid_");
}
uint16_t InterfaceFromPath(std::string_view path) {
    return Parse16(path, "&mi_");
}
uint16_t CollectionFromPath(std::string_view path) {
    return Parse16(path, "&col");
}

// Returns the index into kDeviceTypes of the first entry matching all four values, or -1.
int FindDeviceType(uint16_t vendor_id, uint16_t product_id, uint16_t kind, uint16_t sub_type) {
    for (size_t i = 0; i < kDeviceTypes.size(); ++i) {
        const DeviceTypeInfo& t = kDeviceTypes[i];
        if (t.vendor_id == vendor_id && t.product_id == product_id && t.kind == kind &&
            t.sub_type == sub_type) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The role tells apart slots that share vendor, product and kind; the first match wins, and -1
// means none.
int FindSlot(uint16_t vendor_id, uint16_t product_id, uint16_t kind, uint16_t role) {
    for (size_t i = 0; i < kInterfaceSlots.size(); ++i) {
        const SlotDescriptor& s = kInterfaceSlots[i];
        if (s.vendor_id == vendor_id && s.product_id == product_id && s.kind == kind &&
            s.role == role) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int DeviceTypeForSlot(int slot_index) {
    if (slot_index < 0 || slot_index >= kSlotCount)
        return -1;
    const SlotDescriptor& s = kInterfaceSlots[static_cast<size_t>(slot_index)];
    // A mouse receiver takes its partner's type as a mouse with sub-type 0. A partner_index
    // outside the table gives -1.
    if (s.kind == kKindMouseReceiver) {
        if (s.partner_index >= kInterfaceSlots.size())
            return -1;
        const SlotDescriptor& partner = kInterfaceSlots[s.partner_index];
        return FindDeviceType(partner.vendor_id, partner.product_id, kKindMouse, 0);
    }
    // Always asks for sub-type 0.
    return FindDeviceType(s.vendor_id, s.product_id, s.kind, 0);
}

LiveSlotTable::LiveSlotTable() {
    // Entry i mirrors descriptor i, so the indices FullMatch returns are valid in both tables.
    for (size_t i = 0; i < slots_.size(); ++i)
        slots_[i].info = kInterfaceSlots[i];
}

// True when no matchable free slot is left; unmatchable receiver slots do not keep it false.
bool LiveSlotTable::AllSlotsTaken() const {
    std::lock_guard lock(mutex_);
    for (const InterfaceSlot& slot : slots_) {
        if (IsFree(slot) && Matchable(slot.info))
            return false;
    }
    return true;
}

bool LiveSlotTable::PreMatch(uint16_t vendor_id, uint16_t product_id, uint16_t interface_number,
                             uint16_t collection_number) const {
    bool in_table = false;
    // Identifiers absent from the static table are rejected before the lock is taken.
    for (const SlotDescriptor& s : kInterfaceSlots)
        in_table =
            in_table || SameIdentity(s, vendor_id, product_id, interface_number, collection_number);
    if (!in_table)
        return false;
    std::lock_guard lock(mutex_);
    // Only reports whether a free matchable slot exists; nothing is claimed, so a later FullMatch
    // can still fail.
    for (const InterfaceSlot& slot : slots_) {
        if (SameIdentity(slot.info, vendor_id, product_id, interface_number, collection_number) &&
            IsFree(slot) && Matchable(slot.info)) {
            return true;
        }
    }
    return false;
}

int LiveSlotTable::FullMatch(const MatchCandidate& candidate, std::string_view path) {
    bool in_table = false;
    for (const SlotDescriptor& s : kInterfaceSlots)
        in_table = in_table || SameSix(s, candidate);
    if (!in_table)
        return -1;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        InterfaceSlot& slot = slots_[i];
        // Claims the first free slot in table order, so two identical interfaces take successive
        // descriptors with the same six fields when the table lists several.
        if (SameSix(slot.info, candidate) && IsFree(slot) && Matchable(slot.info)) {
            slot.connected = true;
            slot.path = path;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Does not check the earlier state; releasing a free slot is harmless and returns true.
bool LiveSlotTable::Release(int index) {
    if (index < 0 || index >= kSlotCount)
        return false;
    std::lock_guard lock(mutex_);
    InterfaceSlot& slot = slots_[static_cast<size_t>(index)];
    slot.connected = false;
    slot.path.clear();
    return true;
}

std::vector<std::pair<int, std::string>> LiveSlotTable::ConnectedSlots() const {
    std::vector<std::pair<int, std::string>> out;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        // Pairs each connected slot's index with its path, copied under the lock.
        if (slots_[i].connected)
            out.emplace_back(static_cast<int>(i), slots_[i].path);
    }
    return out;
}

InterfaceSlot LiveSlotTable::Get(int index) const {
    // An out-of-range index gives a default, unconnected slot.
    if (index < 0 || index >= kSlotCount)
        return {};
    std::lock_guard lock(mutex_);
    return slots_[static_cast<size_t>(index)];
}

std::vector<InterfaceSlot> LiveSlotTable::Snapshot() const {
    std::lock_guard lock(mutex_);
    return {slots_.begin(), slots_.end()};
}

}  // namespace zepho7::devices
