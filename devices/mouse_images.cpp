/*
 * Converts between the mouse's byte formats and program values. It decodes the information block,
 * maps DPI values to slider positions and back, and packs the settings block from a SettingsInput
 * through the SettingsBlock struct. DecodeSettingsBlock unpacks only the light fields and the
 * active DPI stage from that block. A list of mode values maps a panel mode index to the device's
 * mode byte in both directions. Event images are built from lists of encoded events, with
 * EventImageLength sizing them in advance.
 */
#include "devices/mouse_images.h"

#include <algorithm>
#include <cstring>

#include "base/le.h"
#include "devices/light_modes.h"

namespace zepho7::devices {

namespace {

// Only the low 16 bits are kept, so a value above 65535 wraps.
void PutLe16(uint8_t (&field)[2], int value) {
    WriteLe16(field, static_cast<uint16_t>(value));
}

// Images are built front to back, so nothing is ever written through an index.
void Append16(std::vector<uint8_t>& image, size_t value) {
    image.push_back(static_cast<uint8_t>(value & 0xFF));
    image.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

MouseInfo DecodeMouseInfo(std::span<const uint8_t, 34> b) {
    using namespace info_offset;
    MouseInfo info;
    info.key_count = b[kKeyCount];
    info.sensor_code = ReadLe16(&b[kSensorCode]);
    info.dpi_step = b[kDpiStep];
    info.max_slider = ReadLe16(&b[kMaxSliderPosition]);
    info.lowest_dpi = ReadLe16(&b[kLowestDpi]);
    // The device reports macro memory in units of 128 bytes, so a byte of 32 gives 4096.
    info.macro_memory = static_cast<size_t>(b[kMacroMemory]) * 128;
    return info;
}

// Each position adds one step above the lowest DPI: step 50, lowest 100, position 10 gives 600. On
// the coarse sensor, positions past 48 add 200 each: step 100, lowest 100, position 50 gives 100 +
// 4800 + 400 = 5300.
int SliderToDpi(const MouseInfo& info, int p) {
    const int s = info.dpi_step;
    const int b = info.lowest_dpi;
    if (info.sensor_code == kSensorCoarseAbove5000 && p > 48)
        return b + 48 * s + (p - 48) * 200;
    return p * s + b;
}

int DpiToSlider(const MouseInfo& info, int dpi) {
    const int b = info.lowest_dpi;
    // A DPI below the lowest is clamped to it, so it maps to position 0; division rounds down
    // between steps.
    const int value = std::max(dpi, b);
    if (info.sensor_code == kSensorCoarseAbove5000 && value > 5000)
        return (value - 5000) / 200 + 48;
    // A device that reports no step has one position only.
    return info.dpi_step == 0 ? 0 : (value - b) / info.dpi_step;
}

SettingsBytes BuildSettingsBlock(const SettingsInput& in) {
    SettingsBlock block;
    std::memset(&block, 0, sizeof block);
    block.active_block = static_cast<uint8_t>(in.block0_value);
    const storage::EffectSettings& light = in.light.effect;
    // Sequence modes are sent as mode 0.
    const int mode = light.mode >= kMouseFirstSequence ? 0 : light.mode;
    // A mode the list does not cover is sent as it is.
    block.mode = static_cast<uint8_t>(static_cast<size_t>(mode) < in.mode_values.size()
                                          ? in.mode_values[static_cast<size_t>(mode)]
                                          : mode);
    block.brightness = light.brightness;
    // The device byte runs opposite to the speed: speed 1 is sent as 3, and any speed of 4 or more
    // is sent as 0.
    block.inverse_speed = static_cast<uint8_t>(4 - std::min<int>(light.speed, 4));
    block.direction = light.direction;
    block.colour_cycle = light.multi_color;
    block.red = light.red;
    block.green = light.green;
    block.blue = light.blue;
    block.report_stage = static_cast<uint8_t>(in.settings.report_stage & 0xFF);
    block.active_dpi_stage = static_cast<uint8_t>(in.active_dpi_stage);
    // Stages past kDpiStages are dropped, and unfilled records stay zero from the memset, which
    // leaves them disabled.
    const size_t stages = std::min<size_t>(in.stages.size(), kDpiStages);
    for (size_t i = 0; i < stages; ++i) {
        const storage::DpiStage& s = in.stages[i];
        DpiStageRecord& r = block.stages[i];
        r.enabled = s.active;
        r.separate_xy = s.xy;
        PutLe16(r.x_le, s.dpi_x);
        PutLe16(r.y_le, s.dpi_y);
        r.red = s.red;
        r.green = s.green;
        r.blue = s.blue;
    }
    block.caller_value = static_cast<uint8_t>(in.caller_value);
    PutLe16(block.screen_width_le, in.width);
    PutLe16(block.screen_height_le, in.height);
    // Only the first selected correction entry is used; with none, both correction bytes stay
    // zero.
    const auto selected =
        std::find_if(in.corrections.begin(), in.corrections.end(),
                     [](const storage::CorrectEntry& e) { return e.select != 0; });
    if (selected != in.corrections.end()) {
        block.correct_min_sq = selected->min_sq;
        block.correct_pix_thresh = selected->pix_thresh;
    }
    SettingsBytes bytes;
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

BlockLight DecodeSettingsBlock(const SettingsBytes& bytes, std::span<const int> mode_values) {
    SettingsBlock block;
    std::memcpy(&block, bytes.data(), sizeof block);
    BlockLight light;
    storage::EffectSettings& e = light.effect;
    e.mode = block.mode;
    // This is the reverse of the mode mapping; a byte not in the list is kept as the raw mode.
    const auto it = std::find(mode_values.begin(), mode_values.end(), block.mode);
    if (it != mode_values.end())
        e.mode = static_cast<uint8_t>(it - mode_values.begin());
    e.brightness = block.brightness;
    // A byte above 4 is not a speed the panel can show; it reads as the slowest.
    e.speed = static_cast<uint8_t>(4 - std::min<int>(block.inverse_speed, 4));
    e.multi_color = block.colour_cycle;
    e.red = block.red;
    e.green = block.green;
    e.blue = block.blue;
    light.active_dpi_stage = block.active_dpi_stage;
    return light;
}

size_t EventImageLength(std::span<const EventList> records) {
    using namespace event_image;
    size_t length = kHeaderSize;
    for (const EventList& r : records)
        length += 2 + kRecordHeader + kEventSize * r.size();
    return length;
}

std::vector<uint8_t> BuildEventImage(std::span<const EventList> records) {
    using namespace event_image;
    const size_t length = EventImageLength(records);
    // Both the length and the record count go into 16-bit fields, so an image that does not fit
    // comes back empty.
    if (length > 0xFFFF || records.size() > 0xFFFF)
        return {};
    std::vector<uint8_t> image;
    image.reserve(length);
    Append16(image, kMagic);
    Append16(image, length);
    Append16(image, records.size());
    // This pads the bytes after the three header fields up to kHeaderSize.
    image.resize(kHeaderSize, 0);
    // The offset table follows the header, and each offset counts from the start of the image.
    size_t offset = kHeaderSize + 2 * records.size();
    for (const EventList& r : records) {
        Append16(image, offset);
        offset += kRecordHeader + kEventSize * r.size();
    }
    for (const EventList& r : records) {
        // Each record starts with its event count and a zero field, followed by its events.
        Append16(image, r.size());
        Append16(image, 0);
        for (const storage::EncodedEvent& e : r)
            image.insert(image.end(), e.begin(), e.end());
    }
    return image;
}

}  // namespace zepho7::devices
