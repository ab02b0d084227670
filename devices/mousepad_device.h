// The lighted mousepad: 15 LEDs, no keys; its lighting is the shared accessory lighting with
// the pad's wave, and a notification collection that asks for the light record to be read
// again.
#pragma once

#include "devices/accessory_device.h"

namespace zepho7::devices {

inline constexpr AccessoryStyle kMousePadStyle = {
    .class_name = "NerioMousePadDevice",
    .kind = kKindMousePad,
    .type_name = storage::kMousePadType,
    .light_row = storage::light_row::kMousePad,
    .led_container = "mousepad_device_key_light",
    .wheel_spacing = 7,
    .curve_step = 1,
    .curve_spacing = 7,
    .curve_offset = 1,
    .light_exit_trace = "MS灯光线程设定退出",
    .notification_exit_trace = "MS设备同步线程设定退出",
};

class CNerioMousePadDevice : public CNerioAccessoryDevice {
  public:
    explicit CNerioMousePadDevice(storage::DataFolders folders)
        : CNerioAccessoryDevice(kMousePadStyle, std::move(folders),
                                std::make_unique<storage::CBasicProfiledata>()) {}
};

}  // namespace zepho7::devices
