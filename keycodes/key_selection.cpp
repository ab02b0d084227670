/*
 * Converts between the key assignment panel's KeySelection and a three-byte FunctionCode, in both
 * directions. Table-based categories go through CodeAtRow and RowOfCode. Swing, wheel and macro
 * codes use the encoders in keycodes. Keyboard codes are assembled here from a modifier option and
 * a usage. SelectionOfCode first checks for the key's default code and otherwise picks the page
 * with CategoryOfType.
 */
#include "keycodes/key_selection.h"

#include <algorithm>

namespace zepho7::keycodes {

namespace {

// A row outside the table gives `fallback`; for example, dpi_row 5 in the three-row DPI table
// encodes as default_code.
FunctionCode TableCode(FunctionTable table, int row, FunctionCode fallback) noexcept {
    return CodeAtRow(table, row).value_or(fallback);
}

// Keeps the low 8 bits: 260 gives 4, and -1 gives 0xFF.
uint8_t Byte(int value) noexcept {
    return static_cast<uint8_t>(value & 0xFF);
}

// The name row of a keyboard usage without modifier: ordinary keys only (from row 8 on).
int PlainKeyRow(uint8_t usage) noexcept {
    // Rows 0..7 of the key table are the eight modifier keys, so only rows from 8 on can name the
    // key part.
    const int row = FindKeyByModifierUsage(0, usage);
    return row >= 8 ? row : -1;
}

}  // namespace

// Index k of kModifierBits maps to (k + 1) % 5 + (k + 1) / 5. For k = 0..3 that gives 1..4, and
// for k = 4..7 it gives 0 + 1 .. 3 + 1, that is 1..4 again. A mask with several bits set, or none,
// matches no entry and gives -1.
int ModifierOptionOfMask(uint8_t mask) noexcept {
    for (int k = 0; k < static_cast<int>(kModifierBits.size()); ++k) {
        // Left and right of a modifier share one option: rows 0..3 are 1..4, rows 4..7 too.
        if (kModifierBits[static_cast<size_t>(k)] == mask)
            return (k + 1) % 5 + (k + 1) / 5;
    }
    return -1;
}

FunctionCode EncodeSelection(const KeySelection& s, FunctionCode current, FunctionCode default_code,
                             int macro_count) noexcept {
    switch (s.category) {
        case kCategoryMouseButton:
            return TableCode(FunctionTable::kMouseButtons, s.mouse_button_row, default_code);
        case kCategorySwing:
            return EncodeSwing(s.swing);
        case kCategoryWheel:
            return EncodeWheel(s.wheel);
        case kCategoryDpi:
            return TableCode(FunctionTable::kDpiActions, s.dpi_row, default_code);
        case kCategoryFire:
            return EncodeFire(s.fire_interval, s.fire_count);
        case kCategoryKeyboard: {
            const int n = s.modifier_option;
            // Option n becomes bit n - 1: option 3 gives 0x04, the code1 of the left Alt row in
            // the key table. Option 0 or an out-of-range option gives no modifier. A right-side
            // modifier read by SelectionOfCode therefore comes back here as the left one. An empty
            // key field encodes usage 0.
            const uint8_t mask = n >= 1 && n <= 4 ? static_cast<uint8_t>(1u << (n - 1)) : 0;
            return {type::kKeyboard, mask, s.key_usage.value_or(0)};
        }
        case kCategoryMedia:
            return TableCode(FunctionTable::kMedia, s.media_row, default_code);
        case kCategorySystem:
            return TableCode(FunctionTable::kSystem, s.system_row, default_code);
        case kCategoryShortcut:
            return TableCode(FunctionTable::kShortcuts, s.shortcut_row, default_code);
        case kCategoryMacro:
            // With no valid macro selected, the key keeps its current code rather than being
            // reset.
            if (s.macro_index < 0 || s.macro_index >= macro_count)
                return current;
            // Any repeat mode other than counted is cut to its low two bits, so 6 encodes as 2.
            // Only the counted mode uses cycle_count.
            return EncodeMacro(s.macro_index,
                               s.repeat_mode == kRepeatCounted ? kRepeatCounted : s.repeat_mode & 3,
                               s.cycle_count);
        case kCategoryGunKey:
            // The gun row goes into code1 as its low byte, and code2 is 0.
            return {type::kGunKey, Byte(s.gun_row), 0};
        default:
            return default_code;
    }
}

std::optional<KeySelection> SelectionOfCode(FunctionCode code, FunctionCode default_code) noexcept {
    KeySelection s;
    // A code equal to the key's default is shown as the default category, whatever its type.
    if (code == default_code) {
        s.category = kCategoryDefault;
        return s;
    }
    s.category = CategoryOfType(code.type);
    switch (s.category) {
        case -1:
            return std::nullopt;
        case kCategoryMouseButton:
            s.mouse_button_row = RowOfCode(FunctionTable::kMouseButtons, code);
            break;
        case kCategorySwing:
            s.swing = DecodeSwing(code);
            break;
        case kCategoryWheel:
            s.wheel = DecodeWheel(code);
            break;
        case kCategoryDpi:
            s.dpi_row = RowOfCode(FunctionTable::kDpiActions, code);
            break;
        case kCategoryFire:
            s.fire_interval = code.code1;
            s.fire_count = code.code2;
            break;
        case kCategoryKeyboard:
            // A keyboard code whose modifier byte is above 128 is shown as a shortcut row.
            // RowOfCode gives -1 if no row matches.
            if (code.code1 > 128) {
                s.category = kCategoryShortcut;
                s.shortcut_row = RowOfCode(FunctionTable::kShortcuts, code);
                break;
            }
            // A mask holding several modifiers gives -1 from ModifierOptionOfMask and is shown as
            // no modifier.
            if (code.code1 != 0)
                s.modifier_option = std::max(0, ModifierOptionOfMask(code.code1));
            // key_usage is set only when the usage names a key-table row. Otherwise the field
            // stays empty and key_row stays -1.
            s.key_row = PlainKeyRow(code.code2);
            if (s.key_row >= 0)
                s.key_usage = code.code2;
            break;
        case kCategoryMedia:
            s.media_row = RowOfCode(FunctionTable::kMedia, code);
            break;
        case kCategorySystem:
            s.system_row = RowOfCode(FunctionTable::kSystem, code);
            break;
        case kCategoryMacro:
            // The counted-repeat type keeps its count in code2. The other macro type keeps its
            // repeat mode there.
            s.macro_index = code.code1;
            if (code.type == type::kMacroRepeat) {
                s.repeat_mode = kRepeatCounted;
                s.cycle_count = code.code2;
            } else {
                s.repeat_mode = code.code2;
            }
            break;
        case kCategoryGunKey:
            s.gun_row = code.code1;
            break;
        case kCategoryShortcut:
            s.shortcut_row = RowOfCode(FunctionTable::kShortcuts, code);
            break;
        default:
            break;
    }
    return s;
}

int CapturedKeyRow(uint8_t scan_code, bool extended) noexcept {
    // Only rows that have a scan code can match. A matching row whose code is not of keyboard
    // type, for example a media key, also gives -1.
    const int row = FindKeyByScanCode(scan_code, extended);
    if (row < 0)
        return -1;
    const FunctionCode code = KeyTable()[static_cast<size_t>(row)].code;
    return code.type == type::kKeyboard ? row : -1;
}

}  // namespace zepho7::keycodes
