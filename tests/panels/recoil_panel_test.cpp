// The recoil panel on Qt's offscreen platform with the program's skin and English texts: its
// notifications are routed as the main window routes them, the recoil files go to a temporary
// folder and the shipped default patterns are the defaults.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "base/trace.h"
#include "panels/recoil_panel.h"
#include "storage/json_file.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using panels::CShootControlUI;
using panels::RecoilAction;
namespace fs = std::filesystem;

// Folder of the shipped default recoil files; each gun file the panel makes must equal the file of
// the same name here, byte for byte.
const fs::path kDefaults = fs::path(ZEPHO7_SOURCE_DIR) / "DefaultData";

// Returns the whole file, or an empty string when it cannot be opened, so comparing against a file
// that cannot be opened compares empty text.
std::string ReadText(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// On failure ASSERT_TRUE returns only from this helper; the calling test goes on with the failure
// already recorded.
void WriteText(const fs::path& path, const std::string& text) {
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

// A program window that hands the panel's notifications to it as the main window does.
class RoutingWindow : public ui::Window {
  public:
    using ui::Window::Window;
    // Set by Bind; until then Notify drops every notification, so nothing reaches
    // HandleRecoilNotify before a panel exists.
    CShootControlUI* panel = nullptr;
    // Every action the handler returned, in order, except kNotHandled; tests clear it before the
    // step they check and then read back().
    std::vector<RecoilAction> actions;

  protected:
    // Hands this window to the handler as its window; the write-button test shows the handler also
    // accepts a null window.
    void Notify(const ui::Notification& n) override {
        if (panel == nullptr)
            return;
        const RecoilAction action = panels::HandleRecoilNotify(*panel, n, this);
        if (action != RecoilAction::kNotHandled)
            actions.push_back(action);
    }
};

// Each test gets a fresh temporary folder, an English window with an empty root layout and the
// auto-answer variable set; the panel itself is made only by Bind.
class RecoilPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The user's recoil files go to a "mouse" folder inside the temporary folder, which is
        // removed with the fixture.
        user_ = fs::path(folder_.path().toStdString()) / "mouse";
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<RoutingWindow>(skin_, factory_);
        window_->SetLanguage(&language_);
        // The root is a bare vertical layout; the panel constructed on it in Bind adds its own
        // controls.
        root_ =
            ui::Builder(*window_).BuildFromText("<VerticalLayout name=\"root\"/>", window_.get());
        ASSERT_NE(root_, nullptr);
        // Set for every test and removed again in TearDown, as environment variables are
        // process-wide.
        qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    }
    void TearDown() override {
        // The file-dialog variable is set by the import and export test to choose the dialog's
        // path; an empty value stands for a cancelled dialog.
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
    }

    // The panel as the mouse page binds it: folders, files, gun 0, bullet 0.
    CShootControlUI& Bind() {
        // Each call makes a new panel; after a second call the first one stays under the root, and
        // Find and the window use only the newest.
        panel_ = new CShootControlUI(root_);  // owned by the root; builds its layout
        window_->panel = panel_;
        // User folder first, defaults second; InitShoot then makes any missing or damaged gun file
        // from the defaults, as the first test checks.
        panel_->SetShootFolders(user_, kDefaults);
        EXPECT_TRUE(panel_->InitShoot());
        panel_->SelectGun(0);
        panel_->SelectBullet(0);
        return *panel_;
    }

    // Searches only inside the current panel, so controls of an older panel from an earlier Bind
    // are not found.
    QWidget* Find(const QString& name) const { return ui::Window::FindControl(panel_, name); }
    QAbstractButton* Button(const QString& name) const {
        return qobject_cast<QAbstractButton*>(Find(name));
    }
    QLineEdit* Edit(const char* name) const {
        return qobject_cast<QLineEdit*>(Find(QString::fromLatin1(name)));
    }
    // A missing button fails the test with its name instead of crashing on a null pointer.
    void Click(const QString& name) {
        QAbstractButton* button = Button(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    // Types into an edit and leaves it, as the user does.
    void Type(const char* name, const QString& text) {
        QLineEdit* edit = Edit(name);
        ASSERT_NE(edit, nullptr) << name;
        // setText alone stores nothing; the killfocus notification sent through the window is what
        // makes the panel save the edit.
        edit->setText(text);
        window_->SendNotify(edit, QStringLiteral("killfocus"));
    }
    // Reads the visible text of a label, button or edit; any other or missing control gives an
    // empty string, which then fails the comparison instead of crashing.
    QString Shown(const char* name) const {
        QWidget* control = Find(QString::fromLatin1(name));
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            return button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            return edit->text();
        return {};
    }
    // Gun n's file is ShootData_n.Shoot in the user folder; the default with the same file name
    // lies in kDefaults.
    fs::path GunFile(int gun) const {
        return user_ / ("ShootData_" + std::to_string(gun) + ".Shoot");
    }
    // Reads the file from disk on each call, so it shows what the panel has written, not what it
    // holds in memory.
    Json::Value Events(int gun) const { return storage::ReadJsonFile(GunFile(gun))["Events"]; }

    // Collects trace output, which tests search with Contains after a Clear.
    trace::Capture capture_;
    QTemporaryDir folder_;
    fs::path user_;
    // Declared before language_ and window_, which take it at construction; members are destroyed
    // in reverse order, so the window goes before the skin and factory it uses.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<RoutingWindow> window_;
    QWidget* root_ = nullptr;
    // Owned by root_ through Qt parenting; the fixture only keeps the pointer and never deletes
    // it.
    CShootControlUI* panel_ = nullptr;
};

TEST_F(RecoilPanelTest, BindingMakesTheGunFilesAndShowsGunZeroBulletZero) {
    CShootControlUI& panel = Bind();
    // True here with the full layout; the last test shows it false when controls are missing.
    EXPECT_TRUE(panel.ControlsFound());
    // All four guns, 0 to 3, get a file copied from the defaults.
    for (int gun = 0; gun < 4; ++gun)
        EXPECT_EQ(ReadText(GunFile(gun)), ReadText(kDefaults / GunFile(gun).filename()));
    EXPECT_TRUE(Button("shoot_gun_op_0")->isChecked());
    EXPECT_TRUE(Button("bullet_op_0")->isChecked());
    // Bullet 0 is shown as 1 because the shown number counts from 1.
    EXPECT_EQ(Shown("bullet_select_index"), "1");
    // The edits and switches show the default pattern's first bullet.
    const Json::Value events = Events(0);
    EXPECT_EQ(Shown("bullet_x_eidt").toInt(), events[2]["Button"].asInt());
    EXPECT_EQ(Shown("bullet_y_eidt").toInt(), events[3]["Button"].asInt());
    EXPECT_EQ(Shown("bullet_delay_eidt").toInt(), events[3]["Delay"].asInt());
    // Event 2's action "down" means to the left and checks the x switch; event 3's "down" means
    // upwards.
    const bool left = events[2]["Action"].asString() == "down";
    EXPECT_EQ(Button("bullet_x_check")->isChecked(), left);
    EXPECT_EQ(Shown("bullet_x_check"), left ? "To the left" : "To the right");
    EXPECT_EQ(Shown("bullet_y_check"),
              events[3]["Action"].asString() == "down" ? "Upwards" : "Downwards");
    // A damaged gun file is set aside and made again from the default at the next binding.
    WriteText(GunFile(3), "{ not json");
    Bind();
    EXPECT_EQ(ReadText(GunFile(3)), ReadText(kDefaults / GunFile(3).filename()));
}

TEST_F(RecoilPanelTest, GunAndBulletSelectionsAreHeldToTheirRanges) {
    Bind();
    struct Case {
        const char* what;
        std::function<void(CShootControlUI&)> act;
        int gun;
        int bullet;
    };
    // The cases run in order on one panel, each starting where the last left off: 30 is held to
    // the last bullet, 29, so "next" then stays at 29; guns are held to 0..3, so 9 gives 3 and -1
    // gives 0, and bullet 7 stays through every gun change.
    const Case cases[] = {
        {"bullet 30", [](CShootControlUI& p) { p.SelectBullet(30); }, 0, 29},
        {"next on bullet 29", [this](CShootControlUI&) { Click("bullet_selected_next"); }, 0, 29},
        {"previous", [this](CShootControlUI&) { Click("bullet_selected_prev"); }, 0, 28},
        {"bullet -1", [](CShootControlUI& p) { p.SelectBullet(-1); }, 0, 0},
        {"previous on bullet 0", [this](CShootControlUI&) { Click("bullet_selected_prev"); }, 0, 0},
        {"next", [this](CShootControlUI&) { Click("bullet_selected_next"); }, 0, 1},
        {"option bullet_op_7", [this](CShootControlUI&) { Click("bullet_op_7"); }, 0, 7},
        {"option shoot_gun_op_2", [this](CShootControlUI&) { Click("shoot_gun_op_2"); }, 2, 7},
        {"gun 9", [](CShootControlUI& p) { p.SelectGun(9); }, 3, 7},
        {"gun -1", [](CShootControlUI& p) { p.SelectGun(-1); }, 0, 7},
    };
    // After each case both option groups, the shown number and the picture tab must agree with
    // CurrentGun and CurrentBullet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(*panel_);
        EXPECT_EQ(panel_->CurrentGun(), c.gun);
        EXPECT_EQ(panel_->CurrentBullet(), c.bullet);
        // Exactly one option of each group is selected, and the number shown counts from 1.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Button(QStringLiteral("shoot_gun_op_%1").arg(i))->isChecked(), i == c.gun);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(Button(QStringLiteral("bullet_op_%1").arg(i))->isChecked(), i == c.bullet);
        }
        EXPECT_EQ(Shown("bullet_select_index"), QString::number(c.bullet + 1));
        // The picture tab's index follows the gun, 0 to 3.
        auto* pictures = dynamic_cast<ui::TabLayout*>(Find("shoot_image_display_switch"));
        ASSERT_NE(pictures, nullptr);
        EXPECT_EQ(pictures->currentIndex(), c.gun);
    }
}

