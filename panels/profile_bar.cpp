/*
 * Keeps a combo box of one device kind's profiles in step with a storage::ProfileList and forwards
 * every profile action to that list. SetFolders, and SetDeviceKind once folders are known, build a
 * new list and restart watching the user folder; a folder change starts a single-shot timer whose
 * timeout re-reads the list. Child controls are found by name on first use and cached in guarded
 * pointers. Actions find the selected profile in the list by the uuid held as combo item data.
 * Resync refills the combo with its signals blocked, and the item-select notification is raised
 * only by SelectProfile when asked.
 */
#include "panels/profile_bar.h"

#include <QButtonGroup>
#include <QFileSystemWatcher>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariant>
#include <algorithm>

#include "appearance/data_notices.h"
#include "base/trace.h"
#include "storage/folders.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

// Page tabs a device kind hides or shows; tabs not named keep what the layout gives them.
struct TabRule {
    int kind;
    const char* tab;
    bool visible;
};
// ApplyTabVisibility reads only the rows of the bar's current kind; a kind with no rows leaves
// every tab as the layout has it.
constexpr TabRule kTabRules[] = {
    {storage::kind::kKeyboard, "cursor_Op_tab", false},
    {storage::kind::kMousePad, "cursor_Op_tab", false},
    {storage::kind::kMousePad, "macro_Op_tab", false},
    {storage::kind::kMousePad, "system_Op_tab", false},
    {storage::kind::kMousePad, "key_Op_tab", false},
    {storage::kind::kHeadset, "cursor_Op_tab", false},
    {storage::kind::kHeadset, "macro_Op_tab", false},
    {storage::kind::kHeadset, "system_Op_tab", false},
    {storage::kind::kHeadset, "key_Op_tab", false},
    {storage::kind::kHeadset, "6533_voice_Op_tab", true},
    {storage::kind::kHeadset, "magic_Op_tab", true},
};

// Combo entries of a fixed height (scaled with the window's DPI).
class ItemHeightDelegate : public QStyledItemDelegate {
  public:
    explicit ItemHeightDelegate(QWidget* owner) : QStyledItemDelegate(owner), owner_(owner) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only the height is replaced; the width the style computes is kept.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(ui::Scaled(owner_, CDeviceProfileUI::kItemHeight));
        return size;
    }

  private:
    QWidget* owner_;
};

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Changes of another program come in bursts (a temporary file, then the rename).
constexpr int kRefreshDelayMs = 100;

}  // namespace

