// The power panel and the profile bar on Qt's offscreen platform, with the program's skin, its
// English texts and the shipped default mouse profile; profile files go to a temporary folder.
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "panels/power_panel.h"
#include "panels/profile_actions.h"
#include "panels/profile_bar.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "storage/notices.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using panels::CDeviceProfileUI;
using panels::CMpDevicePowerUI;
using panels::ProfileBarAction;
namespace fs = std::filesystem;

// The shipped default that first, new and reset profiles are compared against in these tests.
const fs::path kDefaultMouse = fs::path(ZEPHO7_SOURCE_DIR) / "DefaultData" / "mouse.Json";

// Keeps every notification instead of acting on it, so tests can count what the panels sent.
class TestWindow : public ui::Window {
  public:
    using ui::Window::Window;
    std::vector<ui::Notification> seen;
    // A notification counts only when both its type and its sender name match exactly.
    int Count(const QString& type, const QString& sender) const {
        int n = 0;
        for (const auto& s : seen)
            n += s.type == type && s.sender_name == sender ? 1 : 0;
        return n;
    }

  protected:
    void Notify(const ui::Notification& n) override { seen.push_back(n); }
};

// A program window with the real skin and English texts.
class PanelTest : public ::testing::Test {
  protected:
    // Each run replaces window_, which destroys the previous window and every panel built under
    // it.
    void SetUp() override {
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<TestWindow>(skin_, factory_);
        window_->SetLanguage(&language_);
        root_ =
            ui::Builder(*window_).BuildFromText("<VerticalLayout name=\"root\"/>", window_.get());
        ASSERT_NE(root_, nullptr);
    }

    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<TestWindow> window_;
    QWidget* root_ = nullptr;
};

// ---- Power panel ----

QString BkImage(const QWidget* control) {
    // Only Label controls have a decor; any other widget, or null, gives an empty string, which
    // the phone table reads as never touched. decor() is called through a non-const pointer.
    const auto* label = dynamic_cast<const ui::Label*>(control);
    return label ? const_cast<ui::Label*>(label)->decor().bk_image : QString();
}

class PowerPanelTest : public PanelTest {
  protected:
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a pointer; callers assert on the result.
    CMpDevicePowerUI* Panel(int kind) {
        auto* panel = CMpDevicePowerUI::Build(*window_, root_);
        EXPECT_NE(panel, nullptr);
        if (panel != nullptr)
            panel->SetKindAndSubType(kind, 0);
        return panel;
    }
    // Always passes all six bytes, so statuses here have full length.
    static void Show(CMpDevicePowerUI* panel, std::array<uint8_t, 6> bytes) {
        panel->ShowStatus(bytes.data(), bytes.size());
    }
    QWidget* Find(const char* name) const { return window_->FindControl(name); }
    // These search the whole window, so the test with two panels in one window uses findChild on
    // each panel instead.
    int Bar() const { return window_->Find<QProgressBar>("device_Power_progress")->value(); }
    bool BarShown() const { return !Find("device_Power_progress")->isHidden(); }
    QString Text() const { return window_->Find<QLabel>("device_power_value")->text(); }
};

TEST_F(PowerPanelTest, BuildsFromItsLayoutAndShowsTheBatteryAreaOnRequest) {
    CMpDevicePowerUI* panel = Panel(2);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(ui::ClassName(panel), "MpDevicePower");
    EXPECT_EQ(panel->Kind(), 2);
    // After Build the battery area starts hidden, and only ShowBatteryArea toggles it.
    EXPECT_TRUE(Find("device_power_Layout")->isHidden());
    panel->ShowBatteryArea(true);
    EXPECT_FALSE(Find("device_power_Layout")->isHidden());
    panel->ShowBatteryArea(false);
    EXPECT_TRUE(Find("device_power_Layout")->isHidden());
}

TEST_F(PowerPanelTest, StatusBytesSetLevelChargingImageAndWirelessMark) {
    // text is the level label, bar the progress value, and image the status label's background.
    struct Case {
        const char* what;
        std::array<uint8_t, 6> bytes;
        QString text;
        int bar;
        bool bar_shown;
        QString image;
        bool wireless_shown;
    };
    // Each case follows the one before it on the same mouse panel.
    const Case cases[] = {
        {"85 on battery", {85, 0, 0, 0, 0, 0}, "85%", 15, true, "power/powered.png", false},
        {"charging on the pad",
         {40, 1, 0, 1, 0, 0},
         "40%",
         60,
         false,
         "power/wuxian_powering.png",
         true},
        {"unknown state keeps image and bar",
         {50, 3, 0, 1, 0, 0},
         "50%",
         50,
         false,
         "power/wuxian_powering.png",
         true},
        {"charging by cable", {41, 1, 0, 0, 0, 0}, "41%", 59, true, "power/powering.png", false},
        {"full", {100, 2, 0, 0, 0, 0}, "100%", 0, true, "power/power.png", false},
        {"a level above 100 still moves the bar",
         {130, 0, 0, 0, 0, 0},
         "130%",
         0,
         true,
         "power/powered.png",
         false},
    };
    CMpDevicePowerUI* panel = Panel(2);
    ASSERT_NE(panel, nullptr);
    // In these rows the bar is 100 minus the level, never below 0: 85 gives 15, 40 gives 60, 41
    // gives 59, and 100 and 130 give 0. State 1 with byte 3 set takes the pad image and hides the
    // bar; state 3 keeps the image and bar visibility of the row before.
    for (const Case& c : cases) {
        Show(panel, c.bytes);
        EXPECT_EQ(Text(), c.text) << c.what;
        EXPECT_EQ(Bar(), c.bar) << c.what;
        EXPECT_EQ(BarShown(), c.bar_shown) << c.what;
        EXPECT_EQ(BkImage(Find("device_power_status")), c.image) << c.what;
        // On kind 2 the wireless mark shows exactly in the rows with byte 3 set.
        EXPECT_EQ(!Find("device_wuxian_logo")->isHidden(), c.wireless_shown) << c.what;
    }
}

