/*
 * Simulates a device's memory and command handling for each model, so a host program can talk to
 * it as it would to real hardware. Construction and FactoryReset size every region from the
 * model's facts and fill in the factory settings. Handle answers one request frame by copying
 * bytes between the frame payload and a region, and counts the traffic. Press applies mouse button
 * actions to the light region's settings blocks. Every public method except Region takes mutex_,
 * and FactoryResetLocked expects the caller to hold it or to be the constructor.
 */
#include "sim/firmware.h"

#include <algorithm>

#include "base/le.h"
#include "base/product_ids.h"

namespace zepho7::sim {

namespace {

// Device-information block: the bytes the program reads and the simulator's own choices.
namespace info {
// Multi-byte fields are written with Put16, so a 16-bit field occupies its offset and the next
// byte.
inline constexpr int kSize = 34;
inline constexpr int kProductId = 0;        // 16-bit, simulator's choice
inline constexpr int kFirmwareVersion = 2;  // 16-bit, simulator's choice
inline constexpr int kKind = 4;             // device kind code, simulator's choice
inline constexpr int kKeyCount = 5;
inline constexpr int kSensor = 9;  // 16-bit
inline constexpr int kDpiStep = 11;
inline constexpr int kMaxSlider = 12;   // 16-bit
inline constexpr int kMinDpi = 14;      // 16-bit
// Region sizes follow this value: FactoryResetLocked and SetInformation make the macro region
// units × 128 bytes, e.g. 32 units give 4096 bytes.
inline constexpr int kMacroUnits = 18;  // macro memory in 128-byte units
}  // namespace info

// Each key takes 3 bytes at key × 3, so 512 bytes hold whole entries for keys 0..169; the
// keyboard's 126 keys use the first 378.
inline constexpr size_t kKeyArea = 512;
inline constexpr size_t kLightArea = 512;
// The frame region is kFramePages × kFramePage = 2048 bytes.
inline constexpr size_t kFramePages = 4;
inline constexpr size_t kFramePage = 512;
inline constexpr size_t kStreamArea = 512;
inline constexpr size_t kRecoilArea = 4096;
// Byte 0 is the battery percent and byte 1 the charging flag (SetPowerStatus), byte 3 is replaced
// in replies by the link flag, and byte 5 is the phone type.
inline constexpr size_t kPowerSize = 6;
inline constexpr uint16_t kFirmwareVersion = 0x0102;

// Per-model values that are copied into the info block or used to size regions; a recoil_size or
// macro_units of 0 leaves that region empty.
struct DeviceFacts {
    uint16_t product_id;
    uint8_t kind;
    uint8_t key_count;
    uint16_t sensor;
    uint8_t dpi_step;
    uint16_t max_slider;
    uint16_t min_dpi;
    uint8_t macro_units;
    size_t recoil_size;
    uint8_t phone_type;
};

// Indexed by Model. Mouse: 100..26000 DPI in steps of 50 (slider 0..518), 4 KiB macro memory.
constexpr DeviceFacts kFacts[kModelCount] = {
    {0x223C, 2, 11, 0x3395, 50, 518, 100, 32, kRecoilArea, 0},
    {kKeyboardProductId, 1, 126, 0, 0, 0, 0, 32, 0, 0},
    {0x1004, 3, 0, 0, 0, 0, 0, 0, 0, 1},
    {0x1630, 7, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The mouse's logical keys 0..10 as the factory key table holds them.
constexpr uint8_t kMouseKeys[11][3] = {
    {0x10, 0x01, 0x00}, {0x10, 0x02, 0x00}, {0x10, 0x04, 0x00}, {0x10, 0x10, 0x00},
    {0x10, 0x08, 0x00}, {0x13, 0x01, 0x00}, {0x13, 0x02, 0x00}, {0x13, 0x03, 0x00},
    {0xA0, 0x1B, 0x00}, {0x16, 0x90, 0x01}, {0x14, 0x78, 0x02},
};

// The keyboard's factory key codes of device keys 0..125 (type, code 1, code 2).
constexpr uint8_t kKeyboardKeys[126][3] = {
    {0x20, 0x00, 0x29}, {0x20, 0x00, 0x3a}, {0x20, 0x00, 0x3b}, {0x20, 0x00, 0x3c},
    {0x20, 0x00, 0x3d}, {0x20, 0x00, 0x3e}, {0x20, 0x00, 0x3f}, {0x20, 0x00, 0x40},
    {0x20, 0x00, 0x41}, {0x20, 0x00, 0x42}, {0x20, 0x00, 0x43}, {0x20, 0x00, 0x44},
    {0x20, 0x00, 0x45}, {0x20, 0x00, 0x46}, {0x20, 0x00, 0x47}, {0x20, 0x00, 0x48},
    {0xa0, 0x1b, 0x00}, {0xa0, 0x24, 0x00}, {0x20, 0x00, 0x00}, {0x20, 0x00, 0x00},
    {0x20, 0x00, 0x00}, {0x20, 0x00, 0x35}, {0x20, 0x00, 0x1e}, {0x20, 0x00, 0x1f},
    {0x20, 0x00, 0x20}, {0x20, 0x00, 0x21}, {0x20, 0x00, 0x22}, {0x20, 0x00, 0x23},
    {0x20, 0x00, 0x24}, {0x20, 0x00, 0x25}, {0x20, 0x00, 0x26}, {0x20, 0x00, 0x27},
    {0x20, 0x00, 0x2d}, {0x20, 0x00, 0x2e}, {0x20, 0x00, 0x2a}, {0x20, 0x00, 0x49},
    {0x20, 0x00, 0x4a}, {0x20, 0x00, 0x4b}, {0x20, 0x00, 0x53}, {0x20, 0x00, 0x54},
    {0x20, 0x00, 0x55}, {0x20, 0x00, 0x56}, {0x20, 0x00, 0x2b}, {0x20, 0x00, 0x14},
    {0x20, 0x00, 0x1a}, {0x20, 0x00, 0x08}, {0x20, 0x00, 0x15}, {0x20, 0x00, 0x17},
    {0x20, 0x00, 0x1c}, {0x20, 0x00, 0x18}, {0x20, 0x00, 0x0c}, {0x20, 0x00, 0x12},
    {0x20, 0x00, 0x13}, {0x20, 0x00, 0x2f}, {0x20, 0x00, 0x30}, {0x20, 0x00, 0x31},
    {0x20, 0x00, 0x4c}, {0x20, 0x00, 0x4d}, {0x20, 0x00, 0x4e}, {0x20, 0x00, 0x5f},
    {0x20, 0x00, 0x60}, {0x20, 0x00, 0x61}, {0x20, 0x00, 0x32}, {0x20, 0x00, 0x39},
    {0x20, 0x00, 0x04}, {0x20, 0x00, 0x16}, {0x20, 0x00, 0x07}, {0x20, 0x00, 0x09},
    {0x20, 0x00, 0x0a}, {0x20, 0x00, 0x0b}, {0x20, 0x00, 0x0d}, {0x20, 0x00, 0x0e},
    {0x20, 0x00, 0x0f}, {0x20, 0x00, 0x33}, {0x20, 0x00, 0x34}, {0x20, 0x00, 0x28},
    {0x20, 0x00, 0x5c}, {0x20, 0x00, 0x5d}, {0x20, 0x00, 0x5e}, {0x20, 0x00, 0x8a},
    {0x20, 0x00, 0x8b}, {0x20, 0x00, 0x90}, {0x20, 0x00, 0x91}, {0x20, 0x00, 0x88},
    {0x20, 0x02, 0x00}, {0x20, 0x00, 0x1d}, {0x20, 0x00, 0x1b}, {0x20, 0x00, 0x06},
    {0x20, 0x00, 0x19}, {0x20, 0x00, 0x05}, {0x20, 0x00, 0x11}, {0x20, 0x00, 0x10},
    {0x20, 0x00, 0x36}, {0x20, 0x00, 0x37}, {0x20, 0x00, 0x38}, {0x20, 0x20, 0x00},
    {0x20, 0x00, 0x52}, {0x20, 0x00, 0x59}, {0x20, 0x00, 0x5a}, {0x20, 0x00, 0x5b},
    {0x20, 0x00, 0x87}, {0x20, 0x00, 0x89}, {0x20, 0x00, 0x64}, {0x20, 0x00, 0x85},
    {0x20, 0x00, 0x00}, {0x20, 0x01, 0x00}, {0x20, 0x08, 0x00}, {0x20, 0x04, 0x00},
    {0x20, 0x00, 0x2c}, {0x20, 0x40, 0x00}, {0xa0, 0x01, 0x00}, {0x20, 0x00, 0x65},
    {0x20, 0x10, 0x00}, {0x20, 0x00, 0x50}, {0x20, 0x00, 0x51}, {0x20, 0x00, 0x4f},
    {0x20, 0x00, 0x62}, {0x20, 0x00, 0x63}, {0x20, 0x00, 0x58}, {0x20, 0x00, 0x57},
    {0xd0, 0xa2, 0x01}, {0xd0, 0xa2, 0x02}, {0xd0, 0xa2, 0x03}, {0xd0, 0xa2, 0x04},
    {0xd0, 0xa2, 0x05}, {0x20, 0x80, 0x00},
};

// Mouse settings block (one per onboard block at block × 128).
namespace block {
// Block b starts at b × 128 and uses 80 bytes of it, so the 4 blocks fit exactly in the 512-byte
// light area.
inline constexpr size_t kStride = 128;
inline constexpr size_t kSize = 80;
inline constexpr int kCount = 4;
// Offset 0 of the light region, which lies inside block 0, holds the index of the active block for
// the whole mouse.
inline constexpr int kActiveBlock = 0;
inline constexpr int kMode = 1;
inline constexpr int kBrightness = 2;
inline constexpr int kSpeed = 3;  // 4 - speed index
inline constexpr int kRed = 6;
inline constexpr int kReportRate = 11;
inline constexpr int kActiveStage = 12;
// Stage s starts at 14 + s × 9: byte 0 is its enable flag, bytes 2..3 and 4..5 a slider position,
// and bytes 6..8 its colour. Six stages end at byte 68, where kCallerValue begins.
inline constexpr int kStages = 14;  // 6 stages of 9 bytes
inline constexpr int kStageSize = 9;
inline constexpr int kCallerValue = 68;
inline constexpr int kScreenWidth = 69;
inline constexpr int kScreenHeight = 71;
}  // namespace block
// Enforces that an 80-byte block written at b × 128 never reaches into block b + 1.
static_assert(block::kSize <= block::kStride, "settings blocks must not overlap");

constexpr int kDpiStages = 6;
constexpr uint8_t kDpiActionType = 0x13;  // key code type of the DPI actions (1 up, 2 down, 3 loop)
// The notification Press reports for a key that is not a DPI action.
constexpr uint16_t kReactiveNotification = 0x403;
// FactoryResetLocked turns these into slider positions as (dpi - min_dpi) / dpi_step.
constexpr uint16_t kStageDpi[kDpiStages] = {400, 800, 1600, 3200, 6400, 12800};
constexpr uint8_t kStageColours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                         {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
constexpr uint8_t kBlockColours[block::kCount][3] = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Keyboard light record at selector × 25 (selector 0 at 0), 27 bytes.
namespace kbd {
// FactoryResetLocked fills only the selector 0 record with these offsets.
inline constexpr int kEffect = 1;
inline constexpr int kBrightness = 2;
inline constexpr int kSpeed = 3;
inline constexpr int kRed = 6;
inline constexpr int kPolling = 23;
}  // namespace kbd

// Mousepad and headset light record at slot × 64, 21 bytes.
namespace pad {
// FactoryResetLocked fills only the slot 0 record with these offsets.
inline constexpr int kEffect = 1;
inline constexpr int kBrightness = 2;
inline constexpr int kSpeed = 3;
inline constexpr int kRed = 6;
}  // namespace pad

// No bounds check: callers pass fixed info offsets that leave room for two bytes inside the
// 34-byte block.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t value) {
    WriteLe16(&v[at], value);
}

}  // namespace

// Values outside the four enumerators fall through to "?".
const char* ModelName(Model m) noexcept {
    switch (m) {
        case Model::Mouse:
            return "mouse";
        case Model::Keyboard:
            return "keyboard";
        case Model::MousePad:
            return "mousepad";
        case Model::Headset:
            return "headset";
    }
    return "?";
}

const char* LinkName(Link l) noexcept {
    return l == Link::Receiver ? "receiver" : "cable";
}

// The names must stay in RegionId's order, since the enum value indexes the table directly and is
// not range-checked.
const char* RegionName(RegionId r) noexcept {
    constexpr const char* kNames[kRegionCount] = {"info",  "keys",   "light", "frame", "stream",
                                                  "macro", "recoil", "power", "attrs", "chip"};
    return kNames[static_cast<size_t>(r)];
}

// Runs without the lock, as no other thread can reach the object before the constructor returns.
Firmware::Firmware(Model model) : model_(model) {
    FactoryResetLocked();
}

void Firmware::FactoryReset() {
    std::lock_guard lock(mutex_);
    FactoryResetLocked();
}

// Every region is sized first and then filled. Macro memory is macro_units × 128 bytes, the
// attribute region has one byte per key, and only the headset gets a chip block.
void Firmware::FactoryResetLocked() {
    const DeviceFacts& f = kFacts[static_cast<size_t>(model_)];
    // assign replaces both size and contents, so a region that SetInformation resized goes back to
    // the model's size.
    Mem(RegionId::Info).assign(info::kSize, 0);
    Mem(RegionId::Keys).assign(kKeyArea, 0);
    Mem(RegionId::Light).assign(kLightArea, 0);
    Mem(RegionId::LightFrame).assign(kFramePages * kFramePage, 0);
    Mem(RegionId::Stream).assign(kStreamArea, 0);
    Mem(RegionId::Macro).assign(size_t{f.macro_units} * 128, 0);
    Mem(RegionId::Recoil).assign(f.recoil_size, 0);
    Mem(RegionId::Power).assign(kPowerSize, 0);
    Mem(RegionId::Attrs).assign(f.key_count, 0xFF);
    Mem(RegionId::Chip).assign(model_ == Model::Headset ? kChipBlockSize : 0, 0);

    auto& inf = Mem(RegionId::Info);
    Put16(inf, info::kProductId, f.product_id);
    Put16(inf, info::kFirmwareVersion, kFirmwareVersion);
    inf[info::kKind] = f.kind;
    inf[info::kKeyCount] = f.key_count;
    Put16(inf, info::kSensor, f.sensor);
    inf[info::kDpiStep] = f.dpi_step;
    Put16(inf, info::kMaxSlider, f.max_slider);
    Put16(inf, info::kMinDpi, f.min_dpi);
    inf[info::kMacroUnits] = f.macro_units;

    auto& power = Mem(RegionId::Power);
    // The factory battery level is 80 percent; the charging byte stays 0.
    power[0] = 80;
    power[5] = f.phone_type;

    auto& keys = Mem(RegionId::Keys);
    auto& light = Mem(RegionId::Light);
    auto& attrs = Mem(RegionId::Attrs);
    switch (model_) {
        case Model::Mouse:
            // 11 mouse keys × 3 bytes fill the first 33 bytes of the key table.
            for (size_t k = 0; k < std::size(kMouseKeys); ++k) {
                std::copy_n(kMouseKeys[k], 3, &keys[k * 3]);
            }
            for (int b = 0; b < block::kCount; ++b) {
                uint8_t* p = &light[static_cast<size_t>(b) * block::kStride];
                // Each block starts in a different mode: block b gets mode b.
                p[block::kMode] = static_cast<uint8_t>(b);
                p[block::kBrightness] = 4;
                p[block::kSpeed] = 2;
                std::copy_n(kBlockColours[b], 3, p + block::kRed);
                p[block::kReportRate] = 3;
                p[block::kActiveStage] = 1;
                for (int s = 0; s < 6; ++s) {
                    uint8_t* st = p + block::kStages + s * block::kStageSize;
                    // With the mouse facts (min 100, step 50), 400 DPI gives (400 - 100) / 50 = 6
                    // and 12800 DPI gives 254, inside the 0..518 slider range.
                    const auto pos = static_cast<uint16_t>((kStageDpi[s] - f.min_dpi) / f.dpi_step);
                    st[0] = 1;
                    st[1] = 0;
                    WriteLe16(st + 2, pos);
                    WriteLe16(st + 4, pos);
                    std::copy_n(kStageColours[s], 3, st + 6);
                }
                p[block::kCallerValue] = 1;
                WriteLe16(p + block::kScreenWidth, 1920);
                WriteLe16(p + block::kScreenHeight, 1080);
            }
            // Every block starts on stage 1 (800 DPI), and block 0 is active.
            light[block::kActiveBlock] = 0;
            break;
        case Model::Keyboard:
            for (size_t k = 0; k < std::size(kKeyboardKeys); ++k) {
                std::copy_n(kKeyboardKeys[k], 3, &keys[k * 3]);
                // A type-0x20 entry whose two codes are zero gets attribute 0xFF, the value
                // SetInformation also gives new keys; every other key gets its own index.
                const bool placeholder = kKeyboardKeys[k][0] == 0x20 && kKeyboardKeys[k][1] == 0 &&
                                         kKeyboardKeys[k][2] == 0;
                attrs[k] = placeholder ? 0xFF : static_cast<uint8_t>(k);
            }
            light[kbd::kEffect] = 1;
            light[kbd::kBrightness] = 4;
            light[kbd::kSpeed] = 2;
            light[kbd::kRed] = 255;
            light[kbd::kRed + 1] = 255;
            light[kbd::kRed + 2] = 255;
            light[kbd::kPolling] = 3;
            break;
        case Model::MousePad:
        case Model::Headset:
            light[pad::kEffect] = 1;
            light[pad::kBrightness] = 4;
            light[pad::kSpeed] = 2;
            light[pad::kRed] = 0;
            light[pad::kRed + 1] = 128;
            light[pad::kRed + 2] = 255;
            break;
    }
}

// Reads the info block rather than the model facts, so a key count set by SetInformation is what
// it returns.
uint8_t Firmware::KeyCount() const {
    std::lock_guard lock(mutex_);
    return Mem(RegionId::Info)[info::kKeyCount];
}

// Applies only the fields that are present. The key table is not resized with the key count, so
// Press checks a key against both.
void Firmware::SetInformation(const DeviceInfo& given) {
    std::lock_guard lock(mutex_);
    auto& inf = Mem(RegionId::Info);
    if (given.sensor)
        Put16(inf, info::kSensor, *given.sensor);
    if (given.dpi_step)
        inf[info::kDpiStep] = *given.dpi_step;
    if (given.max_slider)
        Put16(inf, info::kMaxSlider, *given.max_slider);
    if (given.lowest_dpi)
        Put16(inf, info::kMinDpi, *given.lowest_dpi);
    if (given.key_count) {
        inf[info::kKeyCount] = *given.key_count;
        // One attribute byte per key; a new key has no LED.
        Mem(RegionId::Attrs).resize(*given.key_count, 0xFF);
    }
    if (given.macro_units) {
        inf[info::kMacroUnits] = *given.macro_units;
        // resize keeps the existing macro bytes up to the new size and zero-fills any growth.
        Mem(RegionId::Macro).resize(size_t{*given.macro_units} * 128, 0);
    }
}

// Only the mouse reacts; other models get the outcome back unchanged. done marks an action as
// handled, and notification is set only when a setting actually changed.
PressOutcome Firmware::Press(DeviceAction action, int value) {
    std::lock_guard lock(mutex_);
    PressOutcome out;
    if (model_ != Model::Mouse)
        return out;
    auto& light = Mem(RegionId::Light);
    // An out-of-range active-block byte is treated as block 0.
    const int active = light[block::kActiveBlock] < block::kCount ? light[block::kActiveBlock] : 0;
    // Choosing the block that is already active counts as done but gives no notification;
    // otherwise the code is 0x1000 | block, e.g. block 2 gives 0x1002.
    const auto select_block = [&](int b) {
        out.done = true;
        if (b == light[block::kActiveBlock])
            return;
        light[block::kActiveBlock] = static_cast<uint8_t>(b);
        out.notification = static_cast<uint16_t>(0x1000 | b);
    };
    // Moves the active block's DPI stage among its enabled stages.
    const auto step_stage = [&](int direction, bool wrap) {
        out.done = true;
        uint8_t* p = &light[static_cast<size_t>(active) * block::kStride];
        // An out-of-range active stage is treated as stage 0.
        const int current = p[block::kActiveStage] < kDpiStages ? p[block::kActiveStage] : 0;
        const auto enabled = [&](int s) { return p[block::kStages + s * block::kStageSize] != 0; };
        int next = -1;
        // Tries 1 to 5 steps away in the given direction and takes the first enabled stage.
        // Without wrap it stops at the ends: from stage 5, DpiUp finds nothing, so it is done with
        // no change. With wrap, stage 5 moves up to stage 0 if stage 0 is enabled.
        for (int k = 1; k < kDpiStages && next < 0; ++k) {
            int s = current + direction * k;
            if (wrap)
                s = (s + kDpiStages) % kDpiStages;
            if (s >= 0 && s < kDpiStages && enabled(s))
                next = s;
        }
        if (next < 0 || next == current)
            return;
        p[block::kActiveStage] = static_cast<uint8_t>(next);
        // The code packs the new stage into bits 4..7 and the block into bits 0..3, e.g. stage 3
        // on block 1 gives 0x1131.
        out.notification = static_cast<uint16_t>(0x1100 | (next << 4) | active);
    };
    switch (action) {
        case DeviceAction::DpiUp:
            step_stage(1, false);
            break;
        case DeviceAction::DpiDown:
            step_stage(-1, false);
            break;
        case DeviceAction::DpiCycle:
            step_stage(1, true);
            break;
        case DeviceAction::Block:
            // An out-of-range block number is ignored and the outcome is left unhandled.
            if (value >= 0 && value < block::kCount)
                select_block(value);
            break;
        case DeviceAction::BlockNext:
            // Cycles through the blocks, e.g. from block 3 to block 0.
            select_block((active + 1) % block::kCount);
            break;
        case DeviceAction::Key: {
            const auto& keys = Mem(RegionId::Keys);
            // The key must be below the info block's key count, and its 3-byte entry must lie
            // inside the key table, which can be shorter than a key count raised by
            // SetInformation.
            if (value < 0 || value >= Mem(RegionId::Info)[info::kKeyCount] ||
                static_cast<size_t>(value) * 3 + 3 > keys.size()) {
                break;
            }
            const uint8_t* code = &keys[static_cast<size_t>(value) * 3];
            // A DPI action key steps the stage: code 1 goes up, 2 goes down, and 3 goes up with
            // wrap-around.
            if (code[0] == kDpiActionType && code[1] >= 1 && code[1] <= 3) {
                step_stage(code[1] == 2 ? -1 : 1, code[1] == 3);
            } else {
                out.done = true;
                out.notification = kReactiveNotification;
            }
            break;
        }
    }
    return out;
}

// The reply starts zeroed, so unused payload bytes and rejected reads come back as zeros. The
// request header is parsed before the lock is taken, because that reads only the request.
void Firmware::Handle(const Frame& request, Link via, Frame& reply) {
    reply.fill(0);
    const FrameHeader in = ReadFrameHeader(request.data());
    // The reply echoes the command, length and address; status and checksum are set last.
    FrameHeader out = in;
    // The reply uses the simulator's report id whatever the request carried.
    out.report_id = kReportId;

    const uint8_t code = in.command;
    const size_t len = in.length;
    const size_t address = in.Address();

    std::lock_guard lock(mutex_);
    ++counters_.requests;
    uint8_t result = kStatusOk;
    // A checksum mismatch touches no memory, counts as a bad checksum, and is answered as failed
    // rather than rejected.
    if (FrameChecksum(request.data()) != in.Checksum()) {
        ++counters_.bad_checksums;
        result = kStatusFailed;
    } else {
        // Data commands: which region and direction.
        RegionId region = RegionId::Info;
        // Commands not listed below fall to the non-data switch.
        bool is_data = true;
        bool is_write = false;
        switch (code) {
            case kCmdReadDeviceInfo:
                region = RegionId::Info;
                break;
            case kCmdReadLight:
                region = RegionId::Light;
                break;
            case kCmdWriteLight:
                region = RegionId::Light, is_write = true;
                break;
            case kCmdReadKeyTable:
                region = RegionId::Keys;
                break;
            // Address = bank × 512 + offset over a 512-byte area: only bank 0 fits.
            case kCmdWriteKeyTable:
                region = RegionId::Keys, is_write = true;
                break;
            case kCmdWriteLightFrame:
                region = RegionId::LightFrame, is_write = true;
                break;
            case kCmdStreamLightFrame:
                region = RegionId::Stream, is_write = true;
                break;
            case kCmdWriteMacroData:
                region = RegionId::Macro, is_write = true;
                break;
            case kCmdWriteRecoilData:
                region = RegionId::Recoil, is_write = true;
                break;
            case kCmdReadPowerStatus:
                region = RegionId::Power;
                break;
            case kCmdReadKeyAttributes:
                region = RegionId::Attrs;
                break;
            // Only the headset has a chip block; the others' is empty, so they answer 0xFF.
            case kCmdReadChipBlock:
                region = RegionId::Chip;
                break;
            case kCmdWriteChipBlock:
                region = RegionId::Chip, is_write = true;
                break;
            default:
                is_data = false;
                break;
        }
        if (is_data) {
            auto& mem = Mem(region);
            // A data command is rejected when its length exceeds one frame payload or its range
            // runs past the region's end, so an empty region rejects any non-empty access.
            if (len > kFramePayloadSize || address + len > mem.size()) {
                result = kStatusRejected;
            } else if (is_write) {
                // Writes copy len bytes from the request payload into the region at address.
                std::copy_n(&request[kFramePayloadOffset], len, mem.begin() + address);
                if (code == kCmdStreamLightFrame) {
                    ++counters_.stream_reports;
                    // A stream report at address 0 counts as the start of a new frame.
                    if (address == 0) {
                        ++counters_.stream_frames;
                    }
                }
            } else {
                std::copy_n(mem.begin() + address, len, &reply[kFramePayloadOffset]);
                // The wireless-link flag describes the link the status was asked over.
                if (code == kCmdReadPowerStatus && address <= 3 && address + len > 3) {
                    reply[kFramePayloadOffset + 3 - address] = via == Link::Receiver ? 1 : 0;
                }
            }
        } else {
            switch (code) {
                case kCmdSessionBegin:
                    ++counters_.sessions_begun;
                    break;
                case kCmdSessionEnd:
                    ++counters_.sessions_ended;
                    break;
                case kCmdLightControlNotice:
                    ++counters_.light_notices;
                    break;
                case kCmdQueryLink:
                    ++counters_.link_queries;
                    // The link query needs no region; it answers with a fixed value in the first
                    // payload byte.
                    reply[kFramePayloadOffset] = kLinkDeviceAnswers;
                    break;
                default:
                    // Any command outside both switches is rejected.
                    result = kStatusRejected;
                    break;
            }
        }
    }
    // Only rejected requests are counted here; bad checksums have their own counter.
    if (result == kStatusRejected) {
        ++counters_.rejected;
    }
    out.status = result;
    // The checksum is set after the header is written, so it covers the final header and payload.
    WriteFrameHeader(reply.data(), out);
    SetFrameChecksum(reply.data());
}

// A start at or past the end gives an empty result, a len of 0 means up to the end, and longer
// lengths are clipped. For example, with a 6-byte region, address 4 and len 10 return 2 bytes.
std::vector<uint8_t> Firmware::ReadRegion(RegionId id, size_t address, size_t len) const {
    std::lock_guard lock(mutex_);
    const auto& mem = Mem(id);
    if (address >= mem.size()) {
        return {};
    }
    const size_t n = len == 0 ? mem.size() - address : std::min(len, mem.size() - address);
    return {mem.begin() + static_cast<std::ptrdiff_t>(address),
            mem.begin() + static_cast<std::ptrdiff_t>(address + n)};
}

// Writes all or nothing. The check compares against mem.size() - address, so address + size is
// never computed. An empty write at address == size succeeds.
bool Firmware::WriteRegion(RegionId id, size_t address, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    auto& mem = Mem(id);
    if (address > mem.size() || data.size() > mem.size() - address) {
        return false;
    }
    std::copy(data.begin(), data.end(), mem.begin() + static_cast<std::ptrdiff_t>(address));
    return true;
}

// Reports the current size, which FactoryReset and SetInformation can change.
size_t Firmware::RegionSize(RegionId id) const {
    std::lock_guard lock(mutex_);
    return Mem(id).size();
}

// Takes no lock. The span points into the region's storage, which FactoryReset and SetInformation
// can reallocate.
std::span<uint8_t> Firmware::Region(RegionId id) {
    return Mem(id);
}

// Sets the bytes that read-power-status replies return at offsets 0 and 1.
void Firmware::SetPowerStatus(uint8_t percent, uint8_t charging) {
    std::lock_guard lock(mutex_);
    auto& power = Mem(RegionId::Power);
    power[0] = percent;
    power[1] = charging;
}

// Sets byte 5 of the power region, the byte FactoryResetLocked fills from the model's phone_type.
void Firmware::SetPhoneType(uint8_t phone_type) {
    std::lock_guard lock(mutex_);
    Mem(RegionId::Power)[5] = phone_type;
}

// Returns a copy made under the lock, so the counters stay consistent with one another.
FirmwareCounters Firmware::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// Clears every counter at once under the lock.
void Firmware::ResetCounters() {
    std::lock_guard lock(mutex_);
    counters_ = {};
}

}  // namespace zepho7::sim
