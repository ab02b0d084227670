/*
 * Tests the profile list kept in a user folder: a ProfileList.ini index plus one identifier-named
 * .Json file per profile, seeded from a default mouse or headset profile. The tests cover first
 * start, adding, copying, renaming, selecting, deleting, resetting, importing and exporting. Each
 * one checks both the returned indexes and the files on disk. Damaged and hostile list files are
 * covered, as are two list objects in two threads on one folder. That last case relies on the
 * FolderLock tested at the end, for reentry within a thread and exclusion across processes.
 */
#include "storage/profile_list.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "storage/folder_lock.h"
#include "storage/folders.h"
#include "storage/notices.h"
#include "test_support.h"

namespace zepho7::storage {
namespace {

using test::TempDir;

// The mouse default has one key, SelectItem 2 and a DPIStages group, and the import and reset
// tests compare against these values.
constexpr const char* kDefaultMouse = R"({"profilename": "", "profileUUID": "",
  "Device": [{"KeyList": [{"Assignment": 1, "DefaultAssignment": 1}],
              "LightInfo": {"SelectItem": 2}, "DPIStages": {"StageActive": 0}}]})";
// The headset default carries empty custom equaliser arrays, which a headset reset keeps.
constexpr const char* kDefaultHeadset = R"({"profilename": "", "profileUUID": "",
  "Device": [{"LightInfo": {"SelectItem": 0}, "SystemSetStages": {"EqType": 1},
              "CustomEQNameInfo": [], "CustomEQHzValueInfo": []}]})";

// The user folder is not created here, so the first InitProfiles finds nothing and must make it.
struct ProfileListTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path user = dir / "mouse";
    std::filesystem::path defaults = dir / "DefaultData";
    void SetUp() override {
        test::WriteText(defaults / "mouse.Json", kDefaultMouse);
        test::WriteText(defaults / "HD.Json", kDefaultHeadset);
    }
    // Each call builds a fresh list object over the same folder, so objects share state only
    // through the files.
    ProfileList Make(int k = kind::kMouse, const char* file = "mouse.Json") {
        return ProfileList(k, user, defaults / file);
    }
    static std::vector<std::string> Names(const ProfileList& list) {
        std::vector<std::string> names;
        for (const auto& e : list.Entries()) {
            names.push_back(e.name);
        }
        return names;
    }
};

TEST_F(ProfileListTest, FirstStartCreatesProfile1FromTheDefault) {
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    const auto entries = list.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "profile1");
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    // On first start profile1 is made and selected, and its file is the default with the name and
    // identifier filled in.
    EXPECT_EQ(list.GetCurrentUuid(), entries[0].uuid);
    Json::Value expected = test::Parse(kDefaultMouse);
    expected["profilename"] = "profile1";
    expected["profileUUID"] = entries[0].uuid;
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(0)), expected);
    const Json::Value file = ReadJsonFile(list.ListPath());
    // The list entry also records a link flag of 0 and an empty profilelinkmame, spelled the way
    // the file keeps it.
    EXPECT_EQ(file["profilelist"][0]["profileislink"].asInt(), 0);
    EXPECT_EQ(file["profilelist"][0]["profilelinkmame"].asString(), "");
    // A second start finds the list as it is.
    ProfileList again = Make();
    ASSERT_TRUE(again.InitProfiles());
    EXPECT_EQ(again.Entries(), entries);
}