TEST_F(RecoilPanelTest, LeavingAnEditWritesTheBulletsSixEvents) {
    Bind();
    // Bullet 2's six events are indices 2 × 6 = 12 to 17 of gun 0's event list.
    Click("bullet_op_2");
    // setChecked on the switches stores nothing by itself; the edits left afterwards store the
    // switch states with their values.
    Button("bullet_x_check")->setChecked(true);   // to the left
    Button("bullet_y_check")->setChecked(false);  // downwards
    Type("bullet_x_eidt", "3");
    Type("bullet_y_eidt", "7");
    Type("bullet_delay_eidt", "90");
    const Json::Value events = Events(0);
    // 30 bullets of six events each give 180.
    ASSERT_EQ(events.size(), 180u);
    struct Event {
        const char* action;
        int button, delay, type;
    };
    // Events 12 to 17: the first two and last two are fixed, event 14 takes x = 3 with "down" for
    // left, and event 15 takes y = 7 and delay 90 with "up" for downwards.
    const Event expected[] = {{"down", 1, 10, 1}, {"up", 1, 0, 1},   {"down", 3, 5, 4},
                              {"up", 7, 90, 5},   {"down", 0, 0, 4}, {"up", 0, 0, 5}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Json::Value& e = events[12 + i];
        EXPECT_EQ(e["Action"].asString(), expected[i].action);
        EXPECT_EQ(e["Button"].asInt(), expected[i].button);
        EXPECT_EQ(e["Delay"].asInt(), expected[i].delay);
        EXPECT_EQ(e["Type"].asInt(), expected[i].type);
    }
    // The other bullets and guns keep the default pattern.
    const Json::Value defaults = storage::ReadJsonFile(kDefaults / "ShootData_0.Shoot")["Events"];
    // Event 11 is the last of bullet 1 and event 18 the first of bullet 3, the neighbours of
    // bullet 2's range.
    EXPECT_EQ(events[11], defaults[11]);
    EXPECT_EQ(events[18], defaults[18]);
    EXPECT_EQ(ReadText(GunFile(1)), ReadText(kDefaults / "ShootData_1.Shoot"));
    // Back on the bullet later, it shows what was saved.
    Click("bullet_op_5");
    Click("bullet_op_2");
    EXPECT_EQ(Shown("bullet_x_eidt"), "3");
    EXPECT_EQ(Shown("bullet_delay_eidt"), "90");
    EXPECT_EQ(Shown("bullet_x_check"), "To the left");
}

