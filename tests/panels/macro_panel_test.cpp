// The macro panel on Qt's offscreen platform with the program's skin and English texts: its
// notifications and menu commands are routed as the main window routes them, the macro files
// go to a temporary folder, and the input hook is a small stand-in of the test's own that
// plays the X server (its clock and whether the keyboard can be taken).
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "base/trace.h"
#include "panels/macro_panel.h"
#include "storage/json_file.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using panels::CMacroControlUI;
using panels::MacroAction;
namespace fs = std::filesystem;

// Records the mode it was asked to install and reports a clock the test moves; with available
// false it refuses by returning 0 and leaves installed_mode as it was.
class TestHook : public input::HookControl {
  public:
    int InstallHooks(int mode) override {
        if (!available)
            return 0;
        installed_mode = mode;
        return 1;
    }
    // Always succeeds and resets the mode to 0, which the tests read as no hook installed.
    int RemoveHooks() override {
        installed_mode = 0;
        return 1;
    }
    std::uint32_t CurrentTime() const override { return now; }

    bool available = true;
    int installed_mode = 0;
    // Starts at 5000, the time of the first key in the recording tests.
    std::uint32_t now = 5000;
};

// Routes notifications and menu commands to the panel's handlers and keeps each resulting action
// in order, so Last() reports the outcome of the latest click.
class RoutingWindow : public ui::Window {
  public:
    using ui::Window::Window;
    CMacroControlUI* panel = nullptr;
    std::vector<MacroAction> actions;

    // Menu commands are recorded even when the handler returns kNotHandled.
    void Menu(const char* command) {
        actions.push_back(
            panels::HandleMacroMenu(*panel, QString::fromLatin1(command), this).action);
    }

  protected:
    void Notify(const ui::Notification& n) override {
        // Notifications that arrive before SetUp assigns the panel are dropped.
        if (panel == nullptr)
            return;
        // Timer ticks go only to OnScrollTimer and never reach the notify handler.
        if (n.type == QLatin1String(ui::notify::kTimer)) {
            panel->OnScrollTimer();
            return;
        }
        const MacroAction action = panels::HandleMacroNotify(*panel, n, this).action;
        // Unhandled notifications are not pushed, so unrelated events such as focus changes do not
        // replace the last real action.
        if (action != MacroAction::kNotHandled)
            actions.push_back(action);
    }
};

class MacroPanelTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary macro folder, and automatic confirm is set before the panel
    // exists, so any question it asks while loading is answered without waiting.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        user_ = fs::path(folder_.path().toStdString()) / "mouse";
        fs::create_directories(user_);
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<RoutingWindow>(skin_, factory_);
        window_->SetLanguage(&language_);
        window_->resize(560, 420);
        root_ =
            ui::Builder(*window_).BuildFromText("<VerticalLayout name=\"root\"/>", window_.get());
        ASSERT_NE(root_, nullptr);
        qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
        panel_ = new CMacroControlUI(root_);
        // Laid out over the whole window, in the program's look.
        root_->layout()->addWidget(panel_);
        // The stylesheet at scale 1.0 and the background colour only give the screenshots the
        // program's look; no check depends on them.
        window_->setStyleSheet(skin_.StyleSheet(1.0));
        ui::SetAttribute(panel_, QStringLiteral("bkcolor"), QStringLiteral("#FF151820"));
        window_->panel = panel_;
        // The hook is set before any recording can start; the list is then loaded from the still
        // empty folder.
        panel_->SetHook(&hook_);
        panel_->LoadMacroList(user_);
    }
    // Environment variables outlive a single test, so both are cleared for the next one.
    void TearDown() override {
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
    }

    QWidget* Find(const char* name) const {
        return ui::Window::FindControl(panel_, QString::fromLatin1(name));
    }
    void Click(const char* name) {
        auto* button = qobject_cast<QAbstractButton*>(Find(name));
        ASSERT_NE(button, nullptr) << name;
        window_->SendNotify(button, QStringLiteral("click"));
    }
    // kNotHandled when nothing has been routed yet.
    MacroAction Last() const {
        return window_->actions.empty() ? MacroAction::kNotHandled : window_->actions.back();
    }
    // The hook clock is moved to the event time first, so CurrentTime and the event agree on the
    // time.
    void Key(std::uint16_t scan, bool down, std::uint32_t t) {
        hook_.now = t;
        panel_->OnKeyEvent(input::HookMessage::kKeyboardMacro,
                           {down ? input::kKeyDown : input::kKeyUp, scan, false, t});
    }
    // The saved file's events as "down/up type:button delay".
    std::vector<std::string> Saved(int index = 0) const {
        // A new library reads the file straight from disk, so the rows show what was saved rather
        // than what the panel holds.
        const storage::MacroLibrary library(user_);
        const Json::Value events = storage::ReadJsonFile(library.MacroFilePath(index))["Events"];
        std::vector<std::string> rows;
        for (const Json::Value& e : events) {
            rows.push_back(e["Action"].asString() + " " + std::to_string(e["Type"].asInt()) + ":" +
                           std::to_string(e["Button"].asInt()) + " " + e["Delay"].asString());
        }
        return rows;
    }
    void SaveShot(const char* name) {
        window_->show();
        root_->setGeometry(window_->rect());  // the root of a test window is not laid out by it
        // Lets layout and paint run before the grab.
        QCoreApplication::processEvents();
        const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
        QDir().mkpath(shots);
        EXPECT_TRUE(window_->grab().save(shots + u'/' + QString::fromLatin1(name)));
    }

    trace::Capture capture_;
    QTemporaryDir folder_;
    fs::path user_;
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<RoutingWindow> window_;
    QWidget* root_ = nullptr;
    CMacroControlUI* panel_ = nullptr;
    TestHook hook_;
};