TEST_F(PowerPanelTest, OnlyTheMousepadShowsThePhoneAndOnlyTheCableMouseTheWirelessMark) {
    struct Case {
        int kind;
        uint8_t phone;
        QString image;  // empty: never touched
        QString tooltip;
    };
    // Byte 5 picks the phone image and tooltip on kind 3, and 9, outside 0 to 3, falls back to the
    // no-device picture; kinds 2 and 6 leave both empty and keep the control hidden.
    const Case cases[] = {
        {3, 0, "power/Phone_type_no_device.png", "No phone on the pad"},
        {3, 1, "power/Phone_type_iphone.png", "iPhone on the pad"},
        {3, 2, "power/Phone_type_samsung.png", "Samsung phone on the pad"},
        {3, 3, "power/Phone_type_other.png", "Phone on the pad"},
        {3, 9, "power/Phone_type_no_device.png", "No phone on the pad"},
        {2, 1, {}, {}},
        {6, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SetUp();  // a fresh window per case
        CMpDevicePowerUI* panel = Panel(c.kind);
        ASSERT_NE(panel, nullptr);
        // Byte 3 is set in every row, so the wireless mark check below tells the kinds apart.
        Show(panel, {70, 0, 0, 1, 0, c.phone});
        QWidget* phone = Find("device_phone_type");
        EXPECT_EQ(BkImage(phone), c.image) << c.kind << "/" << int(c.phone);
        EXPECT_EQ(phone->toolTip(), c.tooltip) << c.kind << "/" << int(c.phone);
        EXPECT_EQ(!phone->isHidden(), c.kind == 3);
        // The link byte is set in every case; only the cable mouse (kind 2) shows it.
        EXPECT_EQ(!Find("device_wuxian_logo")->isHidden(), c.kind == 2) << c.kind;
    }
}

TEST_F(PowerPanelTest, ALayoutMissingOneDisplayControlShowsNothing) {
    // Built by hand with a written layout instead of Build, so ShowStatus leaves every control as
    // it was: text "old", bar 7 and shown, no status image, mark hidden.
    auto* panel = new CMpDevicePowerUI(root_);
    ui::Builder(*window_).BuildFromText(
        "<HorizontalLayout name=\"device_power_Layout\">"
        "<Label name=\"device_power_status\"/><Progress name=\"device_Power_progress\" "
        "max=\"100\" value=\"7\"/><Label name=\"device_power_value\" text=\"old\"/>"
        "<Label name=\"device_wuxian_logo\" visible=\"false\"/></HorizontalLayout>",
        panel);
    panel->SetKindAndSubType(2, 0);
    Show(panel, {85, 1, 0, 1, 0, 0});
    EXPECT_EQ(panel->findChild<QLabel*>("device_power_value")->text(), "old");
    EXPECT_EQ(panel->findChild<QProgressBar*>("device_Power_progress")->value(), 7);
    EXPECT_FALSE(panel->findChild<QWidget*>("device_Power_progress")->isHidden());
    EXPECT_TRUE(BkImage(panel->findChild<QWidget*>("device_power_status")).isEmpty());
    EXPECT_TRUE(panel->findChild<QWidget*>("device_wuxian_logo")->isHidden());
    // Short and missing replies read as zeros.
    auto* full = Panel(2);
    ASSERT_NE(full, nullptr);
    const uint8_t two[] = {33, 2};
    // The two bytes are read with the rest as zero: level 33 and state 2 give "33%" and the full
    // image.
    full->ShowStatus(two, 2);
    EXPECT_EQ(full->findChild<QLabel*>("device_power_value")->text(), "33%");
    EXPECT_EQ(BkImage(full->findChild<QWidget*>("device_power_status")), "power/power.png");
    // A null buffer with length 6 reads as all zeros, so the text becomes "0%".
    full->ShowStatus(nullptr, 6);
    EXPECT_EQ(full->findChild<QLabel*>("device_power_value")->text(), "0%");
}

// ---- Profile bar ----

Json::Value ReadJson(const fs::path& path) {
    // Profile files are compared as parsed JSON, not as text.
    return storage::ReadJsonFile(path);
}

class ProfileBarTest : public PanelTest {
  protected:
    // Answers left in the environment by an earlier test are cleared before the bar starts.
    void SetUp() override {
        PanelTest::SetUp();
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
        (void)storage::TakeDataNotices();  // a notice of an earlier test would ask for an answer
        ASSERT_TRUE(dir_.isValid());
        // SetUp runs again for table cases: every run gets a folder of its own.
        folder_ = Temp(("mouse" + std::to_string(++runs_)).c_str());
        // On the empty folder, InitProfiles creates the list file and profile1 from the default.
        bar_ = MakeBar(storage::kind::kMouse, folder_);
        ASSERT_NE(bar_, nullptr);
        ASSERT_TRUE(bar_->InitProfiles());
    }
    void TearDown() override {
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
    }

    // As a page layout makes it: a <DeviceProfile> tag through the builder callback.
    CDeviceProfileUI* MakeBar(int kind, const fs::path& folder) {
        // The callback makes the bar for the DeviceProfile tag and returns null for any other tag;
        // the height comes from the tag's attribute.
        QWidget* made = ui::Builder(*window_).BuildFromText(
            "<DeviceProfile height=\"48\"/>", root_, [](const QString& tag, QWidget* parent) {
                return tag == "DeviceProfile" ? new CDeviceProfileUI(parent) : nullptr;
            });
        // dynamic_cast gives null when the builder made something else, and then kind and folders
        // stay unset.
        auto* bar = dynamic_cast<CDeviceProfileUI*>(made);
        if (bar != nullptr) {
            bar->SetDeviceKind(kind);
            // Folders are set before InitProfiles, which each caller runs next.
            bar->SetFolders(folder, kDefaultMouse);
        }
        return bar;
    }

    ui::Combo* Combo() const { return bar_->ProfileCombo(); }
    // The combo's texts in display order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < Combo()->count(); ++i)
            names.push_back(Combo()->itemText(i).toStdString());
        return names;
    }
    // The names in the list file, which the combo box must always match.
    std::vector<std::string> FileNames() const {
        std::vector<std::string> names;
        const Json::Value list = ReadJson(folder_ / "ProfileList.ini");
        for (const auto& e : list["profilelist"])
            names.push_back(e["profilename"].asString());
        return names;
    }
    // The index stored under profileselect in the list file, which must match the combo's
    // selection.
    int FileSelection() const {
        return ReadJson(folder_ / "ProfileList.ini")["profileselect"].asInt();
    }
    void Add(int times) {
        for (int i = 0; i < times; ++i)
            ASSERT_GE(bar_->AddProfile(), 0);
    }
    // Routes a button name as the window would and returns what the bar did.
    ProfileBarAction Click(const char* name) {
        return panels::HandleProfileBarClick(*bar_, QString::fromLatin1(name), window_.get());
    }
    fs::path Temp(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }

    // dir_ lives for the whole test, so folders from earlier SetUp runs remain until the test
    // ends.
    QTemporaryDir dir_;
    int runs_ = 0;
    fs::path folder_;
    CDeviceProfileUI* bar_ = nullptr;
};

