/*
 * Checks the static device catalogue and the live slot table built on it. The checks cover four
 * things: interface slots pair up consistently, identity fields parse out of HID paths, lookups by
 * vendor, product, kind and role land on fixed rows, and icon sets are picked by kind and a second
 * argument. LiveSlotTable is checked to claim each slot at most once until it is released. Slot
 * indices and device type rows are hard-coded numbers here, so reordering kInterfaceSlots or
 * kDeviceTypes means updating every expected value below.
 */
#include "devices/catalogue.h"

#include <gtest/gtest.h>

namespace zepho7::devices {
namespace {

// Partnering must be symmetric: a slot's partner points back to it and shares its role and
// collection number, so either side of a pair can find the other. Every device type must also have
// a configuration slot.
TEST(Catalogue, PartnersPointBackAndDeviceTypesStayWithinTheLedBuffer) {
    for (int i = 0; i < kSlotCount; ++i) {
        const SlotDescriptor& s = kInterfaceSlots[static_cast<size_t>(i)];
        if (s.has_partner == 0)
            continue;
        // ASSERT rather than EXPECT, because an out-of-range partner index would be used to index
        // the table on the very next line.
        ASSERT_LT(s.partner_index, kInterfaceSlots.size()) << i;
        const SlotDescriptor& p = kInterfaceSlots[s.partner_index];
        EXPECT_EQ(p.partner_index, i);
        EXPECT_EQ(p.role, s.role) << i;
        EXPECT_EQ(p.collection_number, s.collection_number) << i;
    }
    for (const DeviceTypeInfo& t : kDeviceTypes) {
        EXPECT_LE(t.led_count, 170) << t.type_name;
        EXPECT_LE(t.key_count, 170) << t.type_name;
        // FindSlot returns -1 on no match, so a device type with no configuration slot fails here.
        EXPECT_GE(FindSlot(t.vendor_id, t.product_id, t.kind, kRoleConfiguration), 0);
    }
}

// Identity tags after '#' parse in both lower and upper case. A tag missing from the path, as mi
// and col in the last rows, reads as 0, and so does every field of the empty path.
TEST(Catalogue, PathParsers) {
    struct Case {
        const char* path;
        uint16_t vid, pid, mi, col;
    } const cases[] = {
        {"/dev/hidraw3#vid_320f&pid_223c&mi_01&col04", 0x320F, 0x223C, 1, 4},
        {"/tmp/s/mouse.sock#VID_320F&PID_223D&MI_01&COL03", 0x320F, 0x223D, 1, 3},
        {"/dev/hidraw9#vid_0c76&pid_1630&mi_03", 0x0C76, 0x1630, 3, 0},
        {"/dev/hidraw1#vid_046d&pid_c52b", 0x046D, 0xC52B, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VendorIdFromPath(c.path), c.vid) << c.path;
        EXPECT_EQ(ProductIdFromPath(c.path), c.pid) << c.path;
        EXPECT_EQ(InterfaceFromPath(c.path), c.mi) << c.path;
        EXPECT_EQ(CollectionFromPath(c.path), c.col) << c.path;
    }
}

TEST(Catalogue, LookupsByIdentity) {
    // FindDeviceType returns a row index or -1. A fourth argument of 1 finds nothing for the
    // mouse, and the receiver mouse kind has no row of its own.
    EXPECT_EQ(FindDeviceType(0x320F, 0x223C, kKindMouse, 0), 0);
    EXPECT_EQ(FindDeviceType(0x320F, kKeyboardProductId, kKindKeyboard, 0), 1);
    EXPECT_EQ(FindDeviceType(0x320F, 0x1004, kKindMousePad, 0), 2);
    EXPECT_EQ(FindDeviceType(0x0C76, 0x1630, kKindHeadset, 0), 3);
    EXPECT_EQ(FindDeviceType(0x320F, 0x223C, kKindMouse, 1), -1);
    EXPECT_EQ(FindDeviceType(0x320F, 0x223D, kKindMouseReceiver, 0), -1);

    EXPECT_EQ(FindSlot(0x320F, 0x223C, kKindMouse, kRoleNotification), 5);
    EXPECT_EQ(
        FindSlot(0x320F, kKeyboardReceiverProductId, kKindKeyboardReceiver, kRoleConfiguration), 2);
    // Role 7 matches no slot, so the lookup gives -1 rather than a nearby row.
    EXPECT_EQ(FindSlot(0x320F, 0x223C, kKindMouse, 7), -1);

    // Slot -> device type row: the receiver mouse is the cable mouse; the receiver keyboard and
    // notification collections of other kinds have no own row unless their kind has one.
    const int expected[kSlotCount] = {1, 1, -1, -1, 0, 0, 0, 0, 2, 2, 3};
    for (int i = 0; i < kSlotCount; ++i)
        EXPECT_EQ(DeviceTypeForSlot(i), expected[i]) << i;
    // Both ends are bounded: -1 and kSlotCount return -1 instead of reading outside the table.
    EXPECT_EQ(DeviceTypeForSlot(-1), -1);
    EXPECT_EQ(DeviceTypeForSlot(kSlotCount), -1);
}

TEST(Catalogue, IconsByKind) {
    // IconsForKind returns an optional set. The receiver mouse reuses the mouse images, and the
    // mouse pad picks hard (0) or soft (1) images and has none for 2.
    EXPECT_EQ(IconsForKind(kKindKeyboard, 0)->name_text, "kb_device_name_text");
    EXPECT_EQ(IconsForKind(kKindMouseReceiver, 0)->normal,
              "common/device_ico/ms_device_normal.png");
    EXPECT_EQ(IconsForKind(kKindMousePad, 1)->synchro_selected,
              "common/device_ico/soft_mp_device_synchro_selected.png");
    EXPECT_EQ(IconsForKind(kKindMousePad, 0)->name_text, "hard_mp_device_name_text");
    EXPECT_FALSE(IconsForKind(kKindMousePad, 2).has_value());
    EXPECT_EQ(IconsForKind(kKindHeadsetOther, 0)->name_text, "hd_device_name_text");
    EXPECT_EQ(IconsForKind(kKindHub, 0)->selected, "common/device_ico/hub_device_selected.png");
    // A keyboard receiver has no set of its own and gets the unknow name text.
    EXPECT_EQ(IconsForKind(kKindKeyboardReceiver, 0)->name_text, "unknow_device_name_text");
}

TEST(LiveSlots, MatchingClaimsFreeSlotsOnly) {
    LiveSlotTable slots;
    EXPECT_FALSE(slots.AllSlotsTaken());
    // PreMatch checks ids, interface and collection against free slots only. FullMatch also checks
    // usage page and usage, then claims the slot with its path and marks it connected.
    EXPECT_TRUE(slots.PreMatch(0x320F, 0x223C, 1, 4));
    EXPECT_FALSE(slots.PreMatch(0x320F, 0x223C, 0, 4));  // no "&mi_": interface 0
    EXPECT_TRUE(slots.PreMatch(0x0C76, 0x1630, 3, 0));

    const MatchCandidate mouse{0x320F, 0x223C, 1, 4, 0xFF1C, 0x0092};
    MatchCandidate wrong_page = mouse;
    wrong_page.usage_page = 0xFF00;
    // A wrong usage page fails the full match without claiming anything, so slot 4 is still free
    // for the next candidate.
    EXPECT_EQ(slots.FullMatch(wrong_page, "p0"), -1);
    EXPECT_EQ(slots.FullMatch(mouse, "p1"), 4);
    // Once slot 4 is claimed it no longer pre-matches, and an identical candidate gets -1 while
    // the first path stays recorded.
    EXPECT_FALSE(slots.PreMatch(0x320F, 0x223C, 1, 4));
    EXPECT_EQ(slots.FullMatch(mouse, "p2"), -1);
    EXPECT_EQ(slots.Get(4).path, "p1");
    EXPECT_TRUE(slots.Get(4).connected);

    // A second keyboard by cable never passes for the first one's receiver; the receiver is
    // matched by its own product id, and not at all while the build gives it the cable's.
    const MatchCandidate keyboard{0x320F, kKeyboardProductId, 1, 4, 0xFF1C, 0x0092};
    EXPECT_EQ(slots.FullMatch(keyboard, "k1"), 0);
    EXPECT_EQ(slots.FullMatch(keyboard, "k2"), -1);
    const MatchCandidate receiver{0x320F, kKeyboardReceiverProductId, 1, 4, 0xFF1C, 0x0092};
    EXPECT_EQ(slots.FullMatch(receiver, "k3"), kKeyboardReceiverDistinct ? 2 : -1);

    // Release frees the slot so it pre-matches again. An index past the table returns false
    // instead of touching memory.
    EXPECT_TRUE(slots.Release(4));
    EXPECT_FALSE(slots.Release(kSlotCount));
    EXPECT_TRUE(slots.PreMatch(0x320F, 0x223C, 1, 4));
    // The keyboard, plus the receiver when the build gives it a distinct product id, are still
    // connected: 2 slots, or 1.
    EXPECT_EQ(slots.ConnectedSlots().size(), kKeyboardReceiverDistinct ? 2u : 1u);
}

TEST(LiveSlots, AllSlotsTakenWhenEveryRowIsFilled) {
    LiveSlotTable slots;
    for (int i = 0; i < kSlotCount; ++i) {
        const SlotDescriptor& s = kInterfaceSlots[static_cast<size_t>(i)];
        // Keyboard receiver rows cannot be matched when the receiver shares the cable's product
        // id. They are skipped, yet AllSlotsTaken still turns true at the end, so it must not
        // count those rows.
        const bool matchable = s.kind != kKindKeyboardReceiver || kKeyboardReceiverDistinct;
        if (!matchable)
            continue;
        EXPECT_FALSE(slots.AllSlotsTaken());
        // Each row's own descriptor, fed in order, claims exactly that row's index.
        EXPECT_EQ(slots.FullMatch({s.vendor_id, s.product_id, s.interface_number,
                                   s.collection_number, s.usage_page, s.usage},
                                  "path" + std::to_string(i)),
                  i);
    }
    EXPECT_TRUE(slots.AllSlotsTaken());
}

}  // namespace
}  // namespace zepho7::devices
