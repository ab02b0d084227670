// The music styles of "AudioFile.json": four named styles of three levels (0..9) each and the
// current one, under "Device"."AudioLightInfo". The user's file comes from the default one when
// it is missing or broken (a broken one is set aside first); writes keep the file's other
// members and are atomic.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zepho7::storage {

inline constexpr int kAudioStyles = 4;
inline constexpr int kAudioLevelMax = 9;
inline constexpr const char* kAudioFileName = "AudioFile.json";

struct AudioStyleRecord {
    uint8_t current = 0;  // 0..3
    std::array<std::string, kAudioStyles> names;
    std::array<std::array<uint8_t, 3>, kAudioStyles> levels{};  // per style: first..third

    // The current style's levels as the capture program takes them: a second level of 0 is
    // sent as 1.
    [[nodiscard]] std::array<int32_t, 3> CurrentLevels() const;
    bool operator==(const AudioStyleRecord&) const = default;
};

// The record in a "Device" object: every key read; numbers truncated to 8 bits, then levels
// clamped to 0..9 and the current style to 0..3. Missing members read as 0 or empty.
AudioStyleRecord ReadAudioStyles(const Json::Value& device);
void WriteAudioStyles(const AudioStyleRecord& record, Json::Value& device);

class AudioFile {
  public:
    AudioFile(std::filesystem::path user_file, std::filesystem::path default_file);

    // Reads the user file; when it gives no "Device" (missing, broken: set aside, or without
    // one) the default file is written to the user path first. An empty record when neither
    // file has one.
    AudioStyleRecord Load();
    // The default file written over the user's, then loaded.
    AudioStyleRecord RestoreDefaults();
    // The record into the document, and the document into the user file (its other members
    // kept). False, with LastFileError set, when the file could not be written.
    [[nodiscard]] bool Save(const AudioStyleRecord& record);

    [[nodiscard]] const std::filesystem::path& UserFile() const { return user_file_; }

  private:
    std::filesystem::path user_file_;
    std::filesystem::path default_file_;
    Json::Value device_;  // the audio document
};

}  // namespace zepho7::storage