CDeviceProfileUI::CDeviceProfileUI(QWidget* parent) : ui::Box(ui::Box::Kind::Horizontal, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    // A bar created outside a program window stays empty until LoadLayout succeeds.
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

CDeviceProfileUI::~CDeviceProfileUI() = default;

bool CDeviceProfileUI::LoadLayout() {
    // When the combo is already found, the build is skipped and only the combo setup and tab
    // grouping below are redone.
    if (ProfileCombo() == nullptr) {
        ui::Window* window = ui::WindowOf(this);
        if (window == nullptr ||
            ui::Builder(*window).Build(QString::fromLatin1(kLayoutFile), this) == nullptr) {
            Z7_TRACE("profile bar: layout %s not built", kLayoutFile);
            return false;
        }
    }
    if (ui::Combo* combo = ProfileCombo()) {
        combo->setItemDelegate(new ItemHeightDelegate(combo));  // owned by the combo
        combo->setMaxVisibleItems(12);
    }
    // One exclusive group per bar: the bars of the other device pages keep their own tab.
    if (tab_group_ == nullptr) {
        tab_group_ = new QButtonGroup(this);
        tab_group_->setExclusive(true);
    }
    for (int i = 0; i < kTabCount; ++i) {
        // Tabs missing from the layout, or that are not buttons, are left out of the group.
        if (auto* option = qobject_cast<QAbstractButton*>(Tab(i)))
            tab_group_->addButton(option);
    }
    return true;
}

QWidget* CDeviceProfileUI::Cached(QPointer<QWidget>& slot, const char* name) const {
    // QPointer turns null when its widget is destroyed, so a destroyed control is looked up again
    // instead of being used dangling; a failed lookup is retried on every call.
    if (slot.isNull())
        slot = ui::Window::FindControl(this, QString::fromLatin1(name));
    return slot.data();
}

ui::Combo* CDeviceProfileUI::ProfileCombo() const {
    return dynamic_cast<ui::Combo*>(Cached(combo_, "device_profile_combo"));
}

QWidget* CDeviceProfileUI::Tab(int index) const {
    if (index < 0 || index >= kTabCount)
        return nullptr;
    return Cached(tabs_[index], kTabNames[index]);
}

void CDeviceProfileUI::SetDeviceKind(int kind) {
    // The combo is not refilled here; InitProfiles or a refresh does that. Before SetFolders no
    // list exists, so only the kind is stored.
    kind_ = kind;
    if (!user_folder_.empty())
        MakeList();
}

void CDeviceProfileUI::SetFolders(std::filesystem::path user_folder,
                                  std::filesystem::path default_profile) {
    user_folder_ = std::move(user_folder);
    default_profile_ = std::move(default_profile);
    MakeList();
}

void CDeviceProfileUI::MakeList() {
    // Replaces any previous list object; the combo keeps showing old entries until the next
    // Resync.
    list_ = std::make_unique<storage::ProfileList>(kind_, user_folder_, default_profile_);
    WatchFolder();
}

void CDeviceProfileUI::WatchFolder() {
    // Watcher and timer are created once; later calls only change the watched folder.
    if (watcher_ == nullptr) {
        watcher_ = new QFileSystemWatcher(this);
        refresh_timer_ = new QTimer(this);
        refresh_timer_->setSingleShot(true);
        refresh_timer_->setInterval(kRefreshDelayMs);
        // QTimer::start restarts a running timer, so RefreshFromFile runs once, 100 ms after the
        // last change of a burst.
        connect(watcher_, &QFileSystemWatcher::directoryChanged, refresh_timer_,
                qOverload<>(&QTimer::start));
        connect(refresh_timer_, &QTimer::timeout, this, &CDeviceProfileUI::RefreshFromFile);
    }
    // The previous folder is dropped first, so after SetFolders only the new folder is watched.
    if (!watcher_->directories().isEmpty())
        watcher_->removePaths(watcher_->directories());
    // With an empty folder, or one EnsureFolder fails on, nothing is watched, and outside changes
    // then go unseen until the next refresh or InitProfiles.
    if (user_folder_.empty() || !storage::EnsureFolder(user_folder_))
        return;
    if (!watcher_->addPath(QString::fromStdString(user_folder_.string())))
        Z7_TRACE("profile bar: cannot watch %s", user_folder_.c_str());
}

void CDeviceProfileUI::RefreshFromFile() {
    ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || !list_)
        return;
    // Uuid and displayed name are captured before Resync rewrites the combo.
    const std::string uuid = SelectedUuid();
    const QString old_name = combo->currentText();
    Resync(uuid);
    bool still_there = false;
    // Searched by uuid in item data, since the entries' indices may have shifted.
    for (int i = 0; i < combo->count(); ++i)
        still_there |= combo->itemData(i).toString().toStdString() == uuid;
    if (!still_there && combo->count() > 0) {
        // The profile in use was deleted elsewhere: the device must not keep saving into it.
        Z7_TRACE("profile bar: profile %s was removed by another program", uuid.c_str());
        // For example, a recorded index of 5 with 3 entries selects entry 2, and -1 selects entry
        // 0. With an empty combo nothing is selected.
        SelectProfile(std::clamp(list_->GetSelectedIndex(), 0, combo->count() - 1), true);
    } else if (GetNameText() == old_name) {
        SetNameText(combo->currentText());  // renamed elsewhere; an edit in progress stays
    }
    // Deferred to the event loop so no message box opens in the middle of this refresh.
    QTimer::singleShot(0, this, [this] { ShowDataNotices(); });
}

int CDeviceProfileUI::ShowDataNotices() {
    // A message box runs an event loop, in which another refresh may come.
    if (showing_notices_)
        return 0;
    showing_notices_ = true;
    const int shown = appearance::ShowDataNotices(this);
    showing_notices_ = false;
    return shown;
}

