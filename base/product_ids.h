// USB product ids a build fixes: the keyboard's are the build settings
// ZEPHO7_KEYBOARD_PRODUCT_ID and ZEPHO7_KEYBOARD_RECEIVER_PRODUCT_ID (both 0x0000 until a real
// keyboard's ids are known). They fill the keyboard's configuration slots, its device type row,
// its update row, the udev rule and the simulator's keyboard.
#pragma once

#include <array>
#include <cstdint>

#ifndef ZEPHO7_KEYBOARD_PRODUCT_ID
#define ZEPHO7_KEYBOARD_PRODUCT_ID 0x0000
#endif
#ifndef ZEPHO7_KEYBOARD_RECEIVER_PRODUCT_ID
#define ZEPHO7_KEYBOARD_RECEIVER_PRODUCT_ID 0x0000
#endif

namespace zepho7 {

inline constexpr uint16_t kKeyboardProductId = ZEPHO7_KEYBOARD_PRODUCT_ID;
inline constexpr uint16_t kKeyboardReceiverProductId = ZEPHO7_KEYBOARD_RECEIVER_PRODUCT_ID;
// With equal ids a second keyboard by cable would pass for the first one's receiver, so the
// receiver's slots only match when its id is its own.
inline constexpr bool kKeyboardReceiverDistinct = kKeyboardProductId != kKeyboardReceiverProductId;

// "ZK-" and the id in four upper-case hexadecimal digits, as the update service names it.
constexpr std::array<char, 8> UpdateProductName(char letter, uint16_t product_id) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return {'Z',
            letter,
            '-',
            kDigits[(product_id >> 12) & 0xF],
            kDigits[(product_id >> 8) & 0xF],
            kDigits[(product_id >> 4) & 0xF],
            kDigits[product_id & 0xF],
            '\0'};
}
inline constexpr auto kKeyboardUpdateName = UpdateProductName('K', kKeyboardProductId);

}  // namespace zepho7
