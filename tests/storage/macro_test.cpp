/*
 * Tests the macro library and its device encoding. Each event object is encoded as four bytes. The
 * first two hold the delay as a little-endian 16-bit value, the third holds the type with 0x80
 * added for a lowercase down action, and the fourth holds the button. The library keeps a list of
 * named macros with guids in a library file and one event file per macro. New macros are named
 * after the lowest free number, and ids that would leave the folder are refused. Deleting a macro
 * renumbers the keys that run later macros in every profile of the kind, and leaves everything
 * unchanged when any profile cannot be saved.
 */
#include "storage/macro_library.h"

#include "test_support.h"

namespace zepho7::storage {
namespace {

using keycodes::FunctionCode;
using test::TempDir;

TEST(MacroEncoding, EventRecords) {
    struct Case {
        const char* json;
        EncodedEvent bytes;
    };
    // 300 is 0x012C, giving bytes 0x2C 0x01, and 70000 keeps only its low 16 bits, 0x1170. DOWN in
    // capitals does not set 0x80, and a numeric delay is read as well. A delay that is not a
    // number, or a value that is not an object, gives all zeros.
    const Case cases[] = {
        {R"({"Action": "down", "Type": 10, "Button": 4, "Delay": "300"})",
         {0x2C, 0x01, 0x8A, 0x04}},
        {R"({"Action": "up", "Type": 10, "Button": 4, "Delay": "300"})", {0x2C, 0x01, 0x0A, 0x04}},
        {R"({"Action": "down", "Type": 1, "Button": 1, "Delay": "70000"})",
         {0x70, 0x11, 0x81, 0x01}},
        {R"({"Action": "DOWN", "Type": 5, "Button": 7, "Delay": 90})", {0x5A, 0x00, 0x05, 0x07}},
        {R"({"Delay": "abc"})", {0, 0, 0, 0}},
        {R"([1, 2])", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeMacroEvent(test::Parse(c.json)), c.bytes) << c.json;
    }
}

struct MacroLibraryTest : ::testing::Test {
    TempDir dir;
    // Each test gets its own empty folder, so the library starts with no macros.
    MacroLibrary library{dir.path()};
};

TEST_F(MacroLibraryTest, AddNamesFromTheLowestFreeNumberUpToFifty) {
    EXPECT_EQ(library.Count(), 0);
    EXPECT_EQ(library.AddMacro(), "macro_1");
    EXPECT_EQ(library.AddMacro(), "macro_2");
    EXPECT_EQ(library.AddMacro(), "macro_3");
    // Index 1 is macro_2; the next AddMacro reuses that number and puts the macro at the end, at
    // index 2.
    ASSERT_TRUE(library.DeleteMacro(1));
    EXPECT_EQ(library.Names(), (std::vector<std::string>{"macro_1", "macro_3"}));
    EXPECT_EQ(library.AddMacro(), "macro_2");
    // Adding writes no event file, and loading the events of such a macro gives an empty list.
    EXPECT_FALSE(std::filesystem::exists(library.MacroFilePath(2))) << "no event file yet";
    EXPECT_TRUE(library.LoadEvents(2).empty());
    while (library.Count() < MacroLibrary::kMaxMacros) {
        ASSERT_FALSE(library.AddMacro().empty());
    }
    // At kMaxMacros the add returns an empty name instead of a macro.
    EXPECT_EQ(library.AddMacro(), "");
    test::WriteText(dir / "x.mac", "{}");
    EXPECT_EQ(library.ImportMacro(dir / "x.mac"), "") << "an import into a full library is refused";
    EXPECT_EQ(library.Count(), MacroLibrary::kMaxMacros);
}

TEST_F(MacroLibraryTest, SaveWritesVersionAndStringDelaysAndSkipsBrokenRows) {
    ASSERT_EQ(library.AddMacro(), "macro_1");
    // Each row pairs event JSON text with delay text. Row 0 has empty delay text, row 1 empty JSON
    // and row 2 broken JSON, so only rows 0 and 3 are saved.
    std::vector<MacroEventRow> rows = {
        {R"({"Action": "down", "Type": 10, "Button": 4, "Extra": true})", ""},
        {"", "5"},
        {"{broken", "5"},
        {R"({"Action": "up", "Type": 10, "Button": 4, "Delay": "1"})", "0300"},
    };
    ASSERT_TRUE(library.SaveMacro(0, rows));
    const Json::Value file = ReadJsonFile(library.MacroFilePath(0));
    EXPECT_EQ(file["Version"].asInt(), 64);
    EXPECT_EQ(file["MacroName"].asString(), "macro_1");
    EXPECT_EQ(file["Guid"].asString(), library.Entries()[0].guid);
    ASSERT_EQ(file["Events"].size(), 2u);
    // Empty delay text is saved as "0", and row 3's "0300" replaces its own "Delay" of "1" as
    // "300".
    EXPECT_EQ(file["Events"][0]["Delay"], Json::Value("0"));
    EXPECT_TRUE(file["Events"][0]["Extra"].asBool()) << "other keys are kept";
    EXPECT_EQ(file["Events"][1]["Delay"], Json::Value("300"));
    // SaveMacro writes the normalized delay text back into the caller's row.
    EXPECT_EQ(rows[3].delay_text, "300");
    // Row 0 encodes delay 0 and 0x80 + 10 for down; row 3 encodes 300 as 0x2C 0x01, with no 0x80
    // for up.
    EXPECT_EQ(library.EncodeMacro(0),
              (std::vector<EncodedEvent>{{0, 0, 0x8A, 4}, {0x2C, 0x01, 0x0A, 4}}));
}

TEST_F(MacroLibraryTest, RenameImportExport) {
    ASSERT_EQ(library.AddMacro(), "macro_1");
    ASSERT_EQ(library.AddMacro(), "macro_2");
    // Names are compared ignoring case, including against the macro's own name.
    EXPECT_EQ(library.RenameMacro(0, "MACRO_1"), MacroRenameResult::kDuplicate)
        << "its own name counts as taken";
    EXPECT_EQ(library.RenameMacro(0, "macro_2"), MacroRenameResult::kDuplicate);
    EXPECT_EQ(library.RenameMacro(0, " \t"), MacroRenameResult::kBlank);
    EXPECT_EQ(library.RenameMacro(-1, "x"), MacroRenameResult::kNoSelection);
    EXPECT_EQ(library.RenameMacro(0, "Reload"), MacroRenameResult::kRenamed);
    EXPECT_EQ(library.Names()[0], "Reload");

    const std::string bytes = "{\"MacroName\": \"Other\", \"Events\": [{\"Action\": \"down\"}]}\n";
    test::WriteText(dir / "in.mac", bytes);
    // The imported macro takes the lowest free generated name, not the MacroName inside the file,
    // and is appended at index 2.
    EXPECT_EQ(library.ImportMacro(dir / "in.mac"), "macro_1") << "macro_1 was renamed away";
    EXPECT_EQ(test::ReadText(library.MacroFilePath(2)), bytes) << "copied byte for byte";
    EXPECT_EQ(library.LoadEvents(2).size(), 1u);
    EXPECT_EQ(library.ImportMacro(""), "");
    EXPECT_EQ(library.ImportMacro(dir / "absent.mac"), "");
    ASSERT_TRUE(library.ExportMacro(2, dir / "out.mac"));
    EXPECT_EQ(test::ReadText(dir / "out.mac"), bytes);
    // Index 7 is past the three macros, so nothing is exported.
    EXPECT_FALSE(library.ExportMacro(7, dir / "out2.mac"));
}

TEST_F(MacroLibraryTest, HostileIdentifiersNeverBecomePaths) {
    // The library file's guid climbs out of the folder. The file path for that macro is empty and
    // saving it fails. Deleting removes the entry without touching the file one level up.
    test::WriteText(library.LibraryPath(),
                    R"({"MacroInfo": [{"MacroName": "m", "Guid": "../victim"}]})");
    test::WriteText(dir / ".." / "victim.mac", "keep");
    EXPECT_TRUE(library.MacroFilePath(0).empty());
    std::vector<MacroEventRow> rows = {{R"({"Action": "down"})", "1"}};
    EXPECT_FALSE(library.SaveMacro(0, rows));
    EXPECT_TRUE(library.DeleteMacro(0));
    EXPECT_EQ(test::ReadText(dir / ".." / "victim.mac"), "keep");
    // The file lies outside the temporary folder, so the test removes it itself.
    std::filesystem::remove(dir / ".." / "victim.mac");
}

// Helper key; its default {0x10, 0x01, 0} is what a key falls back to when its macro is deleted.
KeyEntry Key(FunctionCode current, FunctionCode def = {0x10, 0x01, 0}) {
    return {0, current, def};
}

TEST(MacroRenumbering, DeletingMacroTwoOfFive) {
    // Deleting macro 2: entries of type 0x70 or 0x71 naming 2 fall back to their default, those
    // naming 3 and 4 drop by one, and lower numbers and type 0x20 stay. The second field is the
    // macro number throughout.
    std::vector<KeyEntry> keys = {Key({0x70, 0, 0}),
                                  Key({0x70, 1, 2}),
                                  Key({0x70, 2, 0}),
                                  Key({0x71, 3, 5}),
                                  Key({0x70, 4, 1}),
                                  Key({0x20, 2, 4}),
                                  Key({0x71, 2, 9}, {0x13, 1, 0})};
    EXPECT_TRUE(KeysUseMacro(keys, 2));
    EXPECT_TRUE(RenumberKeysAfterMacroDelete(keys, 2));
    const std::vector<FunctionCode> expected = {{0x70, 0, 0}, {0x70, 1, 2}, {0x10, 1, 0},
                                                {0x71, 2, 5}, {0x70, 3, 1}, {0x20, 2, 4},
                                                {0x13, 1, 0}};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].current, expected[i]) << i;
    }
    // After renumbering no key names 4, and a renumber that changes nothing returns false.
    EXPECT_FALSE(KeysUseMacro(keys, 4));
    EXPECT_FALSE(RenumberKeysAfterMacroDelete(keys, 4));
}

