// The colour palette window's file "color_option_info.config": the swatch colours, the selected
// swatch and the collected colours the user keeps. Qt-free, so the reader can be fuzzed on its
// own.
//
// {"coloroptioninfo": {
//     "palletDialogcoloroption": [{"color": "FF00FF00"}, ...],          20 swatches
//     "palletDialogcoloroption_selectitem": 4,
//     "palletDialogcollectcoloroption": [{"color": "FFFF8000", "UserData": "1"}, ...],
//     "palletDialogcollectcoloroption_selectitem": -1}}
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zepho7::appearance {

inline constexpr int kPaletteSlots = 20;
inline constexpr char kPaletteFileName[] = "color_option_info.config";
// The user data of a collected slot that holds a colour.
inline constexpr char kSlotFilled[] = "1";

// A colour as 8 upper-case hexadecimal digits of its 32-bit value (alpha first).
[[nodiscard]] std::string FormatPaletteColour(uint32_t colour);
// Hexadecimal text (1 to 8 digits, an optional "0x", blanks around); nullopt for anything else.
[[nodiscard]] std::optional<uint32_t> ParsePaletteColour(std::string_view text);

struct PaletteSlot {
    std::optional<uint32_t> colour;  // nullopt: none stored, or not readable
    std::string user_data;
};

// What the window takes from the file.
struct PaletteFileState {
    // nullopt: not stored (the window keeps its own); -1: stored but outside 0..19 (none).
    std::optional<int> selected_swatch;
    std::array<std::optional<uint32_t>, kPaletteSlots> swatches;  // as stored
    std::array<PaletteSlot, kPaletteSlots> collected;
    int unreadable_colours = 0;  // "color" values present but not colours
};

// Reads a document of the file; never fails (anything odd reads as not stored).
[[nodiscard]] PaletteFileState ReadPaletteState(const Json::Value& document);

enum class PaletteSource {
    kUserFile,     // the user's file
    kDefaultCopy,  // the shipped copy, now also in the user folder
    kDefaultOnly,  // the shipped copy, which could not be put into the user folder
    kNone,         // neither could be read: the layout's colours
};

struct PaletteLoad {
    Json::Value document{Json::objectValue};
    PaletteSource source = PaletteSource::kNone;
    std::filesystem::path set_aside;  // where a damaged user file went, else empty
};

// Reads the user's file; when it is missing or damaged, the shipped copy, which is copied into
// the user folder. A damaged user file is set aside first (the user is told through the data
// notices); when it cannot be set aside, the copy is used but not written over it.
[[nodiscard]] PaletteLoad LoadPaletteDocument(const std::filesystem::path& user_file,
                                              const std::filesystem::path& default_file);

// Read the file, change one part, write it back atomically. A damaged file is set aside first.
// False when the file could not be written (storage::LastFileError says why).
[[nodiscard]] bool SavePaletteSwatches(
    const std::filesystem::path& user_file,
    const std::array<std::optional<uint32_t>, kPaletteSlots>& colours, int selected);
// Slots that are nullopt (no such control) are left as the file has them.
[[nodiscard]] bool SavePaletteCollected(
    const std::filesystem::path& user_file,
    const std::array<std::optional<PaletteSlot>, kPaletteSlots>& stored_slots, int selected);

}  // namespace zepho7::appearance
