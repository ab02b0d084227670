/*
 * Connects the named controls of the built ShootControl layout to a storage::RecoilData, keeping
 * the selected gun and bullet in gun_ and bullet_. LoadBullet copies the selected bullet into the
 * switches and edits, and SaveBullet reads them back and stores them. SetShootFolders must come
 * before InitShoot, since without data_ every file operation fails or does nothing.
 * HandleRecoilNotify routes click, selectchanged and killfocus notifications by sender name and
 * returns a RecoilAction. The OwnChange guard lets it ignore the option changes the panel makes
 * itself, and the mouse write is only requested, with ShowWriting and ShowWriteResult marking its
 * start and end.
 */
#include "panels/recoil_panel.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <algorithm>
#include <limits>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "panels/profile_actions.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

namespace fs = std::filesystem;

// QFileDialog name filter for both dialogs; the part in parentheses is the glob that is listed.
constexpr char kFilter[] = "Shoot Files(*.shoot)";
// Followed by a zero-based index: "shoot_gun_op_2" is gun 2, which the save dialog offers as "Gun
// 3.shoot".
constexpr char kGunPrefix[] = "shoot_gun_op_";
constexpr char kBulletPrefix[] = "bullet_op_";
constexpr char kXSwitch[] = "bullet_x_check";
constexpr char kYSwitch[] = "bullet_y_check";
constexpr char kPictures[] = "shoot_image_display_switch";
constexpr char kBulletNumber[] = "bullet_select_index";
constexpr char kSaveButton[] = "shootdate_save_btn";
// Not in kNamedControls, so a layout without it still leaves controls_found_ true.
constexpr char kWriteState[] = "shootdate_state";  // optional: the mouse write's progress

// Every control the panel needs besides the numbered options.
constexpr const char* kNamedControls[] = {"shootdate_import_btn",
                                          "shootdate_export_btn",
                                          kSaveButton,
                                          "shootdate_reset_btn",
                                          kPictures,
                                          "bullet_edit_layout",
                                          kBulletNumber,
                                          "bullet_selected_prev",
                                          "bullet_selected_next",
                                          kXSwitch,
                                          kYSwitch,
                                          "bullet_x_eidt",
                                          "bullet_y_eidt",
                                          "bullet_delay_eidt"};