TEST_F(RecoilPanelTest, ADirectionSwitchAloneOnlyRenamesItselfTheNextLeftEditStoresIt) {
    Bind();
    // Bullet 4's horizontal event is 4 × 6 + 2 = 26, the one checked at the end.
    Click("bullet_op_4");
    const std::string before = ReadText(GunFile(0));
    QAbstractButton* x = Button("bullet_x_check");
    const bool was = x->isChecked();
    // Clicking toggles the switch and renames it at once, but leaves the file as it was.
    x->click();
    EXPECT_EQ(Shown("bullet_x_check"), was ? "To the right" : "To the left");
    Button("bullet_y_check")->click();
    EXPECT_EQ(ReadText(GunFile(0)), before) << "a switch writes nothing";
    // Leaving the delay edit, even with its own value, stores the whole bullet including both
    // switch states.
    Type("bullet_delay_eidt", Shown("bullet_delay_eidt"));
    // A switch that was checked (left, "down") now stores "up", and the other way round.
    EXPECT_EQ(Events(0)[4 * 6 + 2]["Action"].asString(), was ? "up" : "down");
}

TEST_F(RecoilPanelTest, EditsThatAreNotNumbersReadZeroAndValuesAreHeldToTheirFields) {
    Bind();
    struct Case {
        const char* edit;
        const char* typed;
        const char* shown;  // what the edit shows after it was left
        int index;          // event of bullet 0 and its field
        const char* field;
        int stored;
    };
    // The cases run in order on bullet 0: buttons are held to 0..255 and delays to 0..65535, text
    // that is not a whole number reads 0, a negative number becomes 0 and surrounding spaces are
    // dropped, so " 12 " is stored as 12.
    const Case cases[] = {
        {"bullet_x_eidt", "abc", "0", 2, "Button", 0},
        {"bullet_x_eidt", "300", "255", 2, "Button", 255},
        {"bullet_y_eidt", "", "0", 3, "Button", 0},
        {"bullet_y_eidt", "-4", "0", 3, "Button", 0},
        {"bullet_y_eidt", " 12 ", "12", 3, "Button", 12},
        {"bullet_delay_eidt", "99999", "65535", 3, "Delay", 65535},
        {"bullet_delay_eidt", "7x", "0", 3, "Delay", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " '" + c.typed + "'");
        Type(c.edit, QString::fromLatin1(c.typed));
        // The edit is rewritten with the value that was stored, so it shows the held or zeroed
        // number.
        EXPECT_EQ(Shown(c.edit), c.shown);
        EXPECT_EQ(Events(0)[c.index][c.field].asInt(), c.stored);
    }
}