bool CDeviceProfileUI::InitProfiles() {
    if (!list_)
        return false;
    // ok is only the list's result; the combo is still filled after a failed write, so the bar
    // shows what the list holds.
    const bool ok = list_->InitProfiles();
    // Shown once the caller's work is done, not in the middle of binding a page.
    QTimer::singleShot(0, this, [this] { ShowDataNotices(); });
    if (ProfileCombo() == nullptr)
        return ok;
    Resync({});
    // A recorded index of -1 becomes 0; SelectProfile records the selection in the list file
    // again, and ignores an index past the combo's end.
    SelectProfile(std::max(0, list_->GetSelectedIndex()), false);
    ApplyTabVisibility();
    return ok;
}

void CDeviceProfileUI::ApplyTabVisibility() {
    // Tabs with no rule for this kind keep whatever visibility they already have.
    for (const TabRule& rule : kTabRules) {
        if (rule.kind != kind_)
            continue;
        if (QWidget* tab = ui::Window::FindControl(this, QString::fromLatin1(rule.tab)))
            tab->setVisible(rule.visible);
    }
}

void CDeviceProfileUI::Resync(const std::string& uuid) {
    ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || !list_)
        return;
    const std::vector<storage::ProfileEntry> entries = list_->Entries();
    // The old index is the fallback when the uuid is empty or absent. It is clamped to the new
    // count, so with old index 3 and the list shrunk to 2 entries, entry 1 is selected; an empty
    // list gives -1.
    int select = combo->currentIndex();
    // Blocked so that clearing and refilling do not look like a user pick.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString name = FromUtf8(entries[i].name);
        combo->addItem(name, FromUtf8(entries[i].uuid));
        // The tooltip repeats the name, so the full name shows on hover.
        combo->setItemData(static_cast<int>(i), name, Qt::ToolTipRole);
        if (!uuid.empty() && entries[i].uuid == uuid)
            select = static_cast<int>(i);
    }
    combo->setCurrentIndex(std::min(select, combo->count() - 1));
}

std::string CDeviceProfileUI::SelectedUuid() const {
    const ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || combo->currentIndex() < 0)
        return {};
    return combo->currentData().toString().toStdString();
}

int CDeviceProfileUI::FileIndexOfSelected() const {
    const ui::Combo* combo = ProfileCombo();
    // Each call copies the entries and searches for the selected uuid; -1 also comes back when
    // that uuid has left the list file, for example through an outside deletion not yet refreshed.
    if (combo == nullptr || !list_ || combo->currentIndex() < 0)
        return -1;
    const std::string uuid = SelectedUuid();
    const std::vector<storage::ProfileEntry> entries = list_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].uuid == uuid)
            return static_cast<int>(i);
    }
    Z7_TRACE("profile bar: the selected profile is no longer in %s", list_->ListPath().c_str());
    return -1;
}

void CDeviceProfileUI::SelectTab(int index) {
    // An exclusive group cannot lose its selected button; "none selected" needs it off.
    if (tab_group_ != nullptr)
        tab_group_->setExclusive(false);
    for (int i = 0; i < kTabCount; ++i) {
        if (auto* option = qobject_cast<QAbstractButton*>(Tab(i))) {
            const QSignalBlocker blocker(option);
            option->setChecked(i == index);
        }
    }
    if (tab_group_ != nullptr)
        tab_group_->setExclusive(true);
}

std::string CDeviceProfileUI::GetCurrentUuid() const {
    return list_ ? list_->GetCurrentUuid() : std::string();
}

int CDeviceProfileUI::GetSelectedIndex() const {
    const ui::Combo* combo = ProfileCombo();
    return combo ? combo->currentIndex() : -1;
}

void CDeviceProfileUI::SelectProfile(int index, bool raise_event) {
    ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || !list_ || index < 0 || index >= combo->count())
        return;
    {
        // Blocked only around the index change, so the combo's own change signal stays silent and
        // the notify below is the only event.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(index);
    }
    SetNameText(combo->itemText(index));
    // Recorded by uuid lookup rather than by combo index, so a list file changed from outside
    // never records another profile.
    const int file_index = FileIndexOfSelected();
    if (file_index < 0 || !list_->SelectProfile(file_index))
        Z7_TRACE("profile bar: selection %d not recorded", index);
    if (raise_event)
        ui::RaiseNotify(combo, ui::notify::kItemSelect, index);
}

QString CDeviceProfileUI::GetNameText() const {
    const auto* edit = qobject_cast<QLineEdit*>(Cached(edit_, "device_profile_name_edit"));
    return edit ? edit->text() : QString();
}

