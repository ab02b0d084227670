/*
 * Exercises the profile documents (mouse, basic, keyboard and headset variants) against real files
 * in a temporary folder: a user profile, a default profile under DefaultData and a light-list
 * config. Each test binds those three paths through the fixture, loads a section, then reads or
 * writes typed records and checks both the in-memory section and what lands on disk. Loading falls
 * back to the default profile when the user file is missing or broken, and saving keeps the
 * profile's name and identifier. Later tests cover type coercion, DPI stage merging, custom light
 * steps, secondary sections and use from two threads.
 */
#include "storage/profile_document.h"

#include <thread>

#include "base/trace.h"
#include "test_support.h"

namespace zepho7::storage {
namespace {

using keycodes::FunctionCode;
using test::TempDir;

// Default mouse profile: two keys, three DPI stages with the third inactive, a light list whose
// second entry is null, and one correction entry. Assignment values pack three bytes; for example
// 459267 is 0x070203 and reads back as FunctionCode{7, 2, 3}.
constexpr const char* kDefaultMouse = R"({
  "profilename": "default", "profileUUID": "",
  "Device": [{
    "KeyList": [{"Assignment": 1048832, "DefaultAssignment": 1048832},
                {"Assignment": 459267, "DefaultAssignment": 1049088}],
    "LightInfo": {"SelectItem": 12, "Light": 4, "Speed": 2, "Fx": 1, "MultiColor": 1,
                  "Red": 255, "Green": 0, "Blue": 0},
    "AudioLightInfo": {"AudioMode": 1, "FgColorR": 9, "ColorTypeFlags": 0},
    "LightList": [{"LEDREGMode": 1, "LEDBrightness": 4, "red": 10, "LEDMultiColor": 5}, null],
    "DPIStages": {"StageActive": 1, "StageDPIs": [
        {"StageActive": 1, "StageDPIX": 8, "StageDPIY": 8},
        {"StageActive": 1, "StageDPIX": 16, "StageDPIY": 16},
        {"StageActive": 0, "StageDPIX": 32, "StageDPIY": 32}]},
    "SystemStages": {"DoubleClickTime": 500, "MouseSpeed": 10, "WheelScorlllinse": 3},
    "ReportStages": {"StageActive": 3},
    "CorrectInfo": [{"CorrectPixThresh": 5, "CorrectMinSq": 6, "CorrectSelect": 1,
                     "CorrectName": "line"}]
  }]
})";

// Each test gets a fresh temporary folder with user and DefaultData subfolders, and p1.Json does
// not exist until a test or a load creates it.
struct Fixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path user = dir / "user";
    std::filesystem::path defaults = dir / "DefaultData";
    std::filesystem::path profile = user / "p1.Json";

    void SetUp() override {
        // Only the default profile is written here, and the user folder starts empty, so a load of
        // p1.Json starts from the missing-file case.
        test::WriteText(defaults / "mouse.Json", kDefaultMouse);
        std::filesystem::create_directories(user);
    }
    template <typename Doc>
    void Bind(Doc& doc) {
        // All three paths are set before loading: the default fills in missing or broken profiles,
        // and the light-list path names the config file looked for in the user folder.
        doc.SetDefaultProfilePath(defaults / "mouse.Json");
        doc.SetProfilePath(profile);
        doc.SetLightListPath(user / "kelvo_light.config");
    }
};

using ProfileDocument = Fixture;

TEST_F(ProfileDocument, MissingProfileIsCreatedFromTheDefault) {
    CMouseProfiledata doc;
    Bind(doc);
    // LoadSection returns false when it had to build the section from the default instead of
    // reading the named file, and it also writes that copy to disk.
    EXPECT_FALSE(doc.LoadSection(profile));  // made from the default
    const Json::Value expected = test::Parse(kDefaultMouse)["Device"][0];
    EXPECT_EQ(doc.GetSection(), expected);
    const Json::Value file = ReadJsonFile(profile);
    // The written file holds only the Device array; the default's profilename and profileUUID are
    // not copied into it.
    EXPECT_EQ(file.getMemberNames(), std::vector<std::string>{"Device"});
    EXPECT_EQ(file["Device"][0], expected);
    // Loading again reads that copy.
    EXPECT_TRUE(doc.LoadSection(profile));
    EXPECT_EQ(doc.GetSection(), expected);
}