// The folder of the macro deletion tests: a library of `count` macros, a default profile with
// one key, and profiles whose key runs a macro.
void AddMacros(MacroLibrary& library, int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_FALSE(library.AddMacro().empty());
    }
}

void WriteDefaultProfile(const std::filesystem::path& dir) {
    test::WriteText(
        dir / "default.Json",
        R"({"Device": [{"KeyList": [{"Assignment": 0, "DefaultAssignment": 1048832}]}]})");
}

// Written directly (not through a temporary file), so that any name the folder takes works.
std::filesystem::path WriteProfileUsingMacro(const std::filesystem::path& dir,
                                             const std::string& name, int macro) {
    Json::Value doc;
    doc["profilename"] = name;
    // Assignment packs type, macro number and third field as bytes of an int; 1048832 is 0x100100,
    // the default {0x10, 0x01, 0}.
    doc["Device"][0]["KeyList"][0]["Assignment"] = (0x70 << 16) | (macro << 8);
    doc["Device"][0]["KeyList"][0]["DefaultAssignment"] = 1048832;
    test::WriteText(dir / (name + ".Json"), ToStyledText(doc));
    return dir / (name + ".Json");
}

TEST(MacroRenumbering, DeleteFixesEveryProfileOfTheKind) {
    TempDir dir;
    MacroLibrary library(dir.path());
    AddMacros(library, 5);
    WriteDefaultProfile(dir.path());
    auto profile = [&](const std::string& name, int macro) {
        return WriteProfileUsingMacro(dir.path(), name, macro);
    };
    const std::vector<std::filesystem::path> paths = {profile("a", 2), profile("b", 4),
                                                      profile("c", 1)};
    CMouseProfiledata current;
    current.SetDefaultProfilePath(dir / "default.Json");
    current.SetProfilePath(paths[1]);
    current.LoadSection(paths[1]);
    // Index 2 is macro_3. Profile a used it and falls back to its default, b's 4 becomes 3
    // (0x700300), and c's 1 stays.
    ASSERT_TRUE(DeleteMacroEverywhere(library, current, paths, 2));
    auto assignment = [&](int i) {
        return ReadJsonFile(paths[static_cast<size_t>(i)])["Device"][0]["KeyList"][0]["Assignment"]
            .asInt();
    };
    EXPECT_EQ(assignment(0), 1048832) << "the key on the deleted macro takes its default";
    EXPECT_EQ(assignment(1), 0x700300) << "the current profile is saved too";
    EXPECT_EQ(assignment(2), 0x700100);
    EXPECT_EQ(ReadJsonFile(paths[0])["profilename"].asString(), "a");
    EXPECT_EQ(library.Names(),
              (std::vector<std::string>{"macro_1", "macro_2", "macro_4", "macro_5"}));
    // Index 9 is out of range, so the call fails.
    EXPECT_FALSE(DeleteMacroEverywhere(library, current, paths, 9));
}

