// The recoil panel of the mouse page: pick one of four guns and one of its 30 bullets, edit that
// bullet's horizontal and vertical offset and delay (saved to the gun's recoil file when an edit
// is left), import, export and reset whole gun files, and ask for the four guns to be written to
// the mouse. The files are storage::RecoilData's; the mouse write is the main window's (on the
// mouse's worker), which shows its progress and outcome here.
//
// Test hook: ZEPHO7_TEST_FILE_DIALOG answers the import and export dialogs as it does the
// profile bar's (panels/profile_actions.h).
#pragma once

#include <QPointer>
#include <QString>
#include <filesystem>
#include <optional>

#include "storage/recoil_data.h"
#include "ui/controls.h"
#include "ui/notify.h"

namespace zepho7::panels {

class CShootControlUI : public ui::Box {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/ShootControl.xml";
    static constexpr char kClassName[] = "ShootControl";
    static constexpr int kGunCount = storage::RecoilData::kGuns;
    static constexpr int kBulletCount = storage::RecoilData::kBullets;
    // The three number edits; an edit left saves the bullet.
    static constexpr const char* kEditNames[3] = {"bullet_x_eidt", "bullet_y_eidt",
                                                  "bullet_delay_eidt"};

    explicit CShootControlUI(QWidget* parent);

    // Builds the content from kLayoutFile unless the panel already holds "bullet_edit_layout".
    // False outside a program window or when the layout is missing.
    bool LoadLayout();

    // The mouse's user folder and the default-data folder.
    void SetShootFolders(std::filesystem::path user_folder, std::filesystem::path default_folder);
    // Finds the controls and recreates missing or damaged gun files from the defaults. False
    // when a file could not be made (the panel still works on the others).
    bool InitShoot();
    // Whether InitShoot found every control; without them the operations below do nothing.
    [[nodiscard]] bool ControlsFound() const noexcept { return controls_found_; }

    // Selects gun i (held to 0..3) and shows its picture and the current bullet.
    void SelectGun(int index);
    // Selects bullet i (held to 0..29), shows its number and loads it.
    void SelectBullet(int index);
    [[nodiscard]] int CurrentGun() const noexcept { return gun_; }
    [[nodiscard]] int CurrentBullet() const noexcept { return bullet_; }

    // Writes the current bullet from the edits (not a number: 0; held to 0..255 and 0..65535)
    // and the direction switches, then shows what was stored. False when the file could not be
    // written.
    bool SaveBullet();
    // Names the switch's direction ("bullet_x_check" or "bullet_y_check"); writes nothing.
    void UpdateDirectionText(QWidget* direction_switch);

    // Whole-file work on the current gun; import and reset show the current bullet again.
    enum class FileResult { kDone, kRefused, kFailed };
    // kRefused: not a recoil file (see storage::RecoilData::IsRecoilFile); the gun keeps its
    // file.
    FileResult ImportShoot(const std::filesystem::path& path);
    FileResult ExportShoot(const std::filesystem::path& path) const;
    FileResult ResetShoot();

    // When an edit has the focus: takes it away, so its "killfocus" saves the bullet before a
    // click on a button (which takes no focus) acts.
    void LeaveEdits();

    // The mouse write: "shootdate_save_btn" disabled and "shootdate_state" telling it is in
    // progress, until ShowWriteResult with the device's answer (1: written).
    void ShowWriting();
    void ShowWriteResult(int result);
    [[nodiscard]] bool Writing() const noexcept { return writing_; }

    // True while the panel changes its own options: their "selectchanged" are its own.
    [[nodiscard]] bool Updating() const noexcept { return updating_ > 0; }

  private:
    void LoadBullet();
    void ShowDirection(QWidget* direction_switch, bool down);
    [[nodiscard]] QWidget* Control(const QString& name) const;
    [[nodiscard]] QString Text(const char* id, const char* fallback) const;

    std::optional<storage::RecoilData> data_;
    int gun_ = 0;
    int bullet_ = -1;  // none until the first SelectBullet
    bool controls_found_ = false;
    bool writing_ = false;
    int updating_ = 0;
};

// What a recoil notification did.
enum class RecoilAction {
    kNotHandled,      // not the panel's
    kNothing,         // handled; nothing changed (a dialog cancelled, an option unselected)
    kGunSelected,     //
    kBulletSelected,  //
    kSaved,           // the bullet was written to its file
    kSaveFailed,      // the file could not be written (the user was told)
    kDirection,       // a direction switch was named anew
    kImported,        //
    kImportRefused,   // not a recoil file (the user was told)
    kExported,        //
    kReset,           //
    kFileFailed,      // an import, export or reset could not be written (the user was told)
    kWriteAsked,      // "shootdate_save_btn": the caller writes the four guns to the mouse
};

// Runs a notification of one of the panel's controls: "click" of the buttons, "selectchanged"
// of the gun and bullet options and direction switches, "killfocus" of the edits. Dialogs and
// message boxes are owned by the program window of `dialog_parent` (the panel's when null).
RecoilAction HandleRecoilNotify(CShootControlUI& panel, const ui::Notification& notification,
                                QWidget* dialog_parent);

}  // namespace zepho7::panels