TEST_F(ProfileDocument, SaveKeepsNameAndIdentifierAndRoundTripsKeys) {
    Json::Value file = test::Parse(kDefaultMouse);
    file["profilename"] = "Game";
    file["profileUUID"] = "2020_01_01_00_00_00_000";
    test::WriteJson(profile, file);
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    auto keys = doc.GetKeyList();
    ASSERT_EQ(keys.size(), 2u);
    // 459267 is 0x070203 and 1049088 is 0x100200, so each Assignment splits into its three low
    // bytes, high byte first.
    EXPECT_EQ(keys[1].current, (FunctionCode{7, 2, 3}));
    EXPECT_EQ(keys[1].default_code, (FunctionCode{0x10, 0x02, 0x00}));
    EXPECT_EQ(keys[1].ui_index, 1);
    // On save, {0x20, 0x02, 0x04} packs back to 0x200204, while key 1 and the default assignments
    // are written back unchanged.
    keys[0].current = {0x20, 0x02, 0x04};
    doc.SetKeyList(keys);
    ASSERT_TRUE(doc.Save());
    const Json::Value saved = ReadJsonFile(profile);
    // Save rewrites the device section; the top-level name and identifier the test put there
    // survive.
    EXPECT_EQ(saved["profilename"].asString(), "Game");
    EXPECT_EQ(saved["profileUUID"].asString(), "2020_01_01_00_00_00_000");
    EXPECT_EQ(saved["Device"][0]["KeyList"][0]["Assignment"].asInt(), 0x200204);
    EXPECT_EQ(saved["Device"][0]["KeyList"][1]["Assignment"].asInt(), 459267);
    EXPECT_EQ(saved["Device"][0]["KeyList"][0]["DefaultAssignment"].asInt(), 1048832);
}

// A document keeps what it last read or wrote, but a file changed by anyone else since then
// (in place, or replaced) is read again: the file on disk stays the truth.
TEST_F(ProfileDocument, FileChangedBehindTheDocumentIsReadAgain) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    LightRecord light = doc.GetLightInfo();
    light.effect.red = 11;
    doc.SetLightInfo(light);
    ASSERT_TRUE(doc.Save());

    // The first round replaces the file through the test helper and the second truncates and
    // rewrites it in place, so both kinds of outside change must be noticed.
    for (const bool in_place : {false, true}) {
        Json::Value file = ReadJsonFile(profile);
        file["profilename"] = in_place ? "edited in place" : "replaced";
        file["Device"][0]["LightInfo"]["Red"] = in_place ? 33 : 22;
        if (in_place) {
            std::ofstream(profile, std::ios::trunc) << ToStyledText(file);
        } else {
            test::WriteJson(profile, file);
        }
        // Red was 11 after the save above, so reading 22 or 33 proves the document did not serve
        // its remembered copy.
        ASSERT_TRUE(doc.LoadSection(profile));
        EXPECT_EQ(doc.GetLightInfo().effect.red, in_place ? 33 : 22);
        ASSERT_TRUE(doc.Save());
        // The save after the reload must carry the other writer's profilename through, not the
        // name held before.
        EXPECT_EQ(ReadJsonFile(profile)["profilename"].asString(), file["profilename"].asString());
    }
}

// Loading again drops changes that were not saved, whatever the document remembers.
TEST_F(ProfileDocument, LoadingAgainDropsUnsavedChanges) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    LightRecord light = doc.GetLightInfo();
    light.effect.red = 1;
    doc.SetLightInfo(light);
    ASSERT_TRUE(doc.Save());
    for (int round = 0; round < 2; ++round) {  // after a load, and after a save
        light.effect.red = 99;
        doc.SetLightInfo(light);
        // Red 99 was only set, never saved, so the reload must give back 1 from disk in both
        // rounds.
        ASSERT_TRUE(doc.LoadSection(profile));
        EXPECT_EQ(doc.GetLightInfo().effect.red, 1) << round;
        EXPECT_EQ(ReadJsonFile(profile)["Device"][0]["LightInfo"]["Red"].asInt(), 1);
        ASSERT_TRUE(doc.Save());
    }
    // The same file as secondary section sees what was saved.
    ASSERT_TRUE(doc.LoadSecondarySection(profile));
    EXPECT_EQ(doc.GetSection()["LightInfo"]["Red"].asInt(), 1);
}