TEST_F(ProfileBarTest, FirstStartMakesProfile1FromTheDefaultAndSelectsIt) {
    EXPECT_EQ(Names(), std::vector<std::string>{"profile1"});
    EXPECT_EQ(FileNames(), Names());
    EXPECT_EQ(bar_->GetSelectedIndex(), 0);
    EXPECT_EQ(bar_->GetNameText(), "profile1");
    EXPECT_EQ(Combo()->itemData(0, Qt::ToolTipRole).toString(), "profile1");
    // The new profile gets a fresh UUID, and its file is named after it.
    const std::string uuid = bar_->GetCurrentUuid();
    ASSERT_FALSE(uuid.empty());
    EXPECT_EQ(bar_->GetProfileCount(), 1);
    EXPECT_EQ(bar_->GetProfilePathAt(0), folder_ / (uuid + ".Json"));
    // The profile file equals the default with only profilename and profileUUID replaced.
    Json::Value expected = ReadJson(kDefaultMouse);
    expected["profilename"] = "profile1";
    expected["profileUUID"] = uuid;
    EXPECT_EQ(ReadJson(bar_->GetProfilePathAt(0)), expected);
    // Entries are 30 pixels high, scaled with the window.
    const QModelIndex first = Combo()->model()->index(0, 0);
    // Item height is 30 at the starting DPI and scales with it: at 144 it becomes 30 × 1.5 = 45.
    EXPECT_EQ(Combo()->itemDelegate()->sizeHint(QStyleOptionViewItem(), first).height(), 30);
    window_->SetDPI(144);
    EXPECT_EQ(Combo()->itemDelegate()->sizeHint(QStyleOptionViewItem(), first).height(), 45);
    // A second start finds the same list.
    CDeviceProfileUI* again = MakeBar(storage::kind::kMouse, folder_);
    // A second bar on the same folder loads the existing list and keeps the same profile instead
    // of making another.
    ASSERT_TRUE(again->InitProfiles());
    EXPECT_EQ(again->GetCurrentUuid(), uuid);
    EXPECT_EQ(again->ProfileCombo()->count(), 1);
}