TEST_F(RecoilPanelTest, ImportExportAndResetWorkOnTheCurrentGunsFile) {
    Bind();
    // The rest of this test acts on gun 2, whose file the import, export and reset buttons use
    // while it is selected.
    Click("shoot_gun_op_2");
    Type("bullet_x_eidt", "77");
    // Taken after the edit was left, so it holds the 77 that export must copy.
    const std::string edited = ReadText(GunFile(2));
    const fs::path folder(folder_.path().toStdString());

    // Export copies the gun's file as it is.
    qputenv("ZEPHO7_TEST_FILE_DIALOG", QByteArray::fromStdString((folder / "out.shoot").string()));
    Click("shootdate_export_btn");
    EXPECT_EQ(ReadText(folder / "out.shoot"), edited);

    // Reset gives gun 2 its default again and touches no other gun.
    Click("shoot_gun_op_1");
    // Gun 1 is edited first so the reset can be seen to leave other guns alone.
    Type("bullet_x_eidt", "5");
    const std::string gun1 = ReadText(GunFile(1));
    Click("shoot_gun_op_2");
    Click("shootdate_reset_btn");
    EXPECT_EQ(ReadText(GunFile(2)), ReadText(kDefaults / "ShootData_2.Shoot"));
    EXPECT_EQ(ReadText(GunFile(1)), gun1);
    // The edit no longer shows 77, so it was reloaded from the reset file.
    EXPECT_NE(Shown("bullet_x_eidt"), "77");

    // Import takes a recoil file byte for byte (a short one: its missing bullets read 0) and
    // shows the current bullet from it.
    WriteText(folder / "short.shoot",
              "{\"Events\": [{}, {}, {\"Action\": \"down\", \"Button\": 9}, {\"Button\": 4, "
              "\"Delay\": 30}], \"Name\": \"kept\"}");
    qputenv("ZEPHO7_TEST_FILE_DIALOG",
            QByteArray::fromStdString((folder / "short.shoot").string()));
    // Bullet 0 is selected first, so the import shows event 2's Button 9 with "down" for left and
    // event 3's Delay 30; bullet 1's events 6 to 11 are absent and read 0.
    Click("bullet_op_0");
    Click("shootdate_import_btn");
    // The file is taken byte for byte, the "Name" field included.
    EXPECT_EQ(ReadText(GunFile(2)), ReadText(folder / "short.shoot"));
    EXPECT_EQ(Shown("bullet_x_eidt"), "9");
    EXPECT_EQ(Shown("bullet_x_check"), "To the left");
    EXPECT_EQ(Shown("bullet_delay_eidt"), "30");
    Click("bullet_op_1");
    EXPECT_EQ(Shown("bullet_x_eidt"), "0");

    // A damaged file is refused with a message; the gun keeps its file.
    const std::string kept = ReadText(GunFile(2));
    // Text that is not JSON, a root that is not an object, Events that is not an array, an array
    // whose entries are not objects, and JSON cut off before its end.
    for (const char* damaged : {"not json at all", "[1, 2, 3]", "{\"Events\": 5}",
                                "{\"Events\": [1, 2]}", "{\"Events\": [{}, {}"}) {
        SCOPED_TRACE(damaged);
        WriteText(folder / "bad.shoot", damaged);
        qputenv("ZEPHO7_TEST_FILE_DIALOG",
                QByteArray::fromStdString((folder / "bad.shoot").string()));
        // Cleared so back() and the message check refer only to this import.
        window_->actions.clear();
        capture_.Clear();
        Click("shootdate_import_btn");
        ASSERT_FALSE(window_->actions.empty());
        EXPECT_EQ(window_->actions.back(), RecoilAction::kImportRefused);
        EXPECT_TRUE(capture_.Contains("message_recoil_import_refused"));
        EXPECT_EQ(ReadText(GunFile(2)), kept);
    }
    // A missing file is refused the same way; a cancelled dialog does nothing.
    qputenv("ZEPHO7_TEST_FILE_DIALOG", QByteArray::fromStdString((folder / "absent").string()));
    Click("shootdate_import_btn");
    EXPECT_EQ(window_->actions.back(), RecoilAction::kImportRefused);
    // An empty path stands for a cancelled dialog; import and export then both give kNothing and
    // the gun's file stays as it was.
    qputenv("ZEPHO7_TEST_FILE_DIALOG", "");
    Click("shootdate_import_btn");
    Click("shootdate_export_btn");
    EXPECT_EQ(window_->actions.back(), RecoilAction::kNothing);
    EXPECT_EQ(ReadText(GunFile(2)), kept);
    // An export that cannot be written is told.
    qputenv("ZEPHO7_TEST_FILE_DIALOG",
            QByteArray::fromStdString((folder / "no-such-folder" / "x.shoot").string()));
    capture_.Clear();
    Click("shootdate_export_btn");
    EXPECT_EQ(window_->actions.back(), RecoilAction::kFileFailed);
    EXPECT_TRUE(capture_.Contains("message_recoil_file_not_written"));
}