TEST_F(ProfileListTest, AddPicksTheLowestFreeNameUpToFifty) {
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    // Add returns the new index, and index 1 gets profile2. After that is renamed PROFILE3, the
    // next adds get profile2 again and then profile4, since profile3 is taken regardless of case.
    EXPECT_EQ(list.AddProfile(), 1);
    EXPECT_EQ(list.RenameProfile(1, "PROFILE3"), RenameResult::kRenamed);
    EXPECT_EQ(list.AddProfile(), 2);
    EXPECT_EQ(list.AddProfile(), 3);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"profile1", "PROFILE3", "profile2", "profile4"}))
        << "names compare without regard to case";
    EXPECT_EQ(list.GetSelectedIndex(), 3) << "the list records the new profile as selected";
    // Once the list holds kMaxProfiles, AddProfile returns -1, but CopyProfile still adds at index
    // kMaxProfiles.
    while (list.GetProfileCount() < ProfileList::kMaxProfiles) {
        ASSERT_GE(list.AddProfile(), 0);
    }
    EXPECT_EQ(list.AddProfile(), -1);
    EXPECT_EQ(list.CopyProfile(0), ProfileList::kMaxProfiles) << "copying has no limit";
    // Identifiers made in the same millisecond still differ.
    std::set<std::string> uuids;
    for (const auto& e : list.Entries()) {
        // Each identifier must be unique and have its own .Json file in the user folder.
        EXPECT_TRUE(uuids.insert(e.uuid).second);
        EXPECT_TRUE(std::filesystem::exists(user / (e.uuid + ".Json")));
    }
}

TEST_F(ProfileListTest, CopyDeleteRenameAndSelect) {
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    ASSERT_TRUE(list.RenameProfile(0, "A") == RenameResult::kRenamed);
    // Copies go to the end of the list. The second copy of A becomes A copy copy because A copy is
    // already taken.
    EXPECT_EQ(list.CopyProfile(0), 1);
    EXPECT_EQ(list.CopyProfile(0), 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "A copy", "A copy copy"}));
    const Json::Value copy = ReadJsonFile(list.GetProfilePathAt(2));
    EXPECT_EQ(copy["profilename"].asString(), "A copy copy");
    EXPECT_EQ(copy["profileUUID"].asString(), list.Entries()[2].uuid);
    EXPECT_EQ(copy["Device"], test::Parse(kDefaultMouse)["Device"]);

    // Renaming: own name succeeds, another's name is in use, blanks are refused.
    EXPECT_EQ(list.RenameProfile(1, "A COPY"), RenameResult::kRenamed);
    EXPECT_EQ(list.RenameProfile(1, "a"), RenameResult::kNameInUse);
    EXPECT_EQ(list.RenameProfile(1, "  \t"), RenameResult::kBlank);
    // Index 7 is past the three entries.
    EXPECT_EQ(list.RenameProfile(7, "x"), RenameResult::kNoProfile);
    // The rename is written into the profile file as well as the list.
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(1))["profilename"].asString(), "A COPY");

    ASSERT_TRUE(list.SelectProfile(2));
    EXPECT_EQ(list.GetCurrentUuid(), list.Entries()[2].uuid);
    // Index 3 is past the end, so the selection is refused.
    EXPECT_FALSE(list.SelectProfile(3));

    const auto gone = list.GetProfilePathAt(2);
    // Deleting the selected last entry removes its file and returns the index now selected, 1.
    // Deleting entry 0 then returns 0.
    EXPECT_EQ(list.DeleteProfile(2), 1);
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    EXPECT_EQ(list.DeleteProfile(0), 0);
    EXPECT_EQ(list.DeleteProfile(0), -1) << "the last profile stays";
    EXPECT_EQ(Names(list), std::vector<std::string>{"A COPY"});
}