TEST_F(ProfileDocument, BrokenProfileIsSetAsideNotLost) {
    // Three kinds of damage: truncated JSON, a valid array and a valid string. The last two parse
    // but are not objects, and all three count as broken.
    for (const char* broken : {"{\"profilename\": \"mine\", ", "[1, 2, 3]", "\"text\""}) {
        test::WriteText(profile, broken);
        trace::Capture capture;
        CMouseProfiledata doc;
        Bind(doc);
        // A broken file loads as the default section and returns false, just as a missing one
        // does.
        EXPECT_FALSE(doc.LoadSection(profile));
        EXPECT_EQ(doc.GetSection(), test::Parse(kDefaultMouse)["Device"][0]) << broken;
        // The damaged bytes go to exactly one file named after the profile plus .broken-, and the
        // trace records it. Removing that file lets the next round count from zero.
        const auto aside = test::FilesStartingWith(user, "p1.Json.broken-");
        ASSERT_EQ(aside.size(), 1u) << broken;
        EXPECT_EQ(test::ReadText(aside[0]), broken);
        EXPECT_TRUE(capture.Contains("set aside")) << broken;
        std::filesystem::remove(aside[0]);
    }
}

// Nothing unsound is written: not over a damaged file that could not be kept aside (its name
// leaves no room for the ".broken-" suffix), and not a profile without a device section when
// the default profile is missing.
TEST_F(ProfileDocument, NoFileIsWrittenWithoutSoundContent) {
    // 235 characters plus .Json gives a 240-character name, so appending .broken- and more would
    // pass the common 255-byte limit on a file name.
    std::string name(235, 'p');
    name.append(".Json");
    const auto long_name = user / name;
    test::WriteText(long_name, "{damaged");
    CMouseProfiledata doc;
    Bind(doc);
    // The damaged file cannot be moved aside, so loading must leave it byte for byte as it was.
    EXPECT_FALSE(doc.LoadSection(long_name));
    EXPECT_EQ(test::ReadText(long_name), "{damaged");
    // Saving sound content over it is refused as well, since the damage could not be kept first.
    EXPECT_FALSE(doc.SaveSection(test::Parse(kDefaultMouse)["Device"][0], long_name));
    EXPECT_EQ(test::ReadText(long_name), "{damaged");

    // With no default to fall back on, loading a missing profile creates no file and leaves the
    // section null.
    doc.SetDefaultProfilePath(defaults / "absent.Json");
    EXPECT_FALSE(doc.LoadSection(profile));
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_TRUE(doc.GetSection().isNull());
}

TEST_F(ProfileDocument, RecordsReadAndWrite) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    LightRecord light = doc.GetLightInfo();
    // SelectItem 12, Light 4 and Red 255 in the default map to mode, brightness and red.
    EXPECT_EQ(light.effect.mode, 12);
    EXPECT_EQ(light.effect.brightness, 4);
    EXPECT_EQ(light.effect.red, 255);
    // The default has no field for zzcc_led_mode, so it reads as 0.
    EXPECT_EQ(light.zzcc_led_mode, 0);
    light.effect.blue = 7;
    light.custom_group = 2;
    doc.SetLightInfo(light);
    EXPECT_EQ(doc.GetLightInfo(), light);
    // The default LightInfo has 8 members and after SetLightInfo it has 11, so the setter also
    // writes fields the file lacked.
    EXPECT_EQ(doc.GetSection()["LightInfo"].size(), 11u);

    // The colour-type flag is always read as 1; the setter stores it as given.
    AudioLightRecord audio = doc.GetAudioLight();
    EXPECT_EQ(audio.audio_mode, 1);
    EXPECT_EQ(audio.fg_red, 9);
    EXPECT_EQ(audio.color_type, 1);
    audio.color_type = 0;
    doc.SetAudioLight(audio);
    EXPECT_EQ(doc.GetSection()["AudioLightInfo"]["ColorTypeFlags"].asInt(), 0);
    EXPECT_EQ(doc.GetAudioLight().color_type, 1);

    const auto leds = doc.GetLightList();
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_EQ(leds[0].mode, 1);
    EXPECT_EQ(leds[0].red, 10);
    EXPECT_EQ(leds[0].multi_color, 1) << "flags read as booleans";
    EXPECT_EQ(leds[0].present, 1);
    // The null second entry still yields a record, all zero with present unset, so the list length
    // matches the file's array of 2.
    EXPECT_EQ(leds[1], LedEffect{});

    // 500 and 10 come from SystemStages, and the two 3s come from WheelScorlllinse and
    // ReportStages' StageActive. The two zeros are fields the file does not hold.
    EXPECT_EQ(doc.GetMouseSettings(), (MouseSettings{500, 10, 0, 0, 3, 3}));
    doc.SetMouseSettings({400, 8, 1, 0, 5, 2});
    EXPECT_EQ(doc.GetMouseSettings(), (MouseSettings{400, 8, 1, 0, 5, 2}));
    EXPECT_EQ(doc.GetCorrectList(), (std::vector<CorrectEntry>{{5, 6, 1, "line"}}));
}

