// Light mode numbers the program acts on itself, as the light records store them. Other numbers
// only choose one of a device's own effects.
#pragma once

#include <cstdint>

namespace zepho7::devices {

// The mouse's modes. From kMouseFirstSequence on, a mode is a custom light sequence.
enum MouseLightMode : uint8_t {
    kMouseGroupWave = 0,
    kMouseSpectrum = 1,
    kMouseBreathing = 2,
    kMouseStatic = 3,
    kMouseFlash = 4,
    kMouseRipple = 5,
    kMouseReactive = 6,
    kMouseBreathingFourColours = 7,
    kMouseFlashFourColours = 8,
    kMouseRippleReverse = 9,
    kMouseOff = 10,
    kMouseAudio = 11,
    kMouseFirstSequence = 12,
};

// The keyboard's music visualiser.
enum KeyboardLightMode : uint8_t {
    kKeyboardMusic = 29,
};

// The mode in which a device shows the frames the program streams to it.
inline constexpr uint8_t kStreamedLightMode = kMouseAudio;

}  // namespace zepho7::devices
