/*
 * Keeps one recoil pattern file per gun in a user folder, with same-named defaults in a default
 * folder; gun and bullet indices are clamped into range before any file name or array index is
 * formed. InitShoot repairs the user files: a damaged one is set aside and the default is copied
 * over it. LoadBullet and SaveBullet work on one bullet's six-event slice of the "Events" array,
 * and writes hold a FolderLock on the user folder. Import, export and reset copy whole files, and
 * EncodeGun passes a user file's events to EncodeEvents.
 */
#include "storage/recoil_data.h"

#include <algorithm>

#include "base/trace.h"
#include "storage/folder_lock.h"
#include "storage/folders.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace fs = std::filesystem;

namespace {
std::string FileName(int gun) {
    // Gun 2 gives "ShootData_2.Shoot".
    return "ShootData_" + std::to_string(gun) + ".Shoot";
}

Json::Value Event(const char* action, int button, int delay, int type) {
    Json::Value e(Json::objectValue);
    e["Action"] = action;
    e["Button"] = button;
    e["Delay"] = delay;
    e["Type"] = type;
    return e;
}
}  // namespace

RecoilData::RecoilData(fs::path user_folder, fs::path default_folder)
    : user_folder_(std::move(user_folder)), default_folder_(std::move(default_folder)) {}

// Out-of-range guns map to the nearest end: -1 becomes 0 and 9 becomes 3, so a path never names a
// gun beyond kGuns - 1.
int RecoilData::ClampGun(int gun) {
    return std::clamp(gun, 0, kGuns - 1);
}
// Bullet 30 becomes 29, so the last slice starts at event 174.
int RecoilData::ClampBullet(int bullet) {
    return std::clamp(bullet, 0, kBullets - 1);
}

fs::path RecoilData::UserFile(int gun) const {
    return user_folder_ / FileName(ClampGun(gun));
}
fs::path RecoilData::DefaultFile(int gun) const {
    return default_folder_ / FileName(ClampGun(gun));
}

bool RecoilData::InitShoot() {
    // The lock is held across the whole loop, so setting aside and resetting every gun happens
    // under one lock.
    const FolderLock lock(user_folder_);
    bool ok = true;
    for (int gun = 0; gun < kGuns; ++gun) {
        const ReadResult read = ReadJsonFileStatus(UserFile(gun));
        // Readable files are left alone whatever their content; only missing or failed reads reach
        // the reset.
        if (read.status == ReadStatus::kOk) {
            continue;
        }
        // A damaged file is kept aside before the default takes its place.
        if (read.status != ReadStatus::kMissing &&
            SetAsideBrokenFile(UserFile(gun), read.reason).empty()) {
            // When the damaged file cannot be set aside, it is not overwritten; the gun is skipped
            // and the result becomes false.
            ok = false;
            continue;
        }
        // ResetShoot comes before && so every gun is still reset after an earlier failure.
        ok = ResetShoot(gun) && ok;
    }
    return ok;
}

Bullet RecoilData::LoadBullet(int gun, int bullet) const {
    const Json::Value document = ReadJsonFile(UserFile(gun));
    const Json::Value& events = Member(document, "Events");
    // Bullet b starts at event b * 6; bullet 3 starts at 18, so its X and Y events are 20 and 21.
    const auto first = static_cast<Json::ArrayIndex>(ClampBullet(bullet) * kEventsPerBullet);
    const Json::Value& x = Element(events, first + 2);
    const Json::Value& y = Element(events, first + 3);
    // Delay may be stored as a string or a number; a string goes through ParseDecimal.
    const Json::Value& delay = Member(y, "Delay");
    // Only the action "down" sets a direction flag; any other or missing action reads as false.
    return {ToString(Member(x, "Action")) == "down", static_cast<int>(IntMember(x, "Button")),
            ToString(Member(y, "Action")) == "down", static_cast<int>(IntMember(y, "Button")),
            static_cast<int>(delay.isString() ? ParseDecimal(delay.asString()) : ToInt(delay))};
}

bool RecoilData::SaveBullet(int gun, int bullet, const Bullet& value) {
    const fs::path path = UserFile(gun);
    const FolderLock lock(user_folder_);
    Json::Value document;
    // The document is read after the lock is taken, so the rewrite below keeps the file's other
    // keys as they were read.
    if (!ReadDocumentForUpdate(path, document)) {
        return false;
    }
    Json::Value& events = ObjectMember(document, "Events");
    if (!events.isArray()) {
        events = Json::Value(Json::arrayValue);
    }
    const auto first = static_cast<Json::ArrayIndex>(ClampBullet(bullet) * kEventsPerBullet);
    // Bullets before this one that the file lacks come from the default pattern.
    if (events.size() < first) {
        const Json::Value defaults = ReadJsonFile(DefaultFile(gun));
        const Json::Value& default_events = Member(defaults, "Events");
        for (Json::ArrayIndex i = events.size(); i < first; ++i) {
            events[i] = Element(default_events, i);
        }
    }
    const char* x_action = value.x_left ? "down" : "up";
    const char* y_action = value.y_up ? "down" : "up";
    // 300 is stored as 255 and -5 as 0; the delay is capped the same way at 65535.
    const auto x = std::clamp(value.x, 0, 255);
    const auto y = std::clamp(value.y, 0, 255);
    const auto delay = std::clamp(value.delay, 0, 65535);
    // Writing past the end grows the JSON array, so a file that ends exactly at first gains the
    // six events here.
    events[first + 0] = Event("down", 1, 10, 1);
    events[first + 1] = Event("up", 1, 0, 1);
    events[first + 2] = Event(x_action, x, 5, 4);
    events[first + 3] = Event(y_action, y, delay, 5);
    events[first + 4] = Event(x_action, 0, 0, 4);
    events[first + 5] = Event(y_action, 0, 0, 5);
    // Failing to create the folder returns false before anything is written.
    if (!EnsureFolder(user_folder_)) {
        return false;
    }
    return WriteJsonFile(document, path);
}

bool RecoilData::ImportShoot(int gun, const fs::path& source) {
    // An empty source returns false before the folder is touched; the source's content is not
    // checked here.
    return !source.empty() && EnsureFolder(user_folder_) && CopyFileAtomic(source, UserFile(gun));
}

bool RecoilData::IsRecoilFile(const fs::path& path) {
    const ReadResult read = ReadJsonFileStatus(path);
    // Unreadable files and JSON that is not an object are rejected.
    if (read.status != ReadStatus::kOk || !read.value.isObject())
        return false;
    const Json::Value& events = Member(read.value, "Events");
    // An empty "Events" array passes, since all_of is true on no elements.
    return events.isArray() && std::all_of(events.begin(), events.end(),
                                           [](const Json::Value& e) { return e.isObject(); });
}

bool RecoilData::ExportShoot(int gun, const fs::path& target) const {
    // The user file is copied as it is, without the IsRecoilFile check.
    return !target.empty() && CopyFileAtomic(UserFile(gun), target);
}

bool RecoilData::ResetShoot(int gun) {
    if (!EnsureFolder(user_folder_)) {
        return false;
    }
    if (!CopyFileAtomic(DefaultFile(gun), UserFile(gun))) {
        // A failed copy is traced with the default file's path.
        Z7_TRACE("storage: no default recoil file %s", DefaultFile(gun).c_str());
        return false;
    }
    return true;
}

std::vector<EncodedEvent> RecoilData::EncodeGun(int gun) const {
    // The user file is read fresh on every call; nothing is cached.
    return EncodeEvents(Member(ReadJsonFile(UserFile(gun)), "Events"));
}

}  // namespace zepho7::storage