TEST_F(ProfileDocument, WrongTypesAndNarrowFieldsInAFile) {
    Json::Value file = test::Parse(R"({"Device": [{"LightInfo": {"SelectItem": "x", "Light": 3.7,
        "Speed": true, "Red": 300, "MultiColor": 7},
        "KeyList": [{"Assignment": "459267"}, 5, {"Assignment": 4294967295}]}]})");
    test::WriteJson(profile, file);
    CBasicProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    const LightRecord light = doc.GetLightInfo();
    // One example per rule: the string "x" gives 0, 3.7 truncates to 3, true gives 1, Red 300
    // keeps its low byte 44, and MultiColor 7 is a flag and gives 1.
    EXPECT_EQ(light.effect.mode, 0);
    EXPECT_EQ(light.effect.brightness, 3);
    EXPECT_EQ(light.effect.speed, 1);
    EXPECT_EQ(light.effect.red, 300 & 0xFF);
    EXPECT_EQ(light.effect.multi_color, 1);
    const auto keys = doc.GetKeyList();
    ASSERT_EQ(keys.size(), 3u);
    // The string "459267" is not taken as a number and the bare 5 is not an object, so both keys
    // read as zero codes while still counting toward the size of 3.
    EXPECT_EQ(keys[0].current, FunctionCode{});
    EXPECT_EQ(keys[1].current, FunctionCode{});
    // 4294967295 is 0xFFFFFFFF, and only its low three bytes reach the code.
    EXPECT_EQ(keys[2].current, (FunctionCode{0xFF, 0xFF, 0xFF}));
}

// No path was bound and nothing was loaded, so every getter returns empty or zero rather than
// failing.
TEST_F(ProfileDocument, NothingLoadedReadsAsZeros) {
    CKeyboardProfiledata doc;
    EXPECT_EQ(doc.GetLightInfo(), LightRecord{});
    EXPECT_TRUE(doc.GetKeyList().empty());
    EXPECT_TRUE(doc.GetLightList().empty());
    EXPECT_EQ(doc.GetKeyboardSettings(), KeyboardSettings{});
    EXPECT_EQ(doc.GetCustomGroup(), 0);
    EXPECT_TRUE(doc.GetCustomLightSteps().empty());
    EXPECT_FALSE(doc.Save()) << "no profile path";
}

TEST_F(ProfileDocument, DpiStagesMergeIntoTheCachedList) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    // These five stages replace the file's three. The last one has nonzero trailing fields so it
    // can be recognised after the reload.
    const std::vector<DpiStage> five = {{1, 0, 1, 1, 0, 0, 0},
                                        {1, 0, 2, 2, 0, 0, 0},
                                        {1, 0, 3, 3, 0, 0, 0},
                                        {1, 0, 4, 4, 0, 0, 0},
                                        {1, 0, 5, 5, 9, 9, 9}};
    doc.SetDpiStages(five);
    EXPECT_EQ(doc.GetDpiStages().size(), 5u);
    doc.LoadSection(profile);  // the file still holds 3 stages
    const auto stages = doc.GetDpiStages();
    // The file's three stages overwrite the first three cached ones (8, 16, 32). Stages four and
    // five outlast the load because the file has no entries for them.
    ASSERT_EQ(stages.size(), 5u);
    EXPECT_EQ(stages[0].dpi_x, 8);
    EXPECT_EQ(stages[2].dpi_x, 32);
    EXPECT_EQ(stages[4], five[4]);
    // Active stage 1 comes from the file's DPIStages StageActive, and the setter then moves it to
    // 4.
    EXPECT_EQ(doc.GetActiveDpiStage(), 1);
    doc.SetActiveDpiStage(4);
    EXPECT_EQ(doc.GetActiveDpiStage(), 4);
}