TEST_F(ProfileListTest, ResetKeepsNameAndOnlyTheHeadsetsCustomEqualiser) {
    // Each kind runs on a fresh folder: the test edits the light, a custom equaliser name and a
    // value, then resets.
    for (const int k : {kind::kMouse, kind::kHeadset}) {
        const char* file = k == kind::kMouse ? "mouse.Json" : "HD.Json";
        std::filesystem::remove_all(user);
        ProfileList list = Make(k, file);
        ASSERT_TRUE(list.InitProfiles());
        const auto path = list.GetProfilePathAt(0);
        Json::Value edited = ReadJsonFile(path);
        edited["Device"][0]["LightInfo"]["SelectItem"] = 9;
        edited["Device"][0]["CustomEQNameInfo"][0]["Name"] = "Mine";
        edited["Device"][0]["CustomEQHzValueInfo"][0][0]["value"] = 4;
        test::WriteJson(path, edited);
        ASSERT_TRUE(list.ResetProfile(0));
        const Json::Value reset = ReadJsonFile(path);
        // Reset keeps profile1 and restores the default's SelectItem, but keeps the custom
        // equaliser only for a headset. The mouse default has no such arrays, so for a mouse they
        // read as empty or absent.
        EXPECT_EQ(reset["profilename"].asString(), "profile1");
        EXPECT_EQ(reset["Device"][0]["LightInfo"]["SelectItem"].asInt(), k == kind::kMouse ? 2 : 0);
        EXPECT_EQ(reset["Device"][0]["CustomEQNameInfo"][0]["Name"].asString(),
                  k == kind::kHeadset ? "Mine" : "");
        EXPECT_EQ(reset["Device"][0].isMember("CustomEQHzValueInfo"), k == kind::kHeadset);
    }
}

TEST_F(ProfileListTest, ResetOfAHeadsetProfileWithoutPresetsKeepsTheDefaultPresets) {
    ProfileList list = Make(kind::kHeadset, "HD.Json");
    ASSERT_TRUE(list.InitProfiles());
    const auto path = list.GetProfilePathAt(0);
    Json::Value edited = ReadJsonFile(path);
    // Both arrays are removed before the reset, so there is nothing to keep and the default's
    // empty arrays come back.
    edited["Device"][0].removeMember("CustomEQNameInfo");
    edited["Device"][0].removeMember("CustomEQHzValueInfo");
    test::WriteJson(path, edited);
    ASSERT_TRUE(list.ResetProfile(0));
    const Json::Value reset = ReadJsonFile(path);
    EXPECT_TRUE(reset["Device"][0]["CustomEQNameInfo"].isArray());
    EXPECT_TRUE(reset["Device"][0]["CustomEQHzValueInfo"].isArray());
}

TEST_F(ProfileListTest, ImportNamesAfterTheFileAndRefusesOtherKinds) {
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    // Export copies the profile file unchanged.
    ASSERT_TRUE(list.ExportProfile(0, dir / "Game.json"));
    EXPECT_EQ(ReadJsonFile(dir / "Game.json"), ReadJsonFile(list.GetProfilePathAt(0)));

    // The imported profile is named after the file's stem, Game, and added at index 1. The
    // expectations below give the names that further imports of the same file get.
    ImportResult r = list.ImportProfile(dir / "Game.json");
    EXPECT_EQ(r.status, ImportStatus::kImported);
    EXPECT_EQ(r.name, "Game");
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(list.ImportProfile(dir / "Game.json").name, "Game(1)");
    EXPECT_EQ(list.ImportProfile(dir / "Game.json").name, "Game(1)(2)");
    const Json::Value imported = ReadJsonFile(list.GetProfilePathAt(1));
    EXPECT_EQ(imported["profilename"].asString(), "Game");
    // The import gets a new identifier written into its file, while the Device content is copied
    // as it was.
    EXPECT_EQ(imported["profileUUID"].asString(), list.Entries()[1].uuid);
    EXPECT_EQ(imported["Device"], test::Parse(kDefaultMouse)["Device"]);

    struct Case {
        const char* name;
        const char* text;
        ImportStatus status;
    };
    // Text that is not JSON or not an object is unreadable, and one lacking a name or a device is
    // not a profile. Headset content, keyboard-like content with CustomLightMode, and mouse-shaped
    // content with an empty KeyList are each the wrong kind.
    const Case refused[] = {
        {"broken.json", "{", ImportStatus::kUnreadable},
        {"array.json", "[1]", ImportStatus::kUnreadable},
        {"noname.json", R"({"Device": [{"DPIStages": {}}]})", ImportStatus::kNotAProfile},
        {"nodevice.json", R"({"profilename": "x", "profileUUID": "y"})",
         ImportStatus::kNotAProfile},
        {"headset.json", kDefaultHeadset, ImportStatus::kWrongKind},
        {"keyboard.json", R"({"profilename": "", "profileUUID": "", "Device": [{"KeyList": [],
            "CustomLightMode": {}}]})",
         ImportStatus::kWrongKind},
        {"fewkeys.json", R"({"profilename": "", "profileUUID": "", "Device": [{"KeyList": [],
            "DPIStages": {}}]})",
         ImportStatus::kWrongKind},
    };
    // The list file's text is captured before the refused imports, to show that none of them
    // touched it.
    const auto before = test::ReadText(list.ListPath());
    for (const auto& c : refused) {
        test::WriteText(dir / c.name, c.text);
        const ImportResult result = list.ImportProfile(dir / c.name);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.index, -1) << c.name;
    }
    EXPECT_EQ(list.ImportProfile(dir / "absent.json").status, ImportStatus::kUnreadable);
    EXPECT_EQ(test::ReadText(list.ListPath()), before) << "a refused import changes nothing";
}