TEST_F(RecoilPanelTest, TheWriteButtonAsksForTheWriteAndShowsItUntilTheAnswer) {
    Bind();
    // The click only asks for the write; showing it is left to ShowWriting and ShowWriteResult,
    // called next.
    Click("shootdate_save_btn");
    ASSERT_FALSE(window_->actions.empty());
    EXPECT_EQ(window_->actions.back(), RecoilAction::kWriteAsked);

    // While writing, the button is disabled and the state line shows progress; the handler, called
    // directly with no window, answers a save click with kNothing.
    panel_->ShowWriting();
    EXPECT_FALSE(Button("shootdate_save_btn")->isEnabled());
    EXPECT_EQ(Shown("shootdate_state"), "Writing the four guns to the mouse…");
    // A second click cannot start another write meanwhile.
    EXPECT_EQ(panels::HandleRecoilNotify(*panel_,
                                         {QStringLiteral("click"), Find("shootdate_save_btn"),
                                          QStringLiteral("shootdate_save_btn")},
                                         nullptr),
              RecoilAction::kNothing);
    // A negative result is shown with its code and enables the button again; a result of 1 reports
    // success.
    panel_->ShowWriteResult(-103);
    EXPECT_TRUE(Button("shootdate_save_btn")->isEnabled());
    EXPECT_EQ(Shown("shootdate_state"), "Not written to the mouse (error -103).");
    panel_->ShowWriting();
    panel_->ShowWriteResult(1);
    EXPECT_EQ(Shown("shootdate_state"), "The four guns are on the mouse.");
    // The state follows a change of language.
    ASSERT_TRUE(language_.SetLanguage("lan_cn"));
    language_.ReloadText(panel_);
    EXPECT_EQ(Shown("shootdate_state"), "四把枪的数据已写入鼠标。");
}

