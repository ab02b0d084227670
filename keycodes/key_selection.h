// What the key assignment panel shows, as plain values: the chosen function category and the
// details of each category page. Both directions live here so that the panel and zepho7ctl build
// function codes with the same code: EncodeSelection turns a selection into a code,
// SelectionOfCode a code into what the panel shows.
#pragma once

#include <cstdint>
#include <optional>

#include "keycodes/keycodes.h"

namespace zepho7::keycodes {

// Function categories, as the category combo's item data.
enum KeyCategory : int {
    kCategoryDefault = 0,
    kCategoryMouseButton = 1,
    kCategorySwing = 2,
    kCategoryWheel = 3,
    kCategoryDpi = 4,
    kCategoryFire = 5,
    kCategoryKeyboard = 6,
    kCategoryMedia = 7,
    kCategorySystem = 8,
    kCategoryMacro = 9,
    kCategoryGunKey = 10,
    kCategoryShortcut = 11,
};

// The modifier options: 0 none, 1 Ctrl, 2 Shift, 3 Alt, 4 Windows.
inline constexpr int kModifierOptions = 5;
// The repeat mode item that repeats a macro a counted number of times.
inline constexpr int kRepeatCounted = 4;

struct KeySelection {
    int category = -1;  // the category item's data; -1 when none is selected
    int mouse_button_row = -1;
    Movement swing;
    Movement wheel;
    int dpi_row = -1;
    int fire_interval = 0;
    int fire_count = 0;
    int modifier_option = 0;
    // The key in the keyboard text field: its usage, none when the field is empty.
    std::optional<uint8_t> key_usage;
    int key_row = -1;  // the key-table row whose name the field shows, -1 for none
    int media_row = -1;
    int system_row = -1;
    int shortcut_row = -1;
    int macro_index = -1;  // -1: no macro item selected
    int repeat_mode = 0;   // 0..3, or kRepeatCounted
    int cycle_count = 0;
    int gun_row = 0;

    bool operator==(const KeySelection&) const = default;
};

// The code a selection gives. `current` is kept for a macro category without a valid macro
// (index not below `macro_count`); categories without a code of their own give `default_code`.
[[nodiscard]] FunctionCode EncodeSelection(const KeySelection& selection, FunctionCode current,
                                           FunctionCode default_code, int macro_count) noexcept;

// What the panel shows for `code` on a key whose default is `default_code`; empty when the code
// has no category (the panel then hides its function area).
[[nodiscard]] std::optional<KeySelection> SelectionOfCode(FunctionCode code,
                                                          FunctionCode default_code) noexcept;

// A key pressed in the keyboard text field: the key-table row found by its scan code, or -1 when
// the key is not in the table (the press is ignored).
[[nodiscard]] int CapturedKeyRow(uint8_t scan_code, bool extended) noexcept;

// The modifier option of a modifier mask, or -1 when the mask is not one modifier.
[[nodiscard]] int ModifierOptionOfMask(uint8_t mask) noexcept;

}  // namespace zepho7::keycodes