// Numbered("bullet_op_", 7) gives "bullet_op_7"; used both to find the options and to build their
// names.
QString Numbered(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

using ui::IsName;

// The number after `prefix`, or -1.
int NumberAfter(const QString& name, const char* prefix) {
    // The prefix compare ignores case, so "Shoot_Gun_Op_3" gives 3.
    const QLatin1String p(prefix);
    if (!name.startsWith(p, Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    // "shoot_gun_op_" with nothing after it, or "shoot_gun_op_x", fails toInt and gives -1;
    // "shoot_gun_op_-2" parses but is refused by n >= 0.
    const int n = name.mid(p.size()).toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

// Controls that are not buttons are left as they are.
void SetSelected(QWidget* option, bool selected) {
    if (auto* button = qobject_cast<QAbstractButton*>(option))
        button->setChecked(selected);
}

// A missing control or one that is not a button reads as off.
bool IsOn(QWidget* control) {
    const auto* button = qobject_cast<QAbstractButton*>(control);
    return button != nullptr && button->isChecked();
}

// An edit's number: anything that is not one reads 0; the caller holds it to its field.
int EditNumber(QWidget* control) {
    const auto* edit = qobject_cast<QLineEdit*>(control);
    if (edit == nullptr)
        return 0;
    bool ok = false;
    // Read as a 64-bit number so that huge input is clamped instead of rejected: "-5" gives 0,
    // "abc" gives 0, "99999999999" gives INT_MAX, and " 12 " gives 12 after trimming.
    const qlonglong value = edit->text().trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return static_cast<int>(std::clamp<qlonglong>(value, 0, std::numeric_limits<int>::max()));
}

void SetEditNumber(QWidget* control, int value) {
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QString::number(value));
}

fs::path ToPath(const QString& file) {
    return fs::path(file.toStdString());
}

void Tell(QWidget* owner, const char* text_id) {
    appearance::ShowMessageBox(owner, QString::fromLatin1(text_id), appearance::MsgText::kTextId,
                               appearance::MsgButtons::kConfirm);
}

// When TestFileDialogAnswer has an answer, no dialog is shown and that answer is returned as is.
// An empty result means cancelled, which the caller treats as nothing to do.
QString AskShootFile(QWidget* parent, bool save, int gun) {
    if (auto answer = TestFileDialogAnswer())
        return *answer;
    QFileDialog dialog(parent, QString(), FileDialogStartFolder(), QString::fromLatin1(kFilter));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension gets ".shoot" added.
        dialog.setDefaultSuffix(QStringLiteral("shoot"));
        dialog.selectFile(QStringLiteral("Gun %1.shoot").arg(gun + 1));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Counts the panel's own changes of its options, whose "selectchanged" the handler ignores.
class OwnChange {
  public:
    explicit OwnChange(int& depth) : depth_(depth) { ++depth_; }
    ~OwnChange() { --depth_; }
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

  private:
    int& depth_;
};

}  // namespace

// The layout is built here only when the panel is already inside a program window; otherwise
// LoadLayout has to be called once it is.
CShootControlUI::CShootControlUI(QWidget* parent) : ui::Box(ui::Box::Kind::Vertical, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

bool CShootControlUI::LoadLayout() {
    // "bullet_edit_layout" marks a layout that is already built, so repeated calls do not build
    // the content twice.
    if (Control(QStringLiteral("bullet_edit_layout")) != nullptr)
        return true;
    ui::Window* window = ui::WindowOf(this);
    if (window == nullptr ||
        ui::Builder(*window).Build(QString::fromLatin1(kLayoutFile), this) == nullptr) {
        Z7_TRACE("recoil panel: layout %s not built", kLayoutFile);
        return false;
    }
    return true;
}

// Controls are looked up by name on every use, and no pointers are kept between calls.
QWidget* CShootControlUI::Control(const QString& name) const {
    return ui::Window::FindControl(this, name);
}

QString CShootControlUI::Text(const char* id, const char* fallback) const {
    const ui::Window* window = ui::WindowOf(this);
    const QString text =
        appearance::LanguageText(window ? window->language() : nullptr, QString::fromLatin1(id));
    // Getting the id itself back is taken to mean the language has no text for it, so the fallback
    // is used.
    return text == QLatin1String(id) ? QString::fromLatin1(fallback) : text;
}

void CShootControlUI::SetShootFolders(fs::path user_folder, fs::path default_folder) {
    // Replaces any earlier RecoilData; the gun and bullet selections are kept.
    data_.emplace(std::move(user_folder), std::move(default_folder));
}

// Checks every control even after one is missing, so the trace names each missing one. The return
// value reflects only the files: missing controls clear controls_found_ but do not make it false.
bool CShootControlUI::InitShoot() {
    controls_found_ = true;
    const auto missing = [this](const QString& name) {
        if (Control(name) != nullptr)
            return;
        controls_found_ = false;
        Z7_TRACE("recoil panel: no control %s", qPrintable(name));
    };
    for (const char* name : kNamedControls)
        missing(QString::fromLatin1(name));
    for (int i = 0; i < kGunCount; ++i)
        missing(Numbered(kGunPrefix, i));
    for (int i = 0; i < kBulletCount; ++i)
        missing(Numbered(kBulletPrefix, i));
    if (!data_)
        return false;
    const bool files = data_->InitShoot();
    if (!files)
        Z7_TRACE("recoil panel: a recoil file could not be made from the defaults");
    // bullet_ is still -1 before the first SelectBullet, so this shows nothing until a bullet is
    // selected.
    LoadBullet();
    return files;
}

void CShootControlUI::SelectGun(int index) {
    if (!controls_found_)
        return;
    gun_ = storage::RecoilData::ClampGun(index);
    {
        // The guard covers only the option changes, so the selectchanged each setChecked raises is
        // ignored by the handler; LoadBullet sets its own guard.
        const OwnChange own(updating_);
        for (int i = 0; i < kGunCount; ++i)
            SetSelected(Control(Numbered(kGunPrefix, i)), i == gun_);
    }
    // The picture tab index follows the gun index; a control that is not a TabLayout is skipped.
    if (auto* pictures = dynamic_cast<ui::TabLayout*>(Control(QString::fromLatin1(kPictures))))
        pictures->SelectItem(gun_);
    LoadBullet();
}

void CShootControlUI::SelectBullet(int index) {
    if (!controls_found_)
        return;
    // Prev and next can pass an index one past either end (-1 or 30 here), which ClampBullet holds
    // to the range.
    bullet_ = storage::RecoilData::ClampBullet(index);
    {
        const OwnChange own(updating_);
        for (int i = 0; i < kBulletCount; ++i)
            SetSelected(Control(Numbered(kBulletPrefix, i)), i == bullet_);
    }
    // Shown one-based: bullet_ 0 is displayed as "1".
    ui::SetAttribute(Control(QString::fromLatin1(kBulletNumber)), QStringLiteral("text"),
                     QString::number(bullet_ + 1));
    LoadBullet();
}

void CShootControlUI::LoadBullet() {
    // bullet_ < 0 means no bullet has been selected yet.
    if (!controls_found_ || !data_ || bullet_ < 0)
        return;
    const storage::Bullet b = data_->LoadBullet(gun_, bullet_);
    // Without this guard, setting the direction switches would reach the handler as user changes
    // and relabel them a second time.
    const OwnChange own(updating_);
    ShowDirection(Control(QString::fromLatin1(kXSwitch)), b.x_left);
    ShowDirection(Control(QString::fromLatin1(kYSwitch)), b.y_up);
    SetEditNumber(Control(QString::fromLatin1(kEditNames[0])), b.x);
    SetEditNumber(Control(QString::fromLatin1(kEditNames[1])), b.y);
    SetEditNumber(Control(QString::fromLatin1(kEditNames[2])), b.delay);
}

void CShootControlUI::ShowDirection(QWidget* direction_switch, bool down) {
    SetSelected(direction_switch, down);
    UpdateDirectionText(direction_switch);
}

// A checked X switch is named "left", an unchecked one "right"; the Y switch is named "up" or
// "down" the same way. Any other widget is left unnamed.
void CShootControlUI::UpdateDirectionText(QWidget* direction_switch) {
    if (!controls_found_ || direction_switch == nullptr)
        return;
    const bool on = IsOn(direction_switch);
    const char* id = nullptr;
    if (direction_switch == Control(QString::fromLatin1(kXSwitch)))
        id = on ? "mouse_move_to_left_text" : "mouse_move_to_right_text";
    else if (direction_switch == Control(QString::fromLatin1(kYSwitch)))
        id = on ? "mouse_move_to_up_text" : "mouse_move_to_down_text";
    if (id != nullptr)
        ui::SetAttribute(direction_switch, QStringLiteral("textid"), QString::fromLatin1(id));
}

bool CShootControlUI::SaveBullet() {
    // Nothing to save counts as success, so a kill focus before InitShoot or before a bullet is
    // selected reports kSaved and shows no message.
    if (!controls_found_ || !data_ || bullet_ < 0)
        return true;
    // Designated initializers must follow the member order of storage::Bullet, or this does not
    // compile.
    const storage::Bullet b{.x_left = IsOn(Control(QString::fromLatin1(kXSwitch))),
                            .x = EditNumber(Control(QString::fromLatin1(kEditNames[0]))),
                            .y_up = IsOn(Control(QString::fromLatin1(kYSwitch))),
                            .y = EditNumber(Control(QString::fromLatin1(kEditNames[1]))),
                            .delay = EditNumber(Control(QString::fromLatin1(kEditNames[2])))};
    const bool saved = data_->SaveBullet(gun_, bullet_, b);
    if (!saved)
        Z7_TRACE("recoil panel: gun %d bullet %d not saved", gun_, bullet_);
    // The edits show what the file now holds (a value held to its field, 0 for no number).
    LoadBullet();
    return saved;
}

// An empty path fails. A file that is not a recoil file is refused before the gun's file is
// touched. After an import attempt, the edits are reloaded whatever the outcome.
CShootControlUI::FileResult CShootControlUI::ImportShoot(const fs::path& path) {
    if (!controls_found_ || !data_ || path.empty())
        return FileResult::kFailed;
    if (!storage::RecoilData::IsRecoilFile(path)) {
        Z7_TRACE("recoil panel: %s is not a recoil file", path.c_str());
        return FileResult::kRefused;
    }
    const bool copied = data_->ImportShoot(gun_, path);
    LoadBullet();
    return copied ? FileResult::kDone : FileResult::kFailed;
}

CShootControlUI::FileResult CShootControlUI::ExportShoot(const fs::path& path) const {
    if (!controls_found_ || !data_ || path.empty())
        return FileResult::kFailed;
    // Export changes no gun file, so the edits are not reloaded.
    return data_->ExportShoot(gun_, path) ? FileResult::kDone : FileResult::kFailed;
}

CShootControlUI::FileResult CShootControlUI::ResetShoot() {
    if (!controls_found_ || !data_)
        return FileResult::kFailed;
    const bool copied = data_->ResetShoot(gun_);
    LoadBullet();
    return copied ? FileResult::kDone : FileResult::kFailed;
}

// Taking the focus away raises the edit's killfocus, which saves the bullet. Callers do this
// before changing gun_ or bullet_, so typed text is stored for the bullet it was typed for.
void CShootControlUI::LeaveEdits() {
    for (const char* name : kEditNames) {
        QWidget* edit = Control(QString::fromLatin1(name));
        if (edit != nullptr && edit->hasFocus())
            edit->clearFocus();
    }
}

void CShootControlUI::ShowWriting() {
    // writing_ also makes the handler ignore the save button while a write runs.
    writing_ = true;
    if (QWidget* button = Control(QString::fromLatin1(kSaveButton)))
        button->setEnabled(false);
    setCursor(Qt::BusyCursor);
    ui::SetAttribute(Control(QString::fromLatin1(kWriteState)), QStringLiteral("textid"),
                     QStringLiteral("recoil_writing"));
    Z7_TRACE("recoil panel: write in progress");
}

void CShootControlUI::ShowWriteResult(int result) {
    writing_ = false;
    if (QWidget* button = Control(QString::fromLatin1(kSaveButton)))
        button->setEnabled(true);
    unsetCursor();
    QWidget* state = Control(QString::fromLatin1(kWriteState));
    // Only 1 means written; any other value is shown as a number, for example 5 gives "Not written
    // to the mouse (error 5)" with the fallback text, and every "%d" is replaced.
    if (result == 1) {
        ui::SetAttribute(state, QStringLiteral("textid"), QStringLiteral("recoil_written"));
    } else {
        // A text with the number, so no text id that a language change would bring back.
        ui::SetAttribute(state, QStringLiteral("textid"), QString());
        QString text = Text("recoil_not_written", "Not written to the mouse (error %d)");
        ui::SetAttribute(state, QStringLiteral("text"),
                         text.replace(QStringLiteral("%d"), QString::number(result)));
    }
    Z7_TRACE("recoil panel: write %s (%d)", result == 1 ? "done" : "failed", result);
}

RecoilAction HandleRecoilNotify(CShootControlUI& panel, const ui::Notification& n,
                                QWidget* dialog_parent) {
    // Message boxes and file dialogs are parented to dialog_parent when it is given, otherwise to
    // the panel.
    QWidget* owner = dialog_parent != nullptr ? dialog_parent : &panel;
    const QString& name = n.sender_name;
    // Kill focus is handled only for the three number edits; any other sender is kNotHandled.
    if (n.type == QLatin1String(ui::notify::kKillFocus)) {
        for (const char* edit : CShootControlUI::kEditNames) {
            if (!IsName(name, edit))
                continue;
            if (panel.SaveBullet())
                return RecoilAction::kSaved;
            Tell(owner, "message_recoil_file_not_written");
            return RecoilAction::kSaveFailed;
        }
        return RecoilAction::kNotHandled;
    }
    if (n.type == QLatin1String(ui::notify::kSelectChanged)) {
        // Ownership is tested before Updating(), so notifications from other controls stay
        // kNotHandled even while the panel is changing its own options.
        const bool mine = NumberAfter(name, kGunPrefix) >= 0 ||
                          NumberAfter(name, kBulletPrefix) >= 0 || IsName(name, kXSwitch) ||
                          IsName(name, kYSwitch);
        if (!mine)
            return RecoilAction::kNotHandled;
        if (panel.Updating())
            return RecoilAction::kNothing;
        // A direction switch changed by the user is only relabelled here; its value is stored on
        // the next SaveBullet.
        if (IsName(name, kXSwitch) || IsName(name, kYSwitch)) {
            panel.UpdateDirectionText(n.sender);
            return RecoilAction::kDirection;
        }
        // An option that was unselected: its group's newly selected one follows.
        if (n.wparam == 0)
            return RecoilAction::kNothing;
        // Saves the edit being typed in before the selection moves on.
        panel.LeaveEdits();
        if (const int gun = NumberAfter(name, kGunPrefix); gun >= 0) {
            panel.SelectGun(gun);
            return RecoilAction::kGunSelected;
        }
        // Only bullet options reach this line, so NumberAfter is not negative here.
        panel.SelectBullet(NumberAfter(name, kBulletPrefix));
        return RecoilAction::kBulletSelected;
    }
    if (n.type != QLatin1String(ui::notify::kClick))
        return RecoilAction::kNotHandled;

    if (IsName(name, "bullet_selected_prev") || IsName(name, "bullet_selected_next")) {
        panel.LeaveEdits();
        const int step = IsName(name, "bullet_selected_prev") ? -1 : 1;
        // A bullet of -1 (none yet) counts as 0: next selects bullet 1, and prev selects -1, which
        // SelectBullet clamps.
        panel.SelectBullet(std::max(panel.CurrentBullet(), 0) + step);
        return RecoilAction::kBulletSelected;
    }
    // kFailed and any value the switch does not list fall through to the same message and
    // kFileFailed.
    const auto file_result = [owner](CShootControlUI::FileResult result, RecoilAction done) {
        switch (result) {
            case CShootControlUI::FileResult::kDone:
                return done;
            case CShootControlUI::FileResult::kRefused:
                Tell(owner, "message_recoil_import_refused");
                return RecoilAction::kImportRefused;
            case CShootControlUI::FileResult::kFailed:
                break;
        }
        Tell(owner, "message_recoil_file_not_written");
        return RecoilAction::kFileFailed;
    };
    if (IsName(name, "shootdate_import_btn") || IsName(name, "shootdate_export_btn")) {
        if (!panel.ControlsFound())
            return RecoilAction::kNothing;
        panel.LeaveEdits();
        const bool import = IsName(name, "shootdate_import_btn");
        // Export opens the save dialog, import the open dialog; the gun number sets the suggested
        // file name.
        const QString file = AskShootFile(owner, !import, panel.CurrentGun());
        if (file.isEmpty())
            return RecoilAction::kNothing;
        if (import)
            return file_result(panel.ImportShoot(ToPath(file)), RecoilAction::kImported);
        return file_result(panel.ExportShoot(ToPath(file)), RecoilAction::kExported);
    }
    if (IsName(name, "shootdate_reset_btn")) {
        if (!panel.ControlsFound())
            return RecoilAction::kNothing;
        return file_result(panel.ResetShoot(), RecoilAction::kReset);
    }
    if (IsName(name, kSaveButton)) {
        // The panel writes nothing to the mouse itself; kWriteAsked tells the caller to do the
        // write, bracketed by ShowWriting and ShowWriteResult.
        if (!panel.ControlsFound() || panel.Writing())
            return RecoilAction::kNothing;
        // What is being typed is part of what the user wants written.
        panel.LeaveEdits();
        return RecoilAction::kWriteAsked;
    }
    // Clicks on any other control belong to someone else.
    return RecoilAction::kNotHandled;
}

}  // namespace zepho7::panels