TEST_F(MacroPanelTest, LibraryAddRenameImportExport) {
    EXPECT_FALSE(Find("macro_action_layout")->isEnabled()) << "nothing selected yet";
    Click("macro_btn_name_add");
    EXPECT_EQ(Last(), MacroAction::kAdded);
    Click("macro_btn_name_add");
    // Each new macro takes the next default name and becomes selected, which enables the action
    // area.
    EXPECT_EQ(panel_->MacroNames(), (std::vector<std::string>{"macro_1", "macro_2"}));
    EXPECT_EQ(panel_->GetSelectedMacroIndex(), 1);
    EXPECT_TRUE(Find("macro_action_layout")->isEnabled());

    auto* name = qobject_cast<QLineEdit*>(Find("macro_edit_macroname"));
    name->setText(QStringLiteral("MACRO_1"));  // taken, whatever the case
    Click("macro_btn_name_edit");
    // A refused name gives kNothing and leaves the library unchanged.
    EXPECT_EQ(Last(), MacroAction::kNothing);
    name->setText(QStringLiteral("   "));
    Click("macro_btn_name_edit");
    EXPECT_EQ(Last(), MacroAction::kNothing);
    name->setText(QStringLiteral("Reload"));
    Click("macro_btn_name_edit");
    EXPECT_EQ(Last(), MacroAction::kRenamed);
    // The rename reaches the library on disk, and the name edit is cleared afterwards.
    EXPECT_EQ(storage::MacroLibrary(user_).Names(),
              (std::vector<std::string>{"macro_1", "Reload"}));
    EXPECT_TRUE(name->text().isEmpty());

    // Export the selected macro and import it back as a third one, byte for byte.
    panel_->Events().InsertButton(1, true, true);
    // The inserted pair is saved first so the exported file carries it.
    ASSERT_TRUE(panel_->SaveMacro());
    const fs::path exported = user_.parent_path() / "out.mac";
    // The file dialog returns this path for both the export and the import that follows.
    qputenv("ZEPHO7_TEST_FILE_DIALOG", exported.c_str());
    Click("macro_btn_export");
    EXPECT_EQ(Last(), MacroAction::kExported);
    Click("macro_btn_import");
    EXPECT_EQ(Last(), MacroAction::kImported);
    // The import is appended as index 2 and selected; it holds the two saved events, and its file
    // rows match macro 1's exactly.
    EXPECT_EQ(panel_->GetSelectedMacroIndex(), 2);
    EXPECT_EQ(panel_->Events().Count(), 2);
    EXPECT_EQ(Saved(2), Saved(1));

    // After the window deleted macro 0 everywhere, the panel drops its row.
    panel_->RemoveMacroRow(0);
    // Only the panel's row goes; with macro 2 selected before, the selection is expected at 0
    // afterwards.
    EXPECT_EQ(panel_->MacroNames().size(), 2u);
    EXPECT_EQ(panel_->GetSelectedMacroIndex(), 0);
}

