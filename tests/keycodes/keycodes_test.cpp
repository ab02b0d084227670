/*
 * Checks the key code tables and the conversions between them. It covers packing a three-byte
 * FunctionCode into an int, the shape of the key table and its lookups by virtual key, scan code,
 * code and modifier usage, and the smaller function tables. It also covers display names by code
 * type, the swing, wheel, fire and macro encoders, and the device default code lists. Finally it
 * checks the mapping between evdev codes and the table's scan codes. Many cases pin key table rows
 * by their entry name or index, so reordering that table breaks them.
 */
#include "keycodes/keycodes.h"

#include <gtest/gtest.h>

#include <set>

namespace zepho7::keycodes {
namespace {

using Parts = std::vector<std::string>;

TEST(FunctionCode, StoredIntegerRoundTrip) {
    // The type is the high byte: 7 * 65536 + 2 * 256 + 3 = 459267. FromInt keeps only the low 24
    // bits, so -1 becomes three 0xFF bytes.
    const FunctionCode c = FunctionCode::FromInt(459267);
    EXPECT_EQ(c, (FunctionCode{7, 2, 3}));
    EXPECT_EQ(c.ToInt(), 459267);
    EXPECT_EQ(FunctionCode::FromInt(-1), (FunctionCode{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ((FunctionCode{0x16, 0x90, 0x01}).ToInt(), 0x169001);
}

// Pins the key table's layout: 142 rows, a scan code on rows 0 to 112 only, and fixed ranges for
// modifiers, ordinary keys and media rows.
TEST(KeyTable, ShapeAndInvariants) {
    const auto keys = KeyTable();
    ASSERT_EQ(keys.size(), 142u);
    std::set<int> codes;
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].has_scan_code, i <= 112) << i;
        // Codes must be unique because FindKeyByCode returns a single row for a code.
        EXPECT_TRUE(codes.insert(keys[i].code.ToInt()).second) << "duplicate code in row " << i;
        EXPECT_NE(keys[i].entry, nullptr);
    }
    // The modifiers carry their bit; the ordinary keys have no modifier.
    for (size_t i = 0; i < 8; ++i) {
        // Rows 0 to 7 are the eight modifiers, each of type 0x20 with its bit from kModifierBits
        // in the second byte and no key.
        EXPECT_EQ(keys[i].code, (FunctionCode{0x20, kModifierBits[i], 0})) << i;
    }
    // Rows 8 to 113 are plain keys of type 0x20 with no modifier bits. Row 113 is among them even
    // though it has no scan code.
    for (size_t i = 8; i < 114; ++i) {
        EXPECT_EQ(keys[i].code.type, 0x20) << i;
        EXPECT_EQ(keys[i].code.code1, 0) << i;
    }
    // Scan code and extended flag together identify each scanned row.
    std::set<std::pair<int, bool>> scans;
    // Left and right Ctrl share scan 0x1D and differ only by the extended flag, so it is the pair,
    // not the scan code alone, that must be unique.
    for (size_t i = 0; i <= 112; ++i) {
        EXPECT_TRUE(scans.insert({keys[i].scan_code, keys[i].extended}).second) << i;
    }
    // Every media row of the key table is a row of the media table.
    for (size_t i = 114; i < 132; ++i) {
        // Rows 114 to 131 are eighteen rows, matching the eighteen rows of the media table.
        EXPECT_GE(RowOfCode(FunctionTable::kMedia, keys[i].code), 0) << i;
    }
}

// A lookup result, which is -1 when nothing is found, and the entry name expected at that row.
struct LookupCase {
    const char* what;
    int row;
    const char* entry;
};

// Scan codes shared by two keys are told apart by the extended flag: 0x1D gives RCtrl with it and
// LCtrl without it, and 0x45 gives Num Lock with it and Pause without it. Virtual key 0xBF is
// expected to give the slash row, the first match. Codes are matched whole, so M3 needs its third
// byte 3.
TEST(KeyTable, LookUps) {
    const LookupCase cases[] = {
        {"vk A", FindKeyByVirtualKey(0x41), "keyboard_key_A"},
        {"vk keypad Enter", FindKeyByVirtualKey(0x101), "keyboard_key_Num Enter"},
        {"vk 0xBF finds slash first", FindKeyByVirtualKey(0xBF), "keyboard_key_/"},
        {"vk power", FindKeyByVirtualKey(0x103), "keyboard_key_Power"},
        {"vk play", FindKeyByVirtualKey(0xB3), "keyboard_key_Media Play Pause"},
        {"scan right Ctrl", FindKeyByScanCode(0x1D, true), "keyboard_key_RCtrl"},
        {"scan left Ctrl", FindKeyByScanCode(0x1D, false), "keyboard_key_LCtrl"},
        {"scan right Shift", FindKeyByScanCode(0x36, true), "keyboard_key_RShift"},
        {"scan Num Lock", FindKeyByScanCode(0x45, true), "keyboard_key_Num Lock"},
        {"scan Pause", FindKeyByScanCode(0x45, false), "keyboard_key_Pause"},
        {"scan F12", FindKeyByScanCode(0x58, false), "keyboard_key_F12"},
        {"scan keypad Enter", FindKeyByScanCode(0x1C, true), "keyboard_key_Num Enter"},
        {"scan K151", FindKeyByScanCode(0x72, false), "keyboard_key_K151"},
        {"code GM", FindKeyByCode({0xA0, 0x1B, 0}), "keyboard_key_GM"},
        {"code M3", FindKeyByCode({0xD0, 0xA2, 3}), "keyboard_key_M3"},
        {"modifier+usage Esc", FindKeyByModifierUsage(0, 0x29), "keyboard_key_Esc"},
        {"modifier+usage right Alt", FindKeyByModifierUsage(0x40, 0), "keyboard_key_RAlt"},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.row, 0) << c.what;
        EXPECT_STREQ(KeyTable()[static_cast<size_t>(c.row)].entry, c.entry) << c.what;
    }
    // Virtual key 0, an extended scan 0x7F and a key with two modifiers have no row.
    EXPECT_EQ(FindKeyByVirtualKey(0), -1);
    EXPECT_EQ(FindKeyByScanCode(0x7F, true), -1);
    EXPECT_EQ(FindKeyByCode({0x20, 0x03, 0x04}), -1);
}

TEST(FunctionTables, RowsAndCodes) {
    // CodeAtRow gives an empty result for a row outside 0 to size-1, and RowOfCode gives -1 for a
    // code not in that table. ConsumerUsage undoes MediaCode.
    EXPECT_EQ(TableRows(FunctionTable::kMouseButtons).size(), 5u);
    EXPECT_EQ(TableRows(FunctionTable::kDpiActions).size(), 3u);
    EXPECT_EQ(TableRows(FunctionTable::kMedia).size(), 18u);
    EXPECT_EQ(TableRows(FunctionTable::kSystem).size(), 3u);
    EXPECT_EQ(TableRows(FunctionTable::kShortcuts).size(), 11u);
    EXPECT_EQ(CodeAtRow(FunctionTable::kMouseButtons, 1), (FunctionCode{0x10, 0x04, 0}));
    EXPECT_EQ(CodeAtRow(FunctionTable::kMedia, 8), (FunctionCode{0x30, 0x23, 0x02}));
    EXPECT_EQ(CodeAtRow(FunctionTable::kShortcuts, 10), (FunctionCode{0x20, 0x01, 0x2E}));
    EXPECT_FALSE(CodeAtRow(FunctionTable::kSystem, 3));
    EXPECT_FALSE(CodeAtRow(FunctionTable::kSystem, -1));
    EXPECT_EQ(RowOfCode(FunctionTable::kSystem, {0x40, 0x04, 0}), 2);
    EXPECT_EQ(RowOfCode(FunctionTable::kDpiActions, {0x13, 0x04, 0}), -1);
    EXPECT_EQ(ConsumerUsage(MediaCode(0x022A)), 0x022A);
}

// The expected display name for a code: its kind, and its parts as entry keys or literal text.
struct NameCase {
    FunctionCode code;
    DisplayName::Kind kind;
    Parts parts;
};

// Keyboard codes list their set modifiers in bit order before the key, so 0x03 gives LCtrl then
// LShift. Type 0x70 takes its literal name from the macro list by zero-based index, so 1 gives
// macro_2. Codes naming a key, row or macro that the tables or the list lack give kNothing. An
// all-zero keyboard code and an empty 0xA0 code both show close_text.
TEST(DisplayNames, ByType) {
    using K = DisplayName::Kind;
    const std::vector<std::string> macros = {"macro_1", "macro_2"};
    const NameCase cases[] = {
        {{0x20, 0x00, 0x04}, K::kEntries, {"keyboard_key_A"}},
        {{0x00, 0x00, 0x04}, K::kEntries, {"keyboard_key_A"}},
        {{0x20, 0x02, 0x04}, K::kEntries, {"keyboard_key_LShift", "keyboard_key_A"}},
        {{0x20, 0x03, 0x04},
         K::kEntries,
         {"keyboard_key_LCtrl", "keyboard_key_LShift", "keyboard_key_A"}},
        {{0x20, 0x05, 0x00}, K::kEntries, {"keyboard_key_LCtrl", "keyboard_key_LAlt"}},
        {{0x20, 0x80, 0x00}, K::kEntries, {"keyboard_key_RWin"}},
        {{0x20, 0x00, 0x00}, K::kEntries, {"close_text"}},
        // The row is found by its two codes whatever its type.
        {{0x20, 0xA2, 0x01}, K::kEntries, {"keyboard_key_M1"}},
        {{0x00, 0x1B, 0x00}, K::kEntries, {"keyboard_key_GM"}},
        {{0x20, 0x02, 0x00}, K::kEntries, {"keyboard_key_LShift"}},
        {{0x20, 0x00, 0xF0}, K::kNothing, {}},
        {{0x10, 0x04, 0x00}, K::kEntries, {"mouse_key_middle"}},
        {{0x10, 0x20, 0x00}, K::kNothing, {}},
        {{0x11, 0x45, 0x83}, K::kEntries, {"mouse_key_right_Swing"}},
        {{0x11, 0x45, 0x03}, K::kEntries, {"mouse_key_left_Swing"}},
        {{0x12, 0x00, 0xFD}, K::kEntries, {"mouse_key_down_Swing"}},
        {{0x13, 0x03, 0x00}, K::kEntries, {"mouse_key_DPI_loop"}},
        {{0x14, 0x78, 0x02}, K::kEntries, {"mouse_key_fire_key"}},
        {{0x16, 0x90, 0x01}, K::kEntries, {"mouse_key_DPI_shift"}},
        {{0x22, 0x00, 0x08}, K::kEntries, {"custem_open"}},
        {{0x22, 0x00, 0x09}, K::kNothing, {}},
        {{0x23, 0x00, 0x00}, K::kEntries, {"show_window"}},
        {{0x30, 0xE9, 0x00}, K::kEntries, {"media_vol_add"}},
        {{0x30, 0x8A, 0x01}, K::kEntries, {"media_mail"}},
        {{0x40, 0x02, 0x00}, K::kEntries, {"system_sleep"}},
        {{0x70, 0x01, 0x00}, K::kLiteral, {"macro_2"}},
        {{0x71, 0x02, 0x05}, K::kNothing, {}},
        {{0x72, 0x03, 0x00}, K::kEntries, {"gun_4_txt"}},
        {{0x72, 0x04, 0x00}, K::kNothing, {}},
        {{0xA0, 0x02, 0x00}, K::kEntries, {"mouse_key_smart_key"}},
        {{0xA0, 0x00, 0x00}, K::kEntries, {"close_text"}},
        {{0xA0, 0x1B, 0x00}, K::kEntries, {"keyboard_key_GM"}},
        {{0xB0, 0x00, 0x00}, K::kNothing, {}},
        {{0x99, 0x00, 0x00}, K::kLiteral, {"\xE5\x85\xB3\xE9\x97\xAD"}},
    };
    for (const auto& c : cases) {
        const DisplayName name = NameOfCode(c.code, macros);
        EXPECT_EQ(name.kind, c.kind) << std::hex << c.code.ToInt();
        EXPECT_EQ(name.parts, c.parts) << std::hex << c.code.ToInt();
    }
}

TEST(Conversions, SwingWheelFireMacro) {
    // Swing packs delay mod 16 and speed into the nibbles of the second byte, and the count plus a
    // 0x80 direction bit into the third. Wheel stores a negative count instead: decoding 0xFD
    // gives count 3 with direction 1, and 0x05 gives count 5 with direction 0.
    EXPECT_EQ(EncodeSwing({20, 5, 3, 0}), (FunctionCode{0x11, 0x45, 0x03}));
    EXPECT_EQ(EncodeSwing({1, 2, 3, 1}), (FunctionCode{0x11, 0x12, 0x83}));
    EXPECT_EQ(DecodeSwing({0x11, 0x12, 0x83}), (Movement{1, 2, 3, 1}));
    EXPECT_EQ(EncodeWheel({0, 0, 3, 1}).code2, 0xFD);
    EXPECT_EQ(DecodeWheel({0x12, 0x00, 0xFD}), (Movement{0, 0, 3, 1}));
    EXPECT_EQ(DecodeWheel({0x12, 0x21, 0x05}), (Movement{2, 1, 5, 0}));
    EXPECT_EQ(EncodeFire(0x78, 2), (FunctionCode{0x14, 0x78, 0x02}));
    // Mode 4 gives the counted form 0x71 carrying the count 5. Mode 1 gives 0x70 carrying the mode
    // itself.
    EXPECT_EQ(EncodeMacro(2, 4, 5), (FunctionCode{0x71, 2, 5}));
    EXPECT_EQ(EncodeMacro(2, 1, 5), (FunctionCode{0x70, 2, 1}));
    // Type 0x71 is macro category 9; type 0x16 has no category.
    EXPECT_EQ(CategoryOfType(0x71), 9);
    EXPECT_EQ(CategoryOfType(0x16), -1);
}

TEST(DeviceDefaults, MouseAndKeyboardCodesAreDistinctWhereTheyMustBe) {
    std::set<int> mouse;
    // Mouse default codes must all differ from one another.
    for (const auto& c : kMouseDefaultCodes) {
        EXPECT_TRUE(mouse.insert(c.ToInt()).second);
    }
    // Slot 9 holds the type 0x16 code.
    EXPECT_EQ(kMouseDefaultCodes[9], (FunctionCode{0x16, 0x90, 0x01}));
    // Keyboard keys are found by their factory code, so every real key code is unique
    // (20 00 00 marks the unused slots).
    std::set<int> keyboard;
    for (const auto& c : kKeyboardFactoryCodes) {
        if (c != FunctionCode{0x20, 0, 0}) {
            EXPECT_TRUE(keyboard.insert(c.ToInt()).second) << std::hex << c.ToInt();
        }
    }
    // Slot 125 holds the modifier-only code with bit 0x80, and slot 126 is an unused slot.
    EXPECT_EQ(kKeyboardFactoryCodes[125], (FunctionCode{0x20, 0x80, 0x00}));
    EXPECT_EQ(kKeyboardFactoryCodes[126], (FunctionCode{0x20, 0x00, 0x00}));
}

// Walks every evdev code below 0x300. Any code that maps to a scan code must land on a table row
// and map back to itself. Each row with a scan code must be reached exactly once, and rows without
// one never.
TEST(EvdevCodes, EveryScannedRowIsReachedByExactlyOneEvdevCode) {
    const auto keys = KeyTable();
    std::vector<int> reached(keys.size(), 0);
    for (int evdev = 0; evdev < 0x300; ++evdev) {
        const auto scan = ScanCodeOfEvdev(static_cast<uint16_t>(evdev));
        if (!scan) {
            continue;
        }
        const int row = FindKeyByScanCode(scan->scan_code, scan->extended);
        ASSERT_GE(row, 0) << "evdev " << evdev << " gives a scan code outside the table";
        ++reached[static_cast<size_t>(row)];
        EXPECT_EQ(EvdevOfScanCode(*scan), evdev);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(reached[i], keys[i].has_scan_code ? 1 : 0) << keys[i].entry;
    }
}

// These are keys whose evdev number is not their table scan code. Among them is right Ctrl at 97,
// which is scan 0x1D with the extended flag.
TEST(EvdevCodes, KeysWhoseCodesDifferBetweenTheTwoWorlds) {
    struct Case {
        uint16_t evdev;
        const char* entry;
    };
    // X keycodes on Xvfb are these plus 8: a 38, right Ctrl 105, keypad Enter 104.
    const Case cases[] = {
        {30, "keyboard_key_A"},         {97, "keyboard_key_RCtrl"},
        {96, "keyboard_key_Num Enter"}, {54, "keyboard_key_RShift"},
        {69, "keyboard_key_Num Lock"},  {119, "keyboard_key_Pause"},
        {99, "keyboard_key_Print Scr"}, {55, "keyboard_key_Num *"},
        {98, "keyboard_key_Num /"},     {53, "keyboard_key_/"},
        {87, "keyboard_key_F11"},       {86, "keyboard_key_K45"},
        {124, "keyboard_key_K14"},      {123, "keyboard_key_K150"},
        {127, "keyboard_key_App"},      {125, "keyboard_key_LWin"},
    };
    for (const Case& c : cases) {
        const auto scan = ScanCodeOfEvdev(c.evdev);
        ASSERT_TRUE(scan) << c.entry;
        const int row = FindKeyByScanCode(scan->scan_code, scan->extended);
        ASSERT_GE(row, 0) << c.entry;
        EXPECT_STREQ(KeyTable()[static_cast<size_t>(row)].entry, c.entry);
    }
    // Keys the table does not know, and the wheel of codes beyond the keyboard.
    for (uint16_t evdev : {0, 84, 113, 115, 0x110}) {
        EXPECT_FALSE(ScanCodeOfEvdev(evdev)) << evdev;
    }
}

}  // namespace
}  // namespace zepho7::keycodes