TEST_F(ProfileBarTest, AddTakesTheLowestFreeNumberAndKeepsTheProfileInUseSelected) {
    Add(2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile1", "profile2", "profile3"}));
    bar_->SelectProfile(1, false);
    ASSERT_EQ(bar_->RenameProfile("middle"), storage::RenameResult::kRenamed);
    // After the rename profile2 is free, so the new profile takes that name and is appended as
    // index 3.
    EXPECT_EQ(bar_->AddProfile(), 3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile1", "middle", "profile3", "profile2"}));
    EXPECT_EQ(FileNames(), Names());
    // The new profile is not loaded: the combo box and the list file keep the one in use.
    EXPECT_EQ(bar_->GetSelectedIndex(), 1);
    EXPECT_EQ(FileSelection(), 1);
    // The UUID in use matches the item data of row 1.
    EXPECT_EQ(bar_->GetCurrentUuid(), Combo()->itemData(1).toString().toStdString());
    EXPECT_TRUE(fs::exists(bar_->GetProfilePathAt(3)));
}

TEST_F(ProfileBarTest, FiftyProfilesStopAddButNotCopy) {
    // The 48 added to profile1 make 49, so the next add is the 50th at index 49; any add after
    // that returns -1, and the button click reports kNothing.
    Add(48);
    EXPECT_EQ(bar_->AddProfile(), 49);  // the 50th
    EXPECT_EQ(bar_->AddProfile(), -1);
    EXPECT_EQ(Click("device_add_btn"), ProfileBarAction::kNothing);
    EXPECT_EQ(Combo()->count(), 50);
    // Copy is not held to the 50 limit and takes the count to 51.
    EXPECT_EQ(Click("device_copy_btn"), ProfileBarAction::kCopied);
    EXPECT_EQ(Combo()->count(), 51);
    EXPECT_EQ(bar_->GetProfileCount(), 51);
}

TEST_F(ProfileBarTest, CopiesAreNamedAfterTheSourceAndCarryItsSettings) {
    // The source is changed on disk first, so the copies must read its file rather than the
    // default.
    Json::Value source = ReadJson(bar_->GetProfilePathAt(0));
    source["Device"][0]["ReportRate"] = 4;
    ASSERT_TRUE(storage::WriteJsonFile(source, bar_->GetProfilePathAt(0)));
    EXPECT_EQ(bar_->CopyProfile(), 1);
    // The second copy is again made from the selected profile1; "profile1 copy" is taken, so
    // another " copy" is appended.
    EXPECT_EQ(bar_->CopyProfile(), 2);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"profile1", "profile1 copy", "profile1 copy copy"}));
    EXPECT_EQ(FileNames(), Names());
    EXPECT_EQ(bar_->GetSelectedIndex(), 0);
    const Json::Value copy = ReadJson(bar_->GetProfilePathAt(2));
    EXPECT_EQ(copy["Device"][0]["ReportRate"], 4);
    EXPECT_EQ(copy["profilename"], "profile1 copy copy");
    EXPECT_NE(copy["profileUUID"], source["profileUUID"]);
}

TEST_F(ProfileBarTest, DeleteSelectsTheEntryBeforeAndTellsTheWindow) {
    // selected is the row deleted, expected the row selected after it, and left the names that
    // remain.
    struct Case {
        int selected;
        int expected;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {0, 0, {"profile2", "profile3"}},
        {2, 1, {"profile1", "profile2"}},
        {1, 0, {"profile1", "profile3"}},
    };
    // Deleting row 2 selects row 1, the entry before it, and deleting row 1 selects row 0;
    // deleting row 0, which has none before it, selects the new row 0.
    for (const Case& c : cases) {
        // Each case starts from a fresh window and folder holding three profiles.
        SetUp();
        Add(2);
        bar_->SelectProfile(c.selected, false);
        const fs::path gone = bar_->GetProfilePathAt(c.selected);
        // Cleared so only the notification from this delete is counted.
        window_->seen.clear();
        EXPECT_EQ(Click("device_sub_btn"), ProfileBarAction::kDeleted);
        EXPECT_EQ(Names(), c.left) << c.selected;
        EXPECT_EQ(FileNames(), c.left);
        EXPECT_EQ(bar_->GetSelectedIndex(), c.expected);
        EXPECT_EQ(FileSelection(), c.expected);
        EXPECT_EQ(bar_->GetNameText().toStdString(), c.left[c.expected]);
        EXPECT_FALSE(fs::exists(gone));
        // The device must leave the deleted profile: the window hears a profile selection.
        ASSERT_EQ(window_->Count("itemselect", "device_profile_combo"), 1);
        EXPECT_EQ(window_->seen.back().wparam, c.expected);
        // The selected row's path is the file named by the current UUID, so the bar has moved to
        // the newly selected profile.
        EXPECT_EQ(bar_->GetProfilePathAt(c.expected), folder_ / (bar_->GetCurrentUuid() + ".Json"));
    }
    SetUp();
    EXPECT_EQ(bar_->DeleteProfile(), -1);  // the last profile stays
    EXPECT_EQ(Names(), std::vector<std::string>{"profile1"});
}

