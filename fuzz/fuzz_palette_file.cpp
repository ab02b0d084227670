// The colour palette window's file over arbitrary bytes: the reader of its document from
// memory, and from a file on a tmpfs (so no write waits for a disk) the loading with its
// fall-back to the shipped copy (a damaged file is set aside) and both savings.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "appearance/palette_file.h"
#include "storage/json_file.h"
#include "storage/notices.h"

namespace fs = std::filesystem;
using namespace zepho7;

namespace {

// A private folder, on a tmpfs when the machine has one.
const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path base = fs::temp_directory_path();
        for (const char* candidate : {static_cast<const char*>("/dev/shm"),
                                      static_cast<const char*>(std::getenv("XDG_RUNTIME_DIR"))}) {
            if (candidate != nullptr && ::access(candidate, W_OK) == 0) {
                base = candidate;
                break;
            }
        }
        std::string pattern = (base / "zepho7-fuzz-palette-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        // Plain characters: the clean-up at exit may run after the path objects are gone.
        static char removed_at_exit[4096];
        std::snprintf(removed_at_exit, sizeof removed_at_exit, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(removed_at_exit, ec);
        });
        return fs::path(pattern);
    }();
    return folder;
}

void Put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)appearance::ParsePaletteColour(bytes.substr(0, 12));
    const appearance::PaletteFileState state =
        appearance::ReadPaletteState(storage::ParseJson(bytes));

    // The bytes as the user's file, and (for odd lengths) as the shipped copy too.
    const fs::path user = Folder() / "user";
    const fs::path shipped = Folder() / "shipped";
    fs::create_directories(user);
    fs::create_directories(shipped);
    const fs::path user_file = user / appearance::kPaletteFileName;
    const fs::path shipped_file = shipped / appearance::kPaletteFileName;
    Put(user_file, bytes);
    if (size % 2 == 1)
        Put(shipped_file, bytes);
    const appearance::PaletteLoad load = appearance::LoadPaletteDocument(user_file, shipped_file);
    (void)appearance::ReadPaletteState(load.document);
    std::array<std::optional<appearance::PaletteSlot>, appearance::kPaletteSlots> stored_slots;
    for (int i = 0; i < appearance::kPaletteSlots; ++i)
        stored_slots[i] =
            appearance::PaletteSlot{state.collected[i].colour, state.collected[i].user_data};
    (void)appearance::SavePaletteSwatches(user_file, state.swatches,
                                          state.selected_swatch.value_or(4));
    (void)appearance::SavePaletteCollected(user_file, stored_slots, -1);

    // Whatever was written or set aside goes.
    std::error_code ec;
    fs::remove_all(user, ec);
    fs::remove_all(shipped, ec);
    (void)storage::TakeDataNotices();
    return 0;
}
