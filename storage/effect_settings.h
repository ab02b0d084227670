// The settings of a lighting effect, the first part of a light record and all an effect engine
// steps with: one struct, so that an effect is passed on in one copy rather than field by field.
#pragma once

#include <cstdint>

namespace zepho7::storage {

struct EffectSettings {
    uint8_t mode = 0;        // effect number
    uint8_t brightness = 0;  // index 0..4
    uint8_t speed = 0;       // index 0..4
    uint8_t direction = 0;
    uint8_t multi_color = 0;  // colour cycling
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    constexpr bool operator==(const EffectSettings&) const = default;
};
static_assert(sizeof(EffectSettings) == 8);

}  // namespace zepho7::storage