TEST_F(ProfileBarTest, RenameChecksBlankAndTakenNames) {
    Add(1);
    struct Case {
        QString name;
        storage::RenameResult result;
        ProfileBarAction action;
        std::vector<std::string> names;
    };
    // Taken names compare without case, so PROFILE2 is refused, while renaming profile1 to
    // Profile1 is allowed because its only match is itself; whitespace-only names are blank.
    const Case cases[] = {
        {"PROFILE2",
         storage::RenameResult::kNameInUse,
         ProfileBarAction::kNameInUse,
         {"profile1", "profile2"}},
        {" \t ",
         storage::RenameResult::kBlank,
         ProfileBarAction::kBlankName,
         {"profile1", "profile2"}},
        {"Profile1",
         storage::RenameResult::kRenamed,
         ProfileBarAction::kRenamed,
         {"Profile1", "profile2"}},
        {"Sniper",
         storage::RenameResult::kRenamed,
         ProfileBarAction::kRenamed,
         {"Sniper", "profile2"}},
    };
    // Any message box on the save button's path is answered at once instead of waiting.
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    for (const Case& c : cases) {
        // Straight, and through the save button with the name in the edit.
        EXPECT_EQ(bar_->RenameProfile(c.name), c.result) << c.name.toStdString();
        bar_->SetNameText(c.name);
        // Each name is applied twice; the second time the profile already carries it, and that
        // still reports kRenamed.
        EXPECT_EQ(Click("device_profile_edit_save_btn"), c.action) << c.name.toStdString();
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(FileNames(), c.names);
    }
    EXPECT_EQ(Combo()->itemData(0, Qt::ToolTipRole).toString(), "Sniper");
    EXPECT_EQ(bar_->GetNameText(), "Sniper");
    // The new name reaches the combo's tooltip, the edit and the profile file.
    EXPECT_EQ(ReadJson(bar_->GetProfilePathAt(0))["profilename"], "Sniper");
    // An empty edit makes the save button do nothing, unlike whitespace, which counts as blank.
    bar_->SetNameText("");
    EXPECT_EQ(Click("device_profile_edit_save_btn"), ProfileBarAction::kNothing);
}

TEST_F(ProfileBarTest, ImportNamesAfterTheFileAndRefusesOtherFiles) {
    // The exported file's stem gives the imported name.
    const fs::path game = Temp("Game.json");
    ASSERT_TRUE(bar_->ExportProfile(game));
    EXPECT_EQ(ReadJson(game), ReadJson(bar_->GetProfilePathAt(0)));
    qputenv("ZEPHO7_TEST_FILE_DIALOG", game.c_str());
    // Three imports of the same file give "Game", "Game(1)" and "Game(1)(2)", each appended while
    // the selection stays on row 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Click("device_import_btn"), ProfileBarAction::kImported);
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile1", "Game", "Game(1)", "Game(1)(2)"}));
    EXPECT_EQ(FileNames(), Names());
    EXPECT_EQ(bar_->GetSelectedIndex(), 0);
    EXPECT_EQ(ReadJson(bar_->GetProfilePathAt(2))["profilename"], "Game(1)");

    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    const fs::path keyboard = fs::path(ZEPHO7_SOURCE_DIR) / "DefaultData" / "keyboard.Json";
    const fs::path not_json = Temp("notes.json");
    ASSERT_TRUE(storage::WriteFileAtomic(not_json, "not a profile"));
    Json::Value nameless = ReadJson(game);
    nameless.removeMember("profileUUID");
    const fs::path no_uuid = Temp("nameless.json");
    ASSERT_TRUE(storage::WriteJsonFile(nameless, no_uuid));
    // Refused in turn: another device's default, a file that is not JSON, a profile without
    // profileUUID, and a path that does not exist; none is added, so the count stays 4.
    for (const fs::path& refused : {keyboard, not_json, no_uuid, Temp("missing.json")}) {
        qputenv("ZEPHO7_TEST_FILE_DIALOG", refused.c_str());
        EXPECT_EQ(Click("device_import_btn"), ProfileBarAction::kImportRefused) << refused;
    }
    qputenv("ZEPHO7_TEST_FILE_DIALOG", "");  // cancelled
    EXPECT_EQ(Click("device_import_btn"), ProfileBarAction::kNothing);
    EXPECT_EQ(Combo()->count(), 4);
    EXPECT_EQ(bar_->GetProfileCount(), 4);
}