void CDeviceProfileUI::SetNameText(const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(Cached(edit_, "device_profile_name_edit")))
        edit->setText(text);
}

void CDeviceProfileUI::ShowMenu(bool shown) {
    if (QWidget* menu = Cached(menu_, "profile_menu_layout"))
        menu->setVisible(shown);
}

bool CDeviceProfileUI::IsMenuShown() const {
    const QWidget* menu = Cached(menu_, "profile_menu_layout");
    return menu != nullptr && !menu->isHidden();
}

int CDeviceProfileUI::AddProfile() {
    ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || !list_ || combo->count() >= kMaxProfiles)
        return -1;
    // Captured before the list adds, so the profile in use can be recorded again afterwards.
    const int in_use = FileIndexOfSelected();
    const std::string uuid = SelectedUuid();
    const int index = list_->AddProfile();
    if (index < 0)
        return -1;
    // The new profile is not loaded; the list file keeps naming the one in use, so the next
    // start does not switch the device to a profile the user never chose.
    if (in_use >= 0 && !list_->SelectProfile(in_use))
        Z7_TRACE("profile bar: selection not recorded after adding");
    // Resync by the old uuid keeps the combo on the profile in use, with the new entry appended.
    Resync(uuid);
    return index;
}

int CDeviceProfileUI::CopyProfile() {
    if (ProfileCombo() == nullptr || !list_)
        return -1;
    const int source = FileIndexOfSelected();
    if (source < 0)
        return -1;
    const int index = list_->CopyProfile(source);
    // Runs even when the copy failed and index is -1, which only reloads the combo.
    Resync(SelectedUuid());
    return index;
}

int CDeviceProfileUI::DeleteProfile() {
    ui::Combo* combo = ProfileCombo();
    // The last remaining profile cannot be deleted.
    if (combo == nullptr || !list_ || combo->count() <= 1)
        return -1;
    const int index = FileIndexOfSelected();
    if (index < 0)
        return -1;
    const int next = list_->DeleteProfile(index);
    if (next < 0)
        return -1;
    // Resync adds entries in list order, so the list's index next is also the combo index.
    Resync({});
    // The device still holds the deleted profile; selecting with the event makes it load the
    // one now selected, so its later saves never go to a file that is gone.
    SelectProfile(next, true);
    return next;
}

storage::RenameResult CDeviceProfileUI::RenameProfile(const QString& name) {
    ui::Combo* combo = ProfileCombo();
    if (combo == nullptr || !list_)
        return storage::RenameResult::kNoProfile;
    const int item = combo->currentIndex();
    const storage::RenameResult result =
        list_->RenameProfile(item < 0 ? -1 : FileIndexOfSelected(), name.toStdString());
    if (result == storage::RenameResult::kRenamed) {
        // The text is updated in place at the combo index rather than by a refill, so the
        // selection does not move.
        combo->setItemText(item, name);
        combo->setItemData(item, name, Qt::ToolTipRole);
        SetNameText(name);
        combo->update();
    }
    return result;
}

bool CDeviceProfileUI::ResetProfile() {
    if (ProfileCombo() == nullptr || !list_)
        return false;
    const int index = FileIndexOfSelected();
    return index >= 0 && list_->ResetProfile(index);
}

storage::ImportResult CDeviceProfileUI::ImportProfile(const std::filesystem::path& path) {
    if (ProfileCombo() == nullptr || !list_)
        return {};
    storage::ImportResult result = list_->ImportProfile(path);
    // Only a successful import refills the combo, keeping the current uuid selected.
    if (result.status == storage::ImportStatus::kImported)
        Resync(SelectedUuid());
    return result;
}

bool CDeviceProfileUI::ExportProfile(const std::filesystem::path& path) const {
    // An empty path is refused before the list is asked.
    if (ProfileCombo() == nullptr || !list_ || path.empty())
        return false;
    const int index = FileIndexOfSelected();
    return index >= 0 && list_->ExportProfile(index, path);
}

int CDeviceProfileUI::GetProfileCount() const {
    return list_ ? list_->GetProfileCount() : 0;
}

std::filesystem::path CDeviceProfileUI::GetProfilePathAt(int index) const {
    return list_ ? list_->GetProfilePathAt(index) : std::filesystem::path();
}

}  // namespace zepho7::panels
