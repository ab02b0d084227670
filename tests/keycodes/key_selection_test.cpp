/*
 * Checks how a key's selection in the assignment controls becomes a three-byte function code and
 * back again. EncodeSelection builds a code from a KeySelection, given the key's current code, its
 * default code and a macro count. SelectionOfCode reads a code into a selection. CapturedKeyRow
 * maps a pressed scan code to a key table row. The round-trip cases show which codes come back
 * changed: a right-hand modifier is folded into its left-hand option.
 */
#include "keycodes/key_selection.h"

#include <gtest/gtest.h>

namespace zepho7::keycodes {
namespace {

constexpr FunctionCode kDefault{0x10, 0x02, 0x00};  // a key whose default is the right button
// The code that is kept when a selection cannot be encoded, such as a macro that is missing or
// past the list.
constexpr FunctionCode kCurrent{0x10, 0x01, 0x00};

// Builds a selection with only its category set. Every other field keeps KeySelection's defaults,
// which the no-macro case and the category 0 and 12 cases depend on.
KeySelection Category(int c) {
    KeySelection s;
    s.category = c;
    return s;
}

TEST(KeySelection, EncodesEachCategory) {
    struct Case {
        const char* what;
        KeySelection selection;
        FunctionCode code;
    };
    // 20 mod 16 gives the high nibble 4 and speed 5 gives the low nibble, so the second byte is
    // 0x45. Count 3 with direction 1 adds bit 0x80, so the third byte is 0x83.
    KeySelection swing = Category(kCategorySwing);
    swing.swing = {20, 5, 3, 1};
    // With direction 1 the wheel stores its count negated as a byte, so 3 becomes 0xFD.
    KeySelection wheel = Category(kCategoryWheel);
    wheel.wheel = {1, 2, 3, 1};
    KeySelection shift_a = Category(kCategoryKeyboard);
    shift_a.modifier_option = 2;
    shift_a.key_usage = 0x04;
    KeySelection empty_key = Category(kCategoryKeyboard);
    empty_key.modifier_option = 1;
    KeySelection counted = Category(kCategoryMacro);
    counted.macro_index = 2;
    counted.repeat_mode = kRepeatCounted;
    counted.cycle_count = 5;
    // A repeat mode other than counted stores the mode itself in the third byte, not the cycle
    // count.
    KeySelection mode1 = counted;
    mode1.repeat_mode = 1;
    KeySelection no_macro = Category(kCategoryMacro);
    // Index 3 is one past the three macros passed to EncodeSelection below, so the current code is
    // kept.
    KeySelection past_list = counted;
    past_list.macro_index = 3;
    KeySelection fire = Category(kCategoryFire);
    fire.fire_interval = 30;
    fire.fire_count = 4;
    KeySelection media = Category(kCategoryMedia);
    media.media_row = 1;
    KeySelection gun = Category(kCategoryGunKey);
    gun.gun_row = 3;
    KeySelection button = Category(kCategoryMouseButton);
    button.mouse_button_row = 1;
    const Case cases[] = {
        {"swing: delay and speed modulo 16, direction bit", swing, {0x11, 0x45, 0x83}},
        {"wheel direction 1 count 3", wheel, {0x12, 0x12, 0xFD}},
        {"Shift + A", shift_a, {0x20, 0x02, 0x04}},
        {"Ctrl with an empty key field", empty_key, {0x20, 0x01, 0x00}},
        {"macro 2 counted 5 times", counted, {0x71, 0x02, 0x05}},
        {"macro 2 repeat mode 1", mode1, {0x70, 0x02, 0x01}},
        {"no macro selected keeps the code", no_macro, kCurrent},
        {"a macro past the list keeps the code", past_list, kCurrent},
        {"fire", fire, {0x14, 30, 4}},
        {"media row 1", media, {0x30, 0xCD, 0x00}},
        {"gun key", gun, {0x72, 3, 0}},
        {"mouse button row 1", button, {0x10, 0x04, 0x00}},
        {"category 12 gives the default", Category(12), kDefault},
        {"category 0 gives the default", Category(kCategoryDefault), kDefault},
    };
    // The last argument gives three macros, which bounds macro_index.
    for (const Case& c : cases)
        EXPECT_EQ(EncodeSelection(c.selection, kCurrent, kDefault, 3), c.code) << c.what;
}

TEST(KeySelection, ShowsCodesAndEncodesThemBack) {
    struct Case {
        FunctionCode shown;
        int category;
        FunctionCode encoded_again;
    };
    // Codes the controls can express come back unchanged. A right-hand modifier is folded into its
    // left-hand option, and two modifiers at once fall to option 0.
    const Case cases[] = {
        {{0x12, 0x12, 0xFD}, kCategoryWheel, {0x12, 0x12, 0xFD}},
        {{0x20, 0x20, 0x04}, kCategoryKeyboard, {0x20, 0x02, 0x04}},  // right Shift as Shift
        {{0x20, 0x10, 0x05}, kCategoryKeyboard, {0x20, 0x01, 0x05}},  // right Ctrl as Ctrl
        {{0x20, 0x03, 0x04}, kCategoryKeyboard, {0x20, 0x00, 0x04}},  // two modifiers: none
        {{0x71, 0x01, 0x05}, kCategoryMacro, {0x71, 0x01, 0x05}},
        {{0x70, 0x00, 0x03}, kCategoryMacro, {0x70, 0x00, 0x03}},
        {{0x30, 0x83, 0x01}, kCategoryMedia, {0x30, 0x83, 0x01}},
        {{0x14, 0x10, 0x02}, kCategoryFire, {0x14, 0x10, 0x02}},
        {{0x11, 0x45, 0x83}, kCategorySwing, {0x11, 0x45, 0x83}},
        {{0x72, 0x02, 0x00}, kCategoryGunKey, {0x72, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        const auto s = SelectionOfCode(c.shown, kDefault);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->category, c.category);
        EXPECT_EQ(EncodeSelection(*s, kCurrent, kDefault, 3), c.encoded_again);
    }
    // The two-modifier code still keeps its key; only the modifier option is dropped.
    const auto two = SelectionOfCode({0x20, 0x03, 0x04}, kDefault);
    EXPECT_EQ(two->modifier_option, 0);
    EXPECT_EQ(KeyTable()[static_cast<size_t>(two->key_row)].entry, std::string("keyboard_key_A"));
}

TEST(KeySelection, DefaultIsCategoryZeroAndUnknownTypesHaveNone) {
    const FunctionCode gm{0xA0, 0x1B, 0x00};
    // A code equal to the default reads as category 0, even for a type that has a category of its
    // own.
    EXPECT_EQ(SelectionOfCode(gm, gm)->category, kCategoryDefault);
    // Type 0x16 has no category, so no selection is produced at all.
    EXPECT_FALSE(SelectionOfCode({0x16, 0x90, 0x01}, gm).has_value());
    // A key the table does not know leaves the field empty; the code then has no usage.
    const auto unknown = SelectionOfCode({0x20, 0x00, 0xF0}, gm);
    EXPECT_FALSE(unknown->key_usage.has_value());
    EXPECT_EQ(unknown->key_row, -1);
}

TEST(KeySelection, CapturesKeyboardKeysOnly) {
    // Scan 0x1E without the extended flag lands on the row coded 20 00 04. Scan 0x1C with the flag
    // is keypad Enter, and scan 0 matches no row.
    EXPECT_EQ(KeyTable()[static_cast<size_t>(CapturedKeyRow(0x1E, false))].code,
              (FunctionCode{0x20, 0x00, 0x04}));
    EXPECT_EQ(CapturedKeyRow(0x1C, true), FindKeyByCode({0x20, 0x00, 0x58}));  // keypad Enter
    EXPECT_EQ(CapturedKeyRow(0x00, false), -1);
}

}  // namespace
}  // namespace zepho7::keycodes