TEST_F(ProfileBarTest, ExportWritesTheSelectedProfileWhole) {
    Add(1);
    bar_->SelectProfile(1, false);
    // The folder does not exist yet, so the first export must report a failure.
    const fs::path out = Temp("out/profile2.json");
    qputenv("ZEPHO7_TEST_FILE_DIALOG", out.c_str());
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    // The folder does not exist: the user is told, nothing is written.
    EXPECT_EQ(Click("device_export_btn"), ProfileBarAction::kExportFailed);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out.parent_path().string())));
    EXPECT_EQ(Click("device_export_btn"), ProfileBarAction::kExported);
    const Json::Value exported = ReadJson(out);
    // The exported file equals the selected profile's file, not profile1's.
    EXPECT_EQ(exported, ReadJson(bar_->GetProfilePathAt(1)));
    EXPECT_EQ(exported["profilename"], "profile2");
    // An empty dialog path counts as cancelled.
    qputenv("ZEPHO7_TEST_FILE_DIALOG", "");
    EXPECT_EQ(Click("device_export_btn"), ProfileBarAction::kNothing);
}

TEST_F(ProfileBarTest, ResetAsksFirstAndTakesTheDefaultBack) {
    // The report rate is changed on disk so that a reset can be seen.
    const fs::path file = bar_->GetProfilePathAt(0);
    Json::Value changed = ReadJson(file);
    changed["Device"][0]["ReportRate"] = 7;
    ASSERT_TRUE(storage::WriteJsonFile(changed, file));
    qputenv("ZEPHO7_AUTO_ANSWER", "cancel");
    // Cancelled, the file keeps the change.
    EXPECT_EQ(Click("device_reset_btn"), ProfileBarAction::kNothing);
    EXPECT_EQ(ReadJson(file), changed);
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    EXPECT_EQ(Click("device_reset_btn"), ProfileBarAction::kReset);
    // Confirmed, the file equals the default with the profile's own name and UUID kept.
    Json::Value expected = ReadJson(kDefaultMouse);
    expected["profilename"] = "profile1";
    expected["profileUUID"] = bar_->GetCurrentUuid();
    EXPECT_EQ(ReadJson(file), expected);
    EXPECT_EQ(Names(), std::vector<std::string>{"profile1"});
}

TEST_F(ProfileBarTest, TheSpreadButtonFoldsTheMenuAndOnlyBarButtonsAreTaken) {
    EXPECT_FALSE(bar_->IsMenuShown());
    EXPECT_EQ(Click("profile_fun_spread_btn"), ProfileBarAction::kMenuToggled);
    EXPECT_TRUE(bar_->IsMenuShown());
    EXPECT_EQ(Click("profile_fun_spread_btn"), ProfileBarAction::kMenuToggled);
    EXPECT_FALSE(bar_->IsMenuShown());
    // The device_ names match without case, while profile_fun_spread_btn matches only in its exact
    // spelling; the other window buttons listed are not taken.
    const std::pair<const char*, bool> names[] = {
        {"device_add_btn", true},         {"DEVICE_Add_Btn", true},
        {"device_reset_btn", true},       {"device_profile_edit_save_btn", true},
        {"profile_fun_spread_btn", true}, {"Profile_fun_spread_btn", false},
        {"default_btn", false},           {"closebtn", false},
    };
    for (const auto& [name, taken] : names)
        EXPECT_EQ(panels::IsProfileBarButton(name), taken) << name;
    // A name the bar does not take returns kNotHandled and leaves the menu as it was.
    EXPECT_EQ(Click("Profile_fun_spread_btn"), ProfileBarAction::kNotHandled);
    EXPECT_FALSE(bar_->IsMenuShown());
}

// Another program (zepho7ctl) changes the list: the bar follows without being asked. When the
// profile in use is deleted there, the bar selects another and tells the window, so the device
// leaves the deleted profile.
TEST_F(ProfileBarTest, FollowsAListChangedByAnotherProgram) {
    Add(1);
    // A second list on the same folder writes the files the way another program would, without the
    // bar being told.
    storage::ProfileList other(storage::kind::kMouse, folder_, kDefaultMouse);
    ASSERT_EQ(other.AddProfile(), 2);
    ASSERT_EQ(other.RenameProfile(1, "Elsewhere"), storage::RenameResult::kRenamed);
    const std::vector<std::string> changed = {"profile1", "Elsewhere", "profile3"};
    // qWaitFor runs the event loop for up to 5 seconds until the bar has reloaded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Names() == changed; }, 5000));
    EXPECT_EQ(Names(), changed);
    EXPECT_EQ(bar_->GetSelectedIndex(), 0);
    EXPECT_EQ(window_->Count("itemselect", "device_profile_combo"), 0) << "the one in use stays";

    // The profile in use is deleted from outside, so the bar must pick another and notify the
    // window once.
    bar_->SelectProfile(1, false);
    window_->seen.clear();
    ASSERT_EQ(other.DeleteProfile(1), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_->Count("itemselect", "device_profile_combo") == 1; }, 5000));
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile1", "profile3"}));
    EXPECT_EQ(window_->Count("itemselect", "device_profile_combo"), 1);
    EXPECT_EQ(bar_->GetSelectedIndex(), 0);
    EXPECT_EQ(bar_->GetNameText(), "profile1");
}