TEST_F(ProfileListTest, HostileListFileDoesNotEscapeTheFolder) {
    // One identifier climbs two folders up, and the selection points far past the two entries.
    test::WriteText(user / "ProfileList.ini", R"({"profilelist": [
        {"profilename": "x", "profileUUID": "../../outside"},
        {"profilename": "y", "profileUUID": "fine"}], "profileselect": 99})");
    test::WriteText(dir / "outside.Json", "keep");
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    EXPECT_EQ(list.GetCurrentUuid(), "") << "selection clamps to 0, whose identifier is unusable";
    // The unusable identifier gives no path. So reset refuses, delete drops only the entry and
    // returns the selection 0, and outside.Json is never touched.
    EXPECT_TRUE(list.GetProfilePathAt(0).empty());
    EXPECT_FALSE(list.ResetProfile(0));
    EXPECT_EQ(list.DeleteProfile(0), 0);
    EXPECT_EQ(test::ReadText(dir / "outside.Json"), "keep");
}

// Entries whose file is missing (a crash between list and file) are worked on with the content
// loading them would give, never on a stub without a device section.
TEST_F(ProfileListTest, RenameCopyAndExportOfAProfileWithoutItsFile) {
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    ASSERT_EQ(list.AddProfile(), 1);
    const Json::Value device = test::Parse(kDefaultMouse)["Device"];
    // The entry stays in the list with no file behind it.
    std::filesystem::remove(list.GetProfilePathAt(1));
    EXPECT_EQ(list.RenameProfile(1, "Renamed"), RenameResult::kRenamed);
    // Rename writes a full profile from the default content, not just a name.
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(1))["Device"], device);
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(1))["profilename"], "Renamed");

    std::filesystem::remove(list.GetProfilePathAt(1));
    // The copy of an entry with no file is built the same way and named after the renamed source.
    ASSERT_EQ(list.CopyProfile(1), 2);
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(2))["Device"], device);
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(2))["profilename"], "Renamed copy");

    std::filesystem::remove(list.GetProfilePathAt(2));
    // Exporting an entry with no file also writes the default's device content.
    ASSERT_TRUE(list.ExportProfile(2, dir / "out.json"));
    EXPECT_EQ(ReadJsonFile(dir / "out.json")["Device"], device);
}

