/*
 * Reads and writes the palette window's JSON settings. Hex colour text is parsed and formatted
 * here. ReadPaletteState turns a document into the swatch, selection and collected-slot state,
 * counting colours it cannot read, and LoadPaletteDocument chooses between the user's file and the
 * shipped default. Each of the two savers reads the current document, changes only its own array
 * and selection index under the root object and writes the whole document back, so swatch saves
 * and collected saves leave each other's data alone.
 */
#include "appearance/palette_file.h"

#include <cstdio>

#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"

namespace zepho7::appearance {

namespace fs = std::filesystem;
using storage::Member;

namespace {

constexpr char kRoot[] = "coloroptioninfo";
constexpr char kSwatches[] = "palletDialogcoloroption";
constexpr char kSelectedSwatch[] = "palletDialogcoloroption_selectitem";
constexpr char kCollected[] = "palletDialogcollectcoloroption";
constexpr char kSelectedCollected[] = "palletDialogcollectcoloroption_selectitem";
constexpr char kColour[] = "color";
constexpr char kUserData[] = "UserData";

// A stored "color": nullopt when absent; `unreadable` counts one that is there but no colour.
std::optional<uint32_t> StoredColour(const Json::Value& entry, int& unreadable) {
    // A null value gives nullopt without counting; a number, or a string that does not parse,
    // gives nullopt and adds one to unreadable.
    const Json::Value& value = Member(entry, kColour);
    if (value.isNull())
        return std::nullopt;
    auto colour = value.isString() ? ParsePaletteColour(value.asString()) : std::nullopt;
    if (!colour)
        ++unreadable;
    return colour;
}

// The part of the document the savings change, made an object when it is not one.
Json::Value& Section(Json::Value& document) {
    return storage::ObjectMember(document, kRoot);
}

bool WriteBack(const Json::Value& document, const fs::path& user_file) {
    // The folder is created first; if that fails, the failure is recorded as the last file error,
    // so callers report it the same way as a failed write.
    if (!storage::EnsureFolder(user_file.parent_path())) {
        storage::SetLastFileError(user_file.parent_path(), "cannot create the folder");
        return false;
    }
    return storage::WriteJsonFile(document, user_file);
}

}  // namespace

std::string FormatPaletteColour(uint32_t colour) {
    // Nine bytes hold eight digits plus the terminator; %08X pads with zeros, so 0xFF8000 becomes
    // "00FF8000".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(colour));
    return text;
}

std::optional<uint32_t> ParsePaletteColour(std::string_view text) {
    text = storage::Trim(text);
    // The prefix is removed only when something follows it, so a lone "0x" stays two characters
    // and fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // At most eight digits, so the four-bit shifts below never push bits out of the 32-bit value.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        // Each digit shifts in four bits: "1A" gives (1 << 4) | 10 = 26.
        value = (value << 4) | digit;
    }
    return value;
}

PaletteFileState ReadPaletteState(const Json::Value& document) {
    PaletteFileState state;
    const Json::Value& root = Member(document, kRoot);
    const Json::Value& selected = Member(root, kSelectedSwatch);
    if (!selected.isNull()) {
        // Only a whole number in 0..kPaletteSlots - 1 is kept; a stored 25, -3, 2.5 or a string
        // becomes -1, while an absent member leaves the optional empty.
        const bool in_range = selected.isIntegral() && selected.isInt64() &&
                              selected.asInt64() >= 0 && selected.asInt64() < kPaletteSlots;
        state.selected_swatch = in_range ? static_cast<int>(selected.asInt64()) : -1;
    }
    const Json::Value& swatches = Member(root, kSwatches);
    const Json::Value& collected = Member(root, kCollected);
    // Both arrays are read with the same slot index, and unreadable colours from either list add
    // to one counter.
    for (int i = 0; i < kPaletteSlots; ++i) {
        const auto index = static_cast<Json::ArrayIndex>(i);
        state.swatches[i] =
            StoredColour(storage::Element(swatches, index), state.unreadable_colours);
        const Json::Value& slot = storage::Element(collected, index);
        state.collected[i].colour = StoredColour(slot, state.unreadable_colours);
        // UserData is taken only when it is a string; otherwise the slot keeps an empty user_data.
        if (const Json::Value& data = Member(slot, kUserData); data.isString())
            state.collected[i].user_data = data.asString();
    }
    return state;
}