// Reading the stages keeps nothing: only a reload (or a set) decides which stages outlast a
// profile with fewer of them.
TEST_F(ProfileDocument, OnlyAReloadKeepsTheDpiStages) {
    // Appending two copies of stage 0 gives five.Json five stages, against p1.Json's three.
    Json::Value file = test::Parse(kDefaultMouse);
    Json::Value& list = file["Device"][0]["DPIStages"]["StageDPIs"];
    list.append(list[0]);
    list.append(list[0]);
    const auto five = user / "five.Json";
    test::WriteJson(five, file);
    for (const bool reload : {false, true}) {
        CMouseProfiledata doc;
        Bind(doc);
        doc.LoadSection(five);
        EXPECT_EQ(doc.GetDpiStages().size(), 5u);
        if (reload) {
            doc.ReloadDpiStages();
        }
        // Without ReloadDpiStages, the earlier GetDpiStages cached nothing, so p1.Json's three
        // stages replace the list. With it, the five are cached and merged as in the previous
        // test.
        doc.LoadSection(profile);  // three stages
        EXPECT_EQ(doc.GetDpiStages().size(), reload ? 5u : 3u) << reload;
    }
}

TEST_F(ProfileDocument, KeyboardCustomColoursAndSettings) {
    CKeyboardProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    // An absent group is created with count zero entries.
    const auto zeros = doc.GetCustomColours(2, 170);
    ASSERT_EQ(zeros.size(), 170u);
    EXPECT_EQ(zeros[169], CustomColour{});
    const Json::Value section = doc.GetSection();
    const Json::Value& groups = section["CustomLightMode"]["LightColorInfo"];
    // Asking for group 2 creates groups 0, 1 and 2 in the section, and group 2 holds 170 entries
    // with Alpha 0.
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].size(), 170u);
    EXPECT_EQ(groups[2][0]["Alpha"].asInt(), 0);
    // The two colours are written to the front of group 2, so reading three entries leaves the
    // third as zero.
    doc.SetCustomColours({{1, 2, 3, 4}, {5, 6, 7, 8}}, 2);
    const auto colours = doc.GetCustomColours(2, 3);
    EXPECT_EQ(colours[1], (CustomColour{5, 6, 7, 8}));
    EXPECT_EQ(colours[2], CustomColour{});
    // Negative and very large group numbers return empty instead of growing the section.
    EXPECT_TRUE(doc.GetCustomColours(-1, 3).empty());
    EXPECT_TRUE(doc.GetCustomColours(100000, 3).empty()) << "bounded";
    doc.SetCustomGroup(3);
    EXPECT_EQ(doc.GetCustomGroup(), 3);
    doc.SetKeyboardSettings({20, 2, 1, 3, 1, 0});
    EXPECT_EQ(doc.GetKeyboardSettings(), (KeyboardSettings{20, 2, 1, 3, 1, 0}));
}

