/*
 * Tests the audio style settings file, which holds a current style index plus a name and three
 * levels per style under Device/AudioLightInfo in a JSON document. A user file is read when
 * present. A missing one is copied unchanged from the shipped default. A broken one is kept under
 * a name starting with "AudioFile.json.broken-" and the default is used instead. With neither file
 * the record is empty and nothing is written. Saving keeps every member outside the audio block.
 */
#include "storage/audio_file.h"

#include <gtest/gtest.h>

#include "tests/storage/test_support.h"

namespace zepho7::storage {
namespace {

using test::TempDir;

// The shipped default copy from the source tree; the expected names and levels below come from it,
// so editing that file changes these tests.
const std::filesystem::path kDefault =
    std::filesystem::path(ZEPHO7_SOURCE_DIR) / "DefaultData" / kAudioFileName;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AudioFile, MissingUserFileComesBackFromTheDefault) {
    TempDir dir;
    // The "user" subfolder does not exist yet, so Load must create it before copying the default
    // into it.
    AudioFile file(dir / "user" / kAudioFileName, kDefault);
    const AudioStyleRecord record = file.Load();
    EXPECT_EQ(record.names[0], "Balanced");
    EXPECT_EQ(record.levels[1], (std::array<uint8_t, 3>{7, 8, 6}));
    EXPECT_EQ(Slurp(file.UserFile()), Slurp(kDefault));  // written unchanged
    // Deleted again: the next start restores it.
    std::filesystem::remove(file.UserFile());
    // A fresh object over the same paths repeats the copy, so the file reappears and gives an
    // equal record.
    EXPECT_EQ(AudioFile(file.UserFile(), kDefault).Load(), record);
    EXPECT_TRUE(std::filesystem::exists(file.UserFile()));
}

TEST(AudioFile, BrokenUserFileIsSetAsideAndTheDefaultUsed) {
    TempDir dir;
    Write(dir / kAudioFileName, "{ broken");
    AudioFile file(dir / kAudioFileName, kDefault);
    EXPECT_EQ(file.Load().names[2], "Calm");
    int set_aside = 0;
    // Kept copies are counted by name prefix because the test does not fix the suffix; exactly one
    // must exist and hold the broken text byte for byte.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("AudioFile.json.broken-")) {
            ++set_aside;
            EXPECT_EQ(Slurp(entry.path()), "{ broken");
        }
    EXPECT_EQ(set_aside, 1);
}

TEST(AudioFile, NumbersAreTruncatedToEightBitsAndClamped) {
    TempDir dir;
    Write(dir / kAudioFileName, R"({"Device": {"AudioLightInfo": {
        "nAudioStyle": 258, "nStyleR0": -1, "nStyleG0": 300, "nStyleB0": 7,
        "nStyleName1": "Mine"}}})");
    const AudioStyleRecord r = AudioFile(dir / kAudioFileName, kDefault).Load();
    EXPECT_EQ(r.current, 2);                                    // 258 & 0xFF
    EXPECT_EQ(r.levels[0], (std::array<uint8_t, 3>{9, 9, 7}));  // 255 and 44 clamped to 9
    EXPECT_EQ(r.names[0], "Mine");
    // Keys missing from a user file that does parse are not filled from the default: the name
    // stays empty and the levels zero.
    EXPECT_EQ(r.names[1], "");
    EXPECT_EQ(r.levels[3], (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(AudioFile, SaveKeepsOtherMembersAndRestoreBringsTheDefaults) {
    TempDir dir;
    Write(dir / kAudioFileName, R"({"Other": 42, "Device": {"Kept": true,
        "AudioLightInfo": {"nAudioStyle": 1}}})");
    AudioFile file(dir / kAudioFileName, kDefault);
    AudioStyleRecord r = file.Load();
    r.current = 3;
    r.names[3] = "Night";
    r.levels[3] = {2, 0, 4};
    ASSERT_TRUE(file.Save(r));
    // Read back as raw JSON to check that members outside AudioLightInfo survive the save, and
    // that a level of 0 is stored as 0 even though CurrentLevels reports it as 1.
    const Json::Value saved = ReadJsonFile(file.UserFile());
    EXPECT_EQ(saved["Other"].asInt(), 42);
    EXPECT_TRUE(saved["Device"]["Kept"].asBool());
    EXPECT_EQ(saved["Device"]["AudioLightInfo"]["nStyleG3"].asInt(), 0);
    EXPECT_EQ(AudioFile(file.UserFile(), kDefault).Load(), r);
    EXPECT_EQ(r.CurrentLevels(), (std::array<int32_t, 3>{2, 1, 4}));  // a second 0 goes as 1
    EXPECT_EQ(file.RestoreDefaults().names[3], "Quiet room");
}

TEST(AudioFile, NoFileAnywhereGivesAnEmptyRecord) {
    TempDir dir;
    // Both paths are missing, so Load returns a default-constructed record and must not create the
    // user file.
    EXPECT_EQ(AudioFile(dir / kAudioFileName, dir / "none.json").Load(), AudioStyleRecord{});
    EXPECT_FALSE(std::filesystem::exists(dir / kAudioFileName));
}

}  // namespace
}  // namespace zepho7::storage