TEST_F(MacroPanelTest, RecordsWithTheServersTimeAndLocksThePanel) {
    Click("macro_btn_name_add");
    Click("macro_btn_starredio");
    ASSERT_EQ(Last(), MacroAction::kRecordingStarted);
    // Starting installs the record mode, swaps the start button for stop and blocks the name tab
    // and delay edit; isVisibleTo is used because the window is not shown yet.
    EXPECT_EQ(hook_.installed_mode, input::kHookRecord);
    EXPECT_FALSE(Find("macro_btn_starredio")->isVisibleTo(panel_));
    EXPECT_TRUE(Find("macro_btn_stopredio")->isVisibleTo(panel_));
    EXPECT_TRUE(Find("macro_name_tab")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(Find("macro_tab_macrodelay_edit")->isEnabled());

    // Each event's delay is the time to the next kept event: down at 5000 to up at 5120 gives 120
    // (the repeat at 5030 is dropped), up to the next down at 5300 gives 180, that down to its up
    // at 5380 gives 80 (the click at 5310 is not kept), and the last up gets 0.
    Key(0x1E, true, 5000);
    Key(0x1E, true, 5030);  // auto-repeat
    Key(0x1E, false, 5120);
    Key(0x30, true, 5300);
    // A left click on the stop button is not recorded.
    window_->show();
    QWidget* stop = Find("macro_btn_stopredio");
    // The point is passed in device pixels, the logical global centre times the pixel ratio, so
    // the panel can match it to the stop button and skip the click.
    const QPoint centre = stop->mapToGlobal(stop->rect().center()) * stop->devicePixelRatioF();
    panel_->OnMouseEvent(input::HookMessage::kMouseMacro,
                         {input::kLeftButtonDown, 0, centre.x(), centre.y(), 5310});
    Key(0x30, false, 5380);
    // Four rows, two per key; column 1 shows the key name, and a down row carries its style name
    // under UserRole + 1.
    EXPECT_EQ(panel_->ActionList()->rowCount(), 4);
    EXPECT_EQ(panel_->ActionList()->item(3, 1)->text(), "B");
    EXPECT_EQ(panel_->ActionList()->item(0, 0)->data(Qt::UserRole + 1).toString(),
              "macro_label_down_style");
    SaveShot("macro-panel-recording.png");

    Click("macro_btn_stopredio");
    EXPECT_EQ(Last(), MacroAction::kRecordingStopped);
    // Stopping removes the hook and frees the name tab before the saved file is checked.
    EXPECT_EQ(hook_.installed_mode, 0);
    EXPECT_FALSE(Find("macro_name_tab")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(Saved(), (std::vector<std::string>{"down 10:4 120", "up 10:4 180", "down 10:5 80",
                                                 "up 10:5 0"}));
}

TEST_F(MacroPanelTest, ConstantTimeIsHeldAndAHookThatFailsChangesNothing) {
    Click("macro_btn_name_add");
    hook_.available = false;
    Click("macro_btn_starredio");
    // With the hook refusing, the panel reports kRecordingRefused, stays idle and keeps the start
    // button shown.
    EXPECT_EQ(Last(), MacroAction::kRecordingRefused);
    EXPECT_FALSE(panel_->Recording());
    EXPECT_TRUE(Find("macro_btn_starredio")->isVisibleTo(panel_));

    hook_.available = true;
    // With constant time checked, every saved delay is the value from the time edit instead of the
    // measured gap.
    qobject_cast<QAbstractButton*>(Find("macro_check_time"))->setChecked(true);
    auto* fixed = qobject_cast<QLineEdit*>(Find("macro_fixed_time_edit"));
    fixed->setText(QStringLiteral("70000"));
    Click("macro_btn_starredio");
    // 70000 is clamped to 65535 when recording starts, and the edit shows the clamped value.
    EXPECT_EQ(fixed->text(), "65535");
    Key(0x1E, true, 5000);
    Key(0x1E, false, 5001);
    Click("macro_btn_stopredio");
    // The measured 1 ms gap is replaced, and even the last event, which would otherwise get 0,
    // gets 65535.
    EXPECT_EQ(Saved(), (std::vector<std::string>{"down 10:4 65535", "up 10:4 65535"}));
}

TEST_F(MacroPanelTest, MenuInsertsMovesAndTypedDelaysAreSaved) {
    Click("macro_btn_name_add");
    window_->Menu("left_click");  // into the empty list: first
    window_->Menu("right_down");
    // A left click inserts a down and an up of the same button; each menu insert uses delay 50.
    EXPECT_EQ(Saved(), (std::vector<std::string>{"down 1:1 50", "up 1:1 50", "down 1:2 50"}));
    qobject_cast<QLineEdit*>(Find("mouse_x_left_edit"))->setText(QStringLiteral("300"));
    // The move takes its X from the edit; the test pins only its type:button row and delay.
    Click("macro_inset_moveleftkey_btn");
    EXPECT_EQ(Saved().back(), "down 4:44 50");
    // Up-top moves the selected event, the new move, to the front; delete then removes it and
    // leaves three.
    Click("macro_btn_uptop");
    EXPECT_EQ(Saved().front(), "down 4:44 50");
    Click("macro_btn_delete");
    EXPECT_EQ(Saved().size(), 3u);

    // A typed delay is held to 0..65535 and saved when the field is left.
    panel_->TypeDelay(0, QStringLiteral("99999"));
    // An edit named macro_delay losing focus is what saves typed delays; the 99999 typed above is
    // held to 65535.
    ui::Edit delay(root_);
    delay.setObjectName(QStringLiteral("macro_delay"));
    window_->SendNotify(&delay, QStringLiteral("killfocus"));
    EXPECT_EQ(Last(), MacroAction::kSaved);
    EXPECT_EQ(Saved().front(), "down 1:1 65535");

    // Replacing the selected event by the next key: recording in mode 32 with no delays.
    panel_->Events().Select(1);
    // Event 1 is "up 1:1 50"; replacing it keeps its up action and delay and takes the new key's
    // type and button, giving "up 9:2 50".
    window_->Menu("macro_action_edit");
    EXPECT_EQ(hook_.installed_mode, input::kHookReplace);
    panel_->OnKeyEvent(input::HookMessage::kKeyboardMacroSingle,
                       {input::kKeyDown, 0x2A, false, 1});  // left Shift
    Click("macro_btn_stopredio");
    EXPECT_EQ(Saved()[1], "up 9:2 50");

    // Delete-all empties the file; cancel then leaves no events in the panel.
    Click("macro_btn_deleteall");
    EXPECT_TRUE(Saved().empty());
    Click("macro_btn_cancel");
    EXPECT_EQ(panel_->Events().Count(), 0);
}

// A file that is not JSON loads as no events and is moved aside under a name containing ".broken-"
// in the same folder.
TEST_F(MacroPanelTest, ADamagedMacroFileIsSetAside) {
    Click("macro_btn_name_add");
    const fs::path file = storage::MacroLibrary(user_).MacroFilePath(0);
    {
        std::ofstream out(file);
        out << "{ not json";
    }
    panel_->SelectMacro();
    EXPECT_EQ(panel_->Events().Count(), 0);
    EXPECT_FALSE(fs::exists(file));
    bool kept = false;
    for (const auto& e : fs::directory_iterator(user_))
        kept = kept || e.path().filename().string().find(".broken-") != std::string::npos;
    EXPECT_TRUE(kept);
}

// Only a picture of the panel with a few inserted events; nothing is asserted besides the saved
// file.
TEST_F(MacroPanelTest, IdlePicture) {
    Click("macro_btn_name_add");
    window_->Menu("left_click");
    window_->Menu("back_click");
    panel_->InsertMovement(3);
    SaveShot("macro-panel-idle.png");
}

}  // namespace
