// Every reader of stored data over arbitrary bytes. From memory, for every input: the JSON
// parser, profile documents of each kind with all their getters, the profile check of imports,
// macro events, light and language lists. From a file, on a tmpfs so that no write waits for a
// disk: the file reader with one of loading a profile (a damaged one is set aside and
// replaced), the profile list (a damaged one is rebuilt from the profile files), the macro
// library or a recoil file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "storage/folder_lock.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "storage/macro_library.h"
#include "storage/notices.h"
#include "storage/profile_document.h"
#include "storage/profile_list.h"
#include "storage/recoil_data.h"

namespace fs = std::filesystem;
using namespace zepho7::storage;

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
        std::string pattern = (base / "zepho7-fuzz-XXXXXX").string();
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

// A document whose sections come from memory rather than a file.
template <typename Doc>
struct InMemory : Doc {
    void Use(const Json::Value& section) {
        std::lock_guard lock(this->mutex_);
        this->section_ = section;
        this->secondary_ = section;
    }
};

template <typename Doc>
void ReadRecords(Doc& doc) {
    (void)doc.GetLightInfo();
    (void)doc.GetAudioLight();
    (void)doc.GetLightList();
    (void)doc.GetKeyList();
    (void)doc.GetSecondaryKeyList();
    (void)doc.GetCustomLightSteps();
}

void FromMemory(const Json::Value& document) {
    const Json::Value& section = Element(Member(document, "Device"), 0);
    {
        InMemory<CMouseProfiledata> mouse;
        mouse.Use(section);
        ReadRecords(mouse);
        (void)mouse.GetDpiStages();
        (void)mouse.GetActiveDpiStage();
        (void)mouse.GetMouseSettings();
        (void)mouse.GetCorrectList();
    }
    {
        InMemory<CKeyboardProfiledata> keyboard;
        keyboard.Use(section);
        ReadRecords(keyboard);
        (void)keyboard.GetKeyboardSettings();
        // Every colour is read alike; absent ones are written into the section.
        (void)keyboard.GetCustomColours(keyboard.GetCustomGroup(), 4);
    }
    {
        InMemory<CHs6533Profiledata> headset;
        headset.Use(section);
        ReadRecords(headset);
        (void)headset.GetHeadsetSettings();
        // One type of each row rule: 0, a preset, custom, beyond.
        for (const int type : {0, 12, 13, 14}) {
            (void)headset.GetEqBands(type);
        }
        (void)headset.GetCustomEqNames();
        (void)headset.GetCustomEqBands(headset.GetHeadsetSettings().custom_eq_index);
    }
    for (const int k : {kind::kMouse, kind::kKeyboard, kind::kHeadset, kind::kMousePad}) {
        (void)ProfileList(k, Folder() / "none", Folder() / "none.Json").CheckProfile(document);
    }
    (void)EncodeEvents(Member(document, "Events"));
    for (int row = -1; row < 5; ++row) {
        (void)ReadDefaultLights(document, row);
        (void)ReadAreaLightNames(document, row);
        (void)ReadCustomLights(document, row);
    }
    (void)ReadLanguageList(document);
}

// The bytes play one file's part per input, chosen by the input's length so that the JSON
// stays the fuzzer's to shape: a profile (and the default behind it), the profile list beside
// a profile file it may be rebuilt from, the macro library, or a recoil file.
void FromFiles(std::string_view bytes) {
    const fs::path user = Folder() / "user";
    fs::create_directories(user);
    switch (bytes.size() % 4) {
        case 0: {
            Put(user / "2024_01_01_00_00_00_000.Json", bytes);
            Put(user / "default.Json", bytes);
            CMouseProfiledata mouse;
            mouse.SetDefaultProfilePath(user / "default.Json");
            mouse.LoadSection(user / "2024_01_01_00_00_00_000.Json");
            (void)mouse.GetDpiStages();
            break;
        }
        case 1: {
            Put(user / "2024_01_01_00_00_00_000.Json", bytes);
            Put(user / "ProfileList.ini", bytes);
            ProfileList list(kind::kMouse, user, user / "default.Json");
            (void)list.Entries();
            break;
        }
        case 2: {
            Put(user / "macro.config", bytes);
            MacroLibrary library(user);
            const int count = library.Count();
            for (int i = 0; i < count && i < 2; ++i) {  // each re-reads the library
                (void)library.EncodeMacro(i);
            }
            break;
        }
        default: {
            Put(user / "ShootData_0.Shoot", bytes);
            RecoilData recoil(user, Folder() / "none");
            (void)recoil.LoadBullet(0, 7);  // every bullet is read alike; encoding is above
            break;
        }
    }
    // Whatever the readers wrote or set aside goes; the folder and its lock file stay.
    std::error_code ec;
    for (fs::directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != FolderLock::kFileName) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool ok = false;
    const Json::Value document = ParseJson(bytes, &ok);
    FromMemory(document);
    FromFiles(bytes);
    // Damage found in the files is told through notices; nobody takes them here.
    (void)TakeDataNotices();
    return 0;
}