TEST_F(ProfileDocument, HeadsetEqualiserRows) {
    CHs6533Profiledata doc;
    Bind(doc);
    doc.LoadSection(profile);  // the mouse default has no headset groups: all created on use
    struct Case {
        int type;
        size_t size;
    };
    // Types 0, 1, 12 and 20 each give ten bands and type 13 gives none. The next lines show that 0
    // and 20 read what was written for type 1.
    for (const Case c : {Case{0, 10}, Case{1, 10}, Case{12, 10}, Case{13, 0}, Case{20, 10}}) {
        EXPECT_EQ(doc.GetEqBands(c.type).size(), c.size) << c.type;
    }
    doc.SetEqBands(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(doc.GetEqBands(0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(doc.GetEqBands(20), doc.GetEqBands(1));
    doc.SetEqBands(13, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // writes nothing
    // The 13 rows created on use stay at 13, so writing type 13 adds no row.
    EXPECT_EQ(doc.GetSection()["EQHzValueInfo"].size(), 13u);
    // Two values fill the first two bands, and the other eight read as zero.
    doc.SetEqBands(5, {-3, 4});
    EXPECT_EQ(doc.GetEqBands(5), (std::vector<int>{-3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));

    doc.SetCustomEqNames({"Bass", "Voice"});
    EXPECT_EQ(doc.GetCustomEqNames(), (std::vector<std::string>{"Bass", "Voice"}));
    // A shorter name list replaces the longer one rather than overwriting only its front.
    doc.SetCustomEqNames({"Only"});
    EXPECT_EQ(doc.GetCustomEqNames(), (std::vector<std::string>{"Only"}));
    doc.SetCustomEqBands(1, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(doc.GetCustomEqBands(1)[9], 5);
    // Custom row 0 was never set, so it reads as ten zeros.
    EXPECT_EQ(doc.GetCustomEqBands(0), std::vector<int>(10, 0));

    doc.SetHeadsetSettings({1, 2, 13, 1, 1, 80, 0, 50});
    EXPECT_EQ(doc.GetHeadsetSettings(), (HeadsetSettings{1, 2, 13, 1, 1, 80, 0, 50}));
}

TEST_F(ProfileDocument, SecondarySectionEditsAnotherProfile) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    const auto other = user / "p2.Json";
    // p2.Json does not exist, so the secondary section is built from the default, which has two
    // keys.
    doc.LoadSecondarySection(other);
    auto keys = doc.GetSecondaryKeyList();
    ASSERT_EQ(keys.size(), 2u);
    keys[1].current = {0x40, 0x01, 0x00};
    doc.SetSecondaryKeyList(keys);
    // 0x400100 is {0x40, 0x01, 0x00} packed, and the primary section still holds key 1 as {7, 2,
    // 3}.
    ASSERT_TRUE(doc.SaveSecondary(other));
    EXPECT_EQ(ReadJsonFile(other)["Device"][0]["KeyList"][1]["Assignment"].asInt(), 0x400100);
    EXPECT_EQ(doc.GetKeyList()[1].current, (FunctionCode{7, 2, 3})) << "current untouched";
}

TEST_F(ProfileDocument, CustomLightStepsResolveAgainstUserThenDefaultFolder) {
    // Row 0 of the light list names a user light, a shipped light found only in DefaultData, and a
    // Guid that tries to climb out of the folder.
    test::WriteText(user / "kelvo_light.config", R"({"LightInfo": [[
        {"LightName": "Mine", "Guid": "user-light"},
        {"LightName": "Shipped", "Guid": "shipped-light"},
        {"LightName": "Evil", "Guid": "../escape"}]]})");
    test::WriteText(user / "user-light.light",
                    R"({"LEDEffectList": [{"LEDREGMode": 1, "red": 200, "Time": 500, "Cyle": 2},
                                          {"LEDREGMode": 5, "Time": 70000}]})");
    test::WriteText(defaults / "shipped-light.light",
                    R"({"LEDEffectList": [{"LEDREGMode": 4, "LEDSpeed": 3}]})");
    // escape.light sits where ../escape would lead from the user folder, and it must not be read.
    test::WriteText(dir / "escape.light", R"({"LEDEffectList": [{"LEDREGMode": 9}]})");

    CBasicProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    ASSERT_FALSE(doc.LoadLightListFile().isNull());
    struct Case {
        uint8_t effect;
        size_t steps;
    };
    // Effect 0 finds two steps in the user file and effect 1 falls back to the default folder's
    // single step. Effect 2 is the escaping Guid and yields none, and effect 3 has no entry in the
    // row.
    for (const Case c : {Case{0, 2}, Case{1, 1}, Case{2, 0}, Case{3, 0}}) {
        LightRecord light;
        light.effect.mode = c.effect;
        doc.SetLightInfo(light);
        EXPECT_EQ(doc.GetCustomLightSteps().size(), c.steps) << int{c.effect};
    }
    LightRecord light;
    doc.SetLightInfo(light);
    const auto steps = doc.GetCustomLightSteps();
    // The first step keeps mode 1, red 200, Time 500 and Cyle 2, and the fields the file leaves
    // out are zero.
    EXPECT_EQ(steps[0], (LightStep{1, 0, 0, 0, 0, 200, 0, 0, 500, 2}));
    // 70000 is above 65535, so the time is held wider than 16 bits.
    EXPECT_EQ(steps[1].time, 70000);

    // Built-in effects come before the custom lights, in the device's own row.
    test::WriteText(user / "kelvo_light.config",
                    R"({"LightInfo": [[], [{"LightName": "M", "Guid": "shipped-light"}]]})");
    doc.LoadLightListFile();
    // With row 1 and 12 built-in effects, mode 11 is still built in and has no steps, while mode
    // 12 is the first custom light, the shipped one.
    doc.SetLightTableRow(1);
    doc.SetBuiltInEffectCount(12);
    light.effect.mode = 11;
    doc.SetLightInfo(light);
    EXPECT_TRUE(doc.GetCustomLightSteps().empty());
    light.effect.mode = 12;
    doc.SetLightInfo(light);
    EXPECT_EQ(doc.GetCustomLightSteps().size(), 1u);
}