// A list damaged behind the window's back is rebuilt from the profile files and the user reads
// so in a message box.
TEST_F(ProfileBarTest, TellsTheUserWhenTheListWasRebuilt) {
    // Three profiles exist on disk before the list file is overwritten with truncated JSON.
    Add(2);
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    trace::Capture capture;
    ASSERT_TRUE(storage::WriteFileAtomic(folder_ / "ProfileList.ini", "{\"profilelist\": [{"));
    // The message box is seen through the trace capture; its text gives the profile count and the
    // path of the kept damaged file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.Contains("msgwnd:"); }, 5000));
    EXPECT_TRUE(
        capture.Contains("The profile list was damaged and has been rebuilt from 3 "
                         "profiles; the damaged file is kept as " +
                         (folder_ / "ProfileList.ini.broken-").string()));
    // The rebuilt list holds the three names in number order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile1", "profile2", "profile3"}));
}

TEST_F(ProfileBarTest, TabsFollowTheDeviceKindAndSelectWithoutEvents) {
    struct Case {
        int kind;
        std::set<std::string> shown;
    };
    // Each kind shows only the tabs in its set, and every other tab is hidden.
    const Case cases[] = {
        {1, {"deng_Op_tab", "key_Op_tab", "macro_Op_tab", "system_Op_tab"}},
        {2, {"deng_Op_tab", "key_Op_tab", "macro_Op_tab", "system_Op_tab", "cursor_Op_tab"}},
        {3, {"deng_Op_tab"}},
        {7, {"deng_Op_tab", "6533_voice_Op_tab", "magic_Op_tab"}},
    };
    for (const Case& c : cases) {
        // Each kind gets its own folder so the lists do not mix.
        CDeviceProfileUI* bar = MakeBar(c.kind, Temp(("kind" + std::to_string(c.kind)).c_str()));
        ASSERT_TRUE(bar->InitProfiles());
        std::set<std::string> shown;
        for (int i = 0; i < CDeviceProfileUI::kTabCount; ++i) {
            if (!bar->Tab(i)->isHidden())
                shown.insert(CDeviceProfileUI::kTabNames[i]);
        }
        EXPECT_EQ(shown, c.shown) << c.kind;
    }
    // Collects the indices of a bar's checked tabs.
    const auto checked = [](CDeviceProfileUI* bar) {
        std::vector<int> on;
        for (int i = 0; i < CDeviceProfileUI::kTabCount; ++i) {
            if (static_cast<QPushButton*>(bar->Tab(i))->isChecked())
                on.push_back(i);
        }
        return on;
    };
    window_->seen.clear();
    // Selecting from code checks exactly one tab and sends no notification.
    bar_->SelectTab(1);
    EXPECT_EQ(checked(bar_), std::vector<int>{1});
    bar_->SelectTab(3);
    EXPECT_EQ(checked(bar_), std::vector<int>{3});
    EXPECT_TRUE(window_->seen.empty());  // no "selectchanged"
    // Each bar has its own group: another page's tabs are not unselected.
    CDeviceProfileUI* other = MakeBar(1, Temp("keyboard"));
    other->SelectTab(0);
    EXPECT_EQ(checked(bar_), std::vector<int>{3});
    static_cast<QPushButton*>(other->Tab(2))->click();  // a user's click does raise it
    EXPECT_EQ(checked(other), std::vector<int>{2});
    EXPECT_EQ(checked(bar_), std::vector<int>{3});
    // Only the user's click produced a selectchanged, and it came from the clicked tab.
    EXPECT_EQ(window_->Count("selectchanged", "macro_Op_tab"), 1);
    // Index 8 leaves no tab of this bar checked.
    bar_->SelectTab(8);
    EXPECT_TRUE(checked(bar_).empty());
}

TEST_F(ProfileBarTest, EveryActionDoesNothingWithoutTheComboBox) {
    auto* bare = new CDeviceProfileUI(nullptr);  // outside a window: no layout
    // The unique_ptr owns the parentless bar, so it is deleted at the end of the test.
    std::unique_ptr<QWidget> owner(bare);
    bare->SetDeviceKind(2);
    bare->SetFolders(Temp("bare"), kDefaultMouse);
    // Loading the layout fails outside a window, yet profile storage still works; each action that
    // needs the combo returns -1, false or kNoProfile, and the count stays 1.
    EXPECT_FALSE(bare->LoadLayout());
    EXPECT_TRUE(bare->InitProfiles());  // the list file is still made
    EXPECT_EQ(bare->GetProfileCount(), 1);
    EXPECT_EQ(bare->AddProfile(), -1);
    EXPECT_EQ(bare->CopyProfile(), -1);
    EXPECT_EQ(bare->DeleteProfile(), -1);
    EXPECT_EQ(bare->RenameProfile("x"), storage::RenameResult::kNoProfile);
    EXPECT_FALSE(bare->ExportProfile(Temp("x.json")));
    EXPECT_EQ(bare->GetSelectedIndex(), -1);
    EXPECT_EQ(bare->GetProfileCount(), 1);
}

