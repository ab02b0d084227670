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

// The keyboard's effects the program acts on: the custom per-key colours, the music
// visualiser and the external colour (the two it streams), and the highest built-in effect.
enum KeyboardLightMode : uint8_t {
    kKeyboardCustomColours = 20,
    kKeyboardMusic = 29,
    kKeyboardExternalColour = 30,
    kKeyboardLastEffect = 30,
};

// The mode in which a device shows the frames the program streams to it.
inline constexpr uint8_t kStreamedLightMode = kMouseAudio;

}  // namespace zepho7::devices