// The steps follow the effect of the section loaded now, not of the record last read.
TEST_F(ProfileDocument, CustomLightStepsFollowTheLoadedSection) {
    // Guid two has two steps and Guid one has one, so the step count shows which entry, and so
    // which effect, was used.
    test::WriteText(user / "kelvo_light.config", R"({"LightInfo": [[
        {"LightName": "Two", "Guid": "two"}, {"LightName": "One", "Guid": "one"}]]})");
    test::WriteText(user / "two.light", R"({"LEDEffectList": [{}, {}]})");
    test::WriteText(user / "one.light", R"({"LEDEffectList": [{}]})");
    Json::Value file = test::Parse(kDefaultMouse);
    file["Device"][0]["LightInfo"]["SelectItem"] = 1;
    const auto other = user / "p2.Json";
    test::WriteJson(other, file);
    file["Device"][0]["LightInfo"]["SelectItem"] = 0;
    test::WriteJson(profile, file);

    CBasicProfiledata doc;
    Bind(doc);
    doc.LoadLightListFile();
    doc.LoadSection(profile);
    // p1.Json selects effect 0 and p2.Json effect 1. GetLightInfo is called only for the first, so
    // the second count shows the steps follow the loaded section.
    EXPECT_EQ(doc.GetLightInfo().effect.mode, 0);
    EXPECT_EQ(doc.GetCustomLightSteps().size(), 2u);
    doc.LoadSection(other);
    EXPECT_EQ(doc.GetCustomLightSteps().size(), 1u);
}

TEST_F(ProfileDocument, ShippedLightListIsUsedUntilTheUserHasOne) {
    // Only DefaultData holds a light list here, so LoadLightListFile falls back to the shipped
    // one, whose light has three steps.
    test::WriteText(defaults / "kelvo_light.config",
                    R"({"LightInfo": [[{"LightName": "S", "Guid": "shipped-light"}]]})");
    test::WriteText(defaults / "shipped-light.light", R"({"LEDEffectList": [{}, {}, {}]})");
    CBasicProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    EXPECT_FALSE(doc.LoadLightListFile().isNull());
    doc.SetLightInfo(LightRecord{});
    EXPECT_EQ(doc.GetCustomLightSteps().size(), 3u);
}

// The document is shared by the interface thread and the device threads.
TEST_F(ProfileDocument, ConcurrentUseIsSafe) {
    CMouseProfiledata doc;
    Bind(doc);
    doc.LoadSection(profile);
    // In each round the writer sets a light and one DPI stage, and it saves every 20th round (10
    // saves) while this thread keeps reading the same document.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            LightRecord r;
            r.effect.red = static_cast<uint8_t>(i);
            doc.SetLightInfo(r);
            doc.SetDpiStages({{1, 0, static_cast<uint16_t>(i), 0, 0, 0, 0}});
            if (i % 20 == 0) {
                EXPECT_TRUE(doc.Save());
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        (void)doc.GetLightInfo();
        (void)doc.GetDpiStages();
        (void)doc.GetSection();
    }
    writer.join();
    // After the join the last write, from round 199, must win, and the file must still parse as an
    // object after saves that raced with reads.
    EXPECT_EQ(doc.GetLightInfo().effect.red, 199);
    EXPECT_TRUE(ReadJsonFile(profile).isObject());
}

}  // namespace
}  // namespace zepho7::storage