// Not a check: pictures of the bar and the power panel in the main window's layout, and of a
// message box, saved in the build folder's "shots" for a look.
TEST_F(ProfileBarTest, SavesScreenshotsForReview) {
    const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(shots));
    // For both scales the main layout is created, a profile page is appended to device_switch and
    // selected, and a power panel goes into device_power_switch.
    for (const int dpi : {96, 144}) {
        TestWindow main(skin_, factory_);
        main.SetLanguage(&language_);
        ASSERT_TRUE(main.Create("XML_MAIN"));
        auto* pages = main.Find<ui::TabLayout>("device_switch");
        ASSERT_NE(pages, nullptr);
        ui::Builder(main).BuildFromText(
            "<VerticalLayout name=\"page\" inset=\"18,10,18,0\"><DeviceProfile height=\"48\"/>"
            "<Control/></VerticalLayout>",
            pages, [](const QString& tag, QWidget* parent) -> QWidget* {
                return tag == "DeviceProfile" ? new CDeviceProfileUI(parent) : nullptr;
            });
        // The appended page is the last one, so its index is count - 1.
        pages->SelectItem(pages->count() - 1);
        auto* bar = main.FindControl("page")->findChild<CDeviceProfileUI*>();
        ASSERT_NE(bar, nullptr);
        bar->SetDeviceKind(storage::kind::kMouse);
        bar->SetFolders(Temp(("shot" + std::to_string(dpi)).c_str()), kDefaultMouse);
        ASSERT_TRUE(bar->InitProfiles());
        ASSERT_GE(bar->AddProfile(), 0);
        bar->ShowMenu(true);
        bar->SelectTab(1);
        auto* power_switch = main.Find<ui::TabLayout>("device_power_switch");
        CMpDevicePowerUI* power = CMpDevicePowerUI::Build(main, power_switch);
        ASSERT_NE(power, nullptr);
        power_switch->SelectItem(power_switch->count() - 1);
        power->SetKindAndSubType(2, 0);
        power->ShowBatteryArea(true);
        const std::array<uint8_t, 6> status = {85, 0, 0, 1, 0, 0};
        power->ShowStatus(status.data(), status.size());
        // The DPI is set once all content is in place; the window is then shown and events
        // processed so the grab shows the final layout.
        main.SetDPI(dpi);
        main.show();
        QApplication::processEvents();
        EXPECT_TRUE(main.grab().save(shots + QStringLiteral("/panels-%1.png").arg(dpi)));
    }
    // The power display in each charging state, and the mousepad's phones.
    TestWindow states(skin_, factory_);
    states.SetLanguage(&language_);
    states.setStyleSheet(skin_.StyleSheet(1.0));  // as Create does
    QWidget* column = ui::Builder(states).BuildFromText(
        "<VerticalLayout bkcolor=\"#FF111318\" inset=\"18,0,18,0\"/>", &states);
    // Rows cover kind 2 on battery, on the pad and charging by cable, then kind 3 charging and
    // full with phone byte 1, 2, 3 and 0.
    const std::pair<int, std::array<uint8_t, 6>> rows[] = {
        {2, {85, 0, 0, 0, 0, 0}},  {2, {15, 0, 0, 1, 0, 0}},  {2, {60, 1, 0, 0, 0, 0}},
        {3, {60, 1, 0, 1, 0, 0}},  {3, {100, 2, 0, 0, 0, 1}}, {3, {100, 2, 0, 0, 0, 2}},
        {3, {100, 2, 0, 0, 0, 3}}, {3, {100, 2, 0, 0, 0, 0}}};
    for (const auto& [kind, bytes] : rows) {
        CMpDevicePowerUI* row = CMpDevicePowerUI::Build(states, column);
        ASSERT_NE(row, nullptr);
        row->setFixedHeight(40);
        row->SetKindAndSubType(kind, 0);
        row->ShowBatteryArea(true);
        row->ShowStatus(bytes.data(), bytes.size());
    }
    // 40 pixels per row, matching the fixed row height.
    states.resize(260, 40 * static_cast<int>(std::size(rows)));
    states.show();
    QApplication::processEvents();
    EXPECT_TRUE(states.grab().save(shots + QStringLiteral("/power-states.png")));

    appearance::CMsgWnd box(skin_, factory_, &language_, nullptr);
    // The box shows text id message_text_22 with confirm and cancel buttons at 96 DPI.
    ASSERT_TRUE(box.Prepare({}, "message_text_22", appearance::MsgText::kTextId,
                            appearance::MsgButtons::kConfirmCancel, 96));
    box.show();
    QApplication::processEvents();
    EXPECT_TRUE(box.grab().save(shots + QStringLiteral("/msgwnd.png")));
}

}  // namespace