PaletteLoad LoadPaletteDocument(const fs::path& user_file, const fs::path& default_file) {
    PaletteLoad load;
    storage::ReadResult user = storage::ReadJsonFileStatus(user_file);
    // A readable user file is used as it is only when its top level is an object; a valid JSON
    // array or number counts as damaged.
    if (user.status == storage::ReadStatus::kOk && user.value.isObject()) {
        load.document = std::move(user.value);
        load.source = PaletteSource::kUserFile;
        return load;
    }
    // The user path may receive the default copy only when the file was missing or the damaged
    // file was moved away.
    bool user_slot_free = user.status == storage::ReadStatus::kMissing;
    if (!user_slot_free) {
        // Never written over: the user's bytes are kept beside it and the user is told.
        const std::string reason =
            user.status == storage::ReadStatus::kOk ? "not a JSON object" : user.reason;
        load.set_aside = storage::SetAsideBrokenFile(user_file, reason);
        // An empty set_aside path means the move failed; the default is then used in memory only,
        // and the damaged bytes stay where they are.
        user_slot_free = !load.set_aside.empty();
    }
    storage::ReadResult shipped = storage::ReadJsonFileStatus(default_file);
    // Without a usable default, load keeps its empty object and kNone, plus the set-aside path if
    // one was made.
    if (shipped.status != storage::ReadStatus::kOk || !shipped.value.isObject()) {
        Z7_TRACE("palette: no default colours in %s (%s): the layout's are used",
                 default_file.c_str(), shipped.reason.c_str());
        return load;
    }
    load.document = std::move(shipped.value);
    load.source = PaletteSource::kDefaultOnly;
    // On any failure to create the folder or copy the file, the default is still used and reported
    // as kDefaultOnly.
    if (user_slot_free) {
        if (storage::EnsureFolder(user_file.parent_path()) &&
            storage::CopyFileAtomic(default_file, user_file)) {
            load.source = PaletteSource::kDefaultCopy;
        } else {
            Z7_TRACE("palette: cannot copy the default colours: %s",
                     storage::DescribeLastFileError().c_str());
        }
    }
    return load;
}

bool SavePaletteSwatches(const fs::path& user_file,
                         const std::array<std::optional<uint32_t>, kPaletteSlots>& colours,
                         int selected) {
    Json::Value document;
    // When the document cannot be read for updating, nothing is written and the save reports
    // false.
    if (!storage::ReadDocumentForUpdate(user_file, document))
        return false;
    Json::Value& root = Section(document);
    Json::Value& list = storage::ObjectMember(root, kSwatches);
    for (int i = 0; i < kPaletteSlots; ++i) {
        // Slots without a colour are skipped, so their entries stay as the file has them; the slot
        // index is passed to ArrayElement, so filled slots keep their positions.
        if (!colours[i])
            continue;
        Json::Value* entry = storage::ArrayElement(list, static_cast<Json::ArrayIndex>(i));
        // Only "color" is replaced inside the entry; its other members are kept.
        storage::ObjectMember(*entry, kColour) = FormatPaletteColour(*colours[i]);
    }
    // The selection is written as given, -1 included.
    root[kSelectedSwatch] = selected;
    return WriteBack(document, user_file);
}

bool SavePaletteCollected(const fs::path& user_file,
                          const std::array<std::optional<PaletteSlot>, kPaletteSlots>& stored_slots,
                          int selected) {
    Json::Value document;
    if (!storage::ReadDocumentForUpdate(user_file, document))
        return false;
    Json::Value& root = Section(document);
    Json::Value& list = storage::ObjectMember(root, kCollected);
    for (int i = 0; i < kPaletteSlots; ++i) {
        // nullopt slots are left untouched; a slot that is present but has no colour still gets
        // its UserData written while its old colour stays.
        if (!stored_slots[i])
            continue;
        Json::Value* entry = storage::ArrayElement(list, static_cast<Json::ArrayIndex>(i));
        if (stored_slots[i]->colour)
            storage::ObjectMember(*entry, kColour) = FormatPaletteColour(*stored_slots[i]->colour);
        storage::ObjectMember(*entry, kUserData) = stored_slots[i]->user_data;
    }
    root[kSelectedCollected] = selected;
    return WriteBack(document, user_file);
}

}  // namespace zepho7::appearance