// A damaged list hides no profile: it is kept aside and the list is rebuilt from the profile
// files, in the order their time-stamp identifiers give, and the user is told once.
TEST_F(ProfileListTest, DamagedListIsRebuiltFromTheProfileFilesInTheirOrder) {
    // Writes a profile file named by its identifier, with the given name inside it.
    auto profile = [&](const std::string& uuid, const std::string& name) {
        Json::Value doc = test::Parse(kDefaultMouse);
        doc["profilename"] = name;
        doc["profileUUID"] = uuid;
        test::WriteJson(user / (uuid + ".Json"), doc);
    };
    // Three time-stamp identifiers and one hand-made one. The 2023 identifier sorts before the two
    // from 2024, millisecond 042 comes before 100, and the identifier that is not a time stamp
    // goes last.
    profile("2024_03_09_14_05_07_042", "second");
    profile("2023_12_31_23_59_59_999", "first");
    profile("hand-made", "last");
    profile("2024_03_09_14_05_07_100", "second");  // same name: made unique
    // The truncated list text forces the rebuild, and earlier notices are drained so only this
    // run's notices are counted.
    test::WriteText(user / "ProfileList.ini", R"({"profilelist": [{"profilename": "x",)");
    (void)TakeDataNotices();
    ProfileList list = Make();
    ASSERT_TRUE(list.InitProfiles());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"first", "second", "second(1)", "last"}));
    EXPECT_EQ(list.Entries()[0].uuid, "2023_12_31_23_59_59_999");
    // The renamed duplicate is written back into its file, not only into the list.
    EXPECT_EQ(ReadJsonFile(list.GetProfilePathAt(2))["profilename"], "second(1)");
    const auto notices = TakeDataNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DataNotice::Kind::kListRebuilt);
    EXPECT_EQ(notices[0].profiles, 4);
    // kept_as points at the set-aside copy of the damaged list, whose bytes are unchanged.
    EXPECT_EQ(test::ReadText(notices[0].kept_as), R"({"profilelist": [{"profilename": "x",)");
    EXPECT_NE(DescribeDataNotice(notices[0]).find("rebuilt from 4 profiles"), std::string::npos);
    // The second init reads the rebuilt list and raises no further notice.
    ASSERT_TRUE(list.InitProfiles());
    EXPECT_TRUE(TakeDataNotices().empty()) << "told once";
}

// The window's profile bar and its device thread each have a list object on the same folder:
// the folder lock keeps every change of both, as it does for two programs.
TEST_F(ProfileListTest, TwoListObjectsInTwoThreadsLoseNothing) {
    // profile1 is created first so both threads start from one existing profile.
    ASSERT_TRUE(Make().InitProfiles());
    auto work = [&](bool copy) {
        ProfileList list = Make();
        for (int i = 0; i < 10; ++i) {
            EXPECT_GE(copy ? list.CopyProfile(0) : list.AddProfile(), 0);
        }
    };
    std::thread adder(work, false);
    std::thread copier(work, true);
    adder.join();
    copier.join();
    // 1 initial profile plus 10 adds plus 10 copies gives 21, so any lost update would show fewer
    // entries. Files starting with 20, as the time-stamp identifiers do, must match the entries
    // one for one.
    EXPECT_EQ(Make().GetProfileCount(), 21);
    EXPECT_EQ(test::FilesStartingWith(user, "20").size(), 21u) << "one file per profile";
}

TEST(FolderLock, ReentrantInAThreadExclusiveAcrossProcesses) {
    TempDir dir;
    {
        FolderLock outer(dir.path());
        ASSERT_TRUE(outer.Held());
        // The same thread takes the lock a second time without waiting on itself.
        FolderLock inner(dir.path());
        EXPECT_TRUE(inner.Held()) << "the holder may take it again";
    }
    // The pipe tells the parent when the child holds the lock, so the parent's attempts below
    // cannot run before the child has it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FolderLock held(dir.path());
        const char c = held.Held() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::usleep(300'000);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The child holds the lock for 300 ms, so a 50 ms try fails, and a 5 s try succeeds once the
    // child exits and the lock is released.
    EXPECT_FALSE(FolderLock(dir.path(), std::chrono::milliseconds(50)).Held());
    EXPECT_TRUE(FolderLock(dir.path(), std::chrono::seconds(5)).Held()) << "free once it exits";
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace zepho7::storage
