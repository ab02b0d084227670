/*
 * Keeps the music-style record in the "AudioLightInfo" object under a JSON file's "Device" member.
 * Load takes the user file's "Device" object into device_; if there is none it reads the default
 * file instead and copies that file over the user path. A broken or oversized user file is set
 * aside before the copy. ReadAudioStyles and WriteAudioStyles translate between the record and the
 * numbered keys. Save writes the record into the cached device_ and puts it into a freshly re-read
 * user document, so the document's other top-level members are kept. Without an earlier Load,
 * device_ starts empty and replaces the file's whole "Device" member.
 */
#include "storage/audio_file.h"

#include <algorithm>

#include "base/trace.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace {

constexpr const char* kDevice = "Device";
constexpr const char* kInfo = "AudioLightInfo";
constexpr const char* kLevelKeys[3] = {"nStyleR", "nStyleG", "nStyleB"};

// Name keys count from 1 and level keys from 0, so style 0 reads "nStyleName1" but "nStyleR0";
// LevelKey(2, 3) gives "nStyleB3".
std::string NameKey(int style) {
    return "nStyleName" + std::to_string(style + 1);
}
std::string LevelKey(int level, int style) {
    return kLevelKeys[level] + std::to_string(style);
}
// Keeps the low 8 bits of the integer read for the key, then caps at max. With max 9: 265 gives 9
// (265 & 0xFF), 300 gives 44 and then 9, and -1 gives 255 and then 9.
uint8_t Byte(const Json::Value& info, const std::string& key, int max) {
    const auto truncated = static_cast<uint8_t>(IntMember(info, key.c_str()) & 0xFF);
    return static_cast<uint8_t>(std::min<int>(truncated, max));
}

// The "Device" member of a file, or null.
Json::Value DeviceOf(const std::filesystem::path& path, ReadStatus* status = nullptr) {
    // The status is reported even when a "Device" object is found, so Load can tell a broken user
    // file from a missing one.
    ReadResult read = ReadJsonFileStatus(path);
    if (status)
        *status = read.status;
    const Json::Value& device = Member(read.value, kDevice);
    // A "Device" that is not an object, such as an array or a number, counts as absent.
    return device.isObject() ? device : Json::Value();
}

}  // namespace

std::array<int32_t, 3> AudioStyleRecord::CurrentLevels() const {
    // The index is clamped to the last style, so a current value above 3 set in code reads style 3
    // instead of indexing past the array.
    const auto& l = levels[std::min<size_t>(current, kAudioStyles - 1)];
    return {l[0], std::max<int32_t>(l[1], 1), l[2]};
}

AudioStyleRecord ReadAudioStyles(const Json::Value& device) {
    AudioStyleRecord record;
    const Json::Value& info = Member(device, kInfo);
    // With no "AudioLightInfo" object, the default record comes back: style 0, empty names and all
    // levels 0.
    if (!info.isObject())
        return record;
    record.current = Byte(info, "nAudioStyle", kAudioStyles - 1);
    for (int s = 0; s < kAudioStyles; ++s) {
        record.names[static_cast<size_t>(s)] = ToString(Member(info, NameKey(s).c_str()));
        for (int l = 0; l < 3; ++l)
            record.levels[static_cast<size_t>(s)][static_cast<size_t>(l)] =
                Byte(info, LevelKey(l, s), kAudioLevelMax);
    }
    return record;
}

void WriteAudioStyles(const AudioStyleRecord& record, Json::Value& device) {
    Json::Value& info = ObjectMember(device, kInfo);
    // Values are written as held, with no clamping; only reading back through Byte applies the
    // 0..9 and 0..3 limits.
    info["nAudioStyle"] = record.current;
    for (int s = 0; s < kAudioStyles; ++s) {
        info[NameKey(s)] = record.names[static_cast<size_t>(s)];
        for (int l = 0; l < 3; ++l)
            info[LevelKey(l, s)] = record.levels[static_cast<size_t>(s)][static_cast<size_t>(l)];
    }
}

AudioFile::AudioFile(std::filesystem::path user_file, std::filesystem::path default_file)
    : user_file_(std::move(user_file)), default_file_(std::move(default_file)) {}

AudioStyleRecord AudioFile::Load() {
    ReadStatus status;
    device_ = DeviceOf(user_file_, &status);
    if (device_.isNull()) {
        // Only broken or too-large files are renamed aside. A missing, empty or unreadable file,
        // or valid JSON without a "Device" object, stays in place and may then be overwritten by
        // the copy.
        if (status == ReadStatus::kBroken || status == ReadStatus::kTooLarge)
            SetAsideBrokenFile(user_file_, "not a music style file");
        device_ = DeviceOf(default_file_);
        std::error_code ec;
        // The error is ignored; if the folder is still missing, the copy fails and is traced
        // below.
        std::filesystem::create_directories(user_file_.parent_path(), ec);
        // The copy runs only when the default file had a "Device". If it fails, Load still returns
        // the default's record from memory.
        if (!device_.isNull() && !CopyFileAtomic(default_file_, user_file_))
            Z7_TRACE("AudioFile: %s", DescribeLastFileError().c_str());
    }
    return ReadAudioStyles(device_);
}

AudioStyleRecord AudioFile::RestoreDefaults() {
    std::error_code ec;
    std::filesystem::create_directories(user_file_.parent_path(), ec);
    // Load then re-reads the user file, so if the copy failed, the returned record is the user
    // file's old content.
    if (!CopyFileAtomic(default_file_, user_file_))
        Z7_TRACE("AudioFile: %s", DescribeLastFileError().c_str());
    return Load();
}

bool AudioFile::Save(const AudioStyleRecord& record) {
    // Without a "Device" from Load, the record goes into a new empty object.
    if (!device_.isObject())
        device_ = Json::Value(Json::objectValue);
    WriteAudioStyles(record, device_);
    Json::Value file;
    // The file is read again so that members written by others since Load survive. A damaged file
    // is moved aside first; if it cannot be moved, nothing is written.
    if (!ReadDocumentForUpdate(user_file_, file))
        return false;
    file[kDevice] = device_;
    return WriteJsonFile(file, user_file_);
}

}  // namespace zepho7::storage