TEST_F(RecoilPanelTest, AnEditBeingTypedIntoIsSavedBeforeAButtonActs) {
    Bind();
    // The window is shown and made active so setFocus gives the edit real keyboard focus, which
    // hasFocus confirms.
    window_->resize(800, 400);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QLineEdit* x = Edit("bullet_x_eidt");
    x->setFocus();
    ASSERT_TRUE(x->hasFocus());
    // The text is typed, but no killfocus has been sent yet.
    x->setText("42");
    // Buttons take no focus: the click itself makes the edit let go.
    Click("bullet_selected_next");
    // The value reached bullet 0 before the click moved the panel to bullet 1, so the edit was
    // stored first.
    EXPECT_EQ(Events(0)[2]["Button"].asInt(), 42);
    EXPECT_EQ(panel_->CurrentBullet(), 1);
}

TEST_F(RecoilPanelTest, WithoutAllItsControlsThePanelDoesNothing) {
    // Made with no parent and then put under the root, so it sits in the window without the layout
    // Bind's panel has; only the controls built below exist.
    panel_ = new CShootControlUI(nullptr);
    panel_->setParent(root_);  // in the window, without the layout
    window_->panel = panel_;
    // Only four of the panel's controls are built; bullet_y_eidt is among those missing.
    ASSERT_NE(ui::Builder(*window_).BuildFromText(
                  "<VerticalLayout name=\"bullet_edit_layout\"><Edit name=\"bullet_x_eidt\"/>"
                  "<Option name=\"bullet_op_3\"/><Button name=\"shootdate_save_btn\"/>"
                  "<Button name=\"shootdate_reset_btn\"/></VerticalLayout>",
                  panel_),
              nullptr);
    panel_->SetShootFolders(user_, kDefaults);
    capture_.Clear();
    // InitShoot reports each control it lacks to the trace, and the panel then stays inert.
    panel_->InitShoot();
    EXPECT_FALSE(panel_->ControlsFound());
    EXPECT_TRUE(capture_.Contains("recoil panel: no control bullet_y_eidt"));
    // Both selections are ignored: the gun stays 0 and the bullet_op_3 option stays unchecked.
    panel_->SelectGun(2);
    panel_->SelectBullet(3);
    EXPECT_EQ(panel_->CurrentGun(), 0);
    EXPECT_FALSE(Button("bullet_op_3")->isChecked());
    const std::string before = ReadText(GunFile(0));
    // Leaving the edit writes nothing to gun 0's file.
    Type("bullet_x_eidt", "99");
    EXPECT_EQ(ReadText(GunFile(0)), before);
    window_->actions.clear();
    // Both buttons reach the handler but do nothing, so each records kNothing.
    Click("shootdate_save_btn");
    Click("shootdate_reset_btn");
    EXPECT_EQ(window_->actions,
              (std::vector<RecoilAction>{RecoilAction::kNothing, RecoilAction::kNothing}));
}

}  // namespace