// A profile whose renumbered keys cannot be saved: the macro stays in the library and every
// profile keeps its keys, so none points at the wrong macro; the failure names the file.
TEST(MacroRenumbering, NothingIsDeletedWhenAProfileCannotBeSaved) {
    TempDir dir;
    MacroLibrary library(dir.path());
    AddMacros(library, 4);
    WriteDefaultProfile(dir.path());
    auto profile = [&](const std::string& name, int macro) {
        return WriteProfileUsingMacro(dir.path(), name, macro);
    };
    // The last profile's name leaves no room for the temporary file a save writes first.
    const std::vector<std::filesystem::path> paths = {profile("a", 3), profile("b", 2),
                                                      profile(std::string(245, 'c'), 3)};
    const auto before = [&] {
        std::vector<std::string> texts;
        for (const auto& p : paths) {
            texts.push_back(test::ReadText(p));
        }
        return texts;
    }();
    CMouseProfiledata current;
    current.SetDefaultProfilePath(dir / "default.Json");
    current.SetProfilePath(paths[1]);
    current.LoadSection(paths[1]);
    // Profile b uses macro 2 and profiles a and c use 3, so all three need new numbers, and the
    // save of the third fails.
    EXPECT_FALSE(DeleteMacroEverywhere(library, current, paths, 1));
    EXPECT_EQ(library.Count(), 4) << "the macro stays";
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(ReadJsonFile(paths[i])["Device"], test::Parse(before[i])["Device"]) << i;
    }
    EXPECT_EQ(current.GetKeyList()[0].current.code1, 2) << "the current profile is unchanged";
    // LastFileError records the path and the system's message for the failing write.
    EXPECT_EQ(LastFileError().path, paths[2]);
    EXPECT_EQ(LastFileError().reason, "File name too long");
}

}  // namespace
}  // namespace zepho7::storage
