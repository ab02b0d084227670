/*
 * Shows a macro library as a name list and the selected macro's events as a three-column table,
 * and lets the user record, insert, move, delete and retime those events. HandleMacroNotify and
 * HandleMacroMenu turn control names and menu commands into calls on CMacroControlUI. The panel
 * passes those edits to events_, and its row methods (RowInserted, RowRemoved, RowChanged,
 * RowsReset, SelectionChanged) redraw the table from events_; saves and loads go through library_.
 * The updating_ counter, raised by OwnChange, marks list and table changes the panel makes itself,
 * so the selection signals they cause do not feed back. LoadLayout must have built the controls
 * before any of the list or table methods can do anything.
 */
#include "panels/macro_panel.h"

#include <QAbstractButton>
#include <QCursor>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>
#include <limits>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "panels/profile_actions.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/menu.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

namespace fs = std::filesystem;
using storage::RecordPlace;
using storage::TimingRule;

// Object names of the layout's controls; every lookup goes through Control(), so a name missing
// from the layout makes that step a no-op.
constexpr char kNameList[] = "macro_name_list";
constexpr char kActionList[] = "macro_action_list";
constexpr char kActionHost[] = "macro_action_list_host";
constexpr char kNameEdit[] = "macro_edit_macroname";
constexpr char kStart[] = "macro_btn_starredio";
constexpr char kStop[] = "macro_btn_stopredio";
constexpr char kCheckTime[] = "macro_check_time";
constexpr char kFixedTime[] = "macro_fixed_time_edit";
constexpr char kDelayEdit[] = "macro_delay";
constexpr int kRowHeight = 30;
// Item data role for the style name on each table cell; Qt::UserRole on column 0 holds the event's
// JSON text instead.
constexpr int kStyleRole = Qt::UserRole + 1;

// Shown only with a selected macro.
constexpr const char* kEditingControls[] = {"macro_action_layout", "mouse_move_layout",
                                            "macro_btn_export", "macro_btn_name_sub",
                                            "macro_btn_name_edit"};

// The move buttons and their edits, in direction order (left, right, up, down).
constexpr std::array<const char*, 4> kMoveButtons = {
    "macro_inset_moveleftkey_btn", "macro_inset_moverightkey_btn", "macro_inset_moveupkey_btn",
    "macro_inset_movedownkey_btn"};
// Indexed by the same direction as kMoveButtons, so button d reads its distance from edit d.
constexpr std::array<const char*, 4> kMoveEdits = {"mouse_x_left_edit", "mouse_x_right_edit",
                                                   "mouse_y_up_edit", "mouse_y_down_edit"};

// The menu's recording commands: (rule from the check box when 0, else the rule), mode.
struct RecordCommand {
    const char* name;
    // Nonzero values are cast straight to TimingRule in HandleMacroMenu; only 0 is resolved from
    // the check box at run time.
    int rule;  // 0: constant time when "macro_check_time" is checked, else record time
    input::HookMode mode;
};
// HandleMacroMenu and IsMacroMenuCommand both scan this table by exact, case-sensitive name.
constexpr RecordCommand kRecordCommands[] = {
    {"redio_previous_record_time", 0, input::kHookInsertBefore},
    {"redio_previous_constant_time", 2, input::kHookInsertBefore},
    {"redio_previous_ignore_time", 3, input::kHookInsertBefore},
    {"redio_later_record_time", 0, input::kHookInsertAfter},
    {"redio_later_constant_time", 2, input::kHookInsertAfter},
    {"redio_later_ignore_time", 3, input::kHookInsertAfter},
    {"macro_action_edit", 3, input::kHookReplace},
};

// The menu's button inserts: button, press (for a single event), click.
struct ButtonCommand {
    const char* name;
    int button;
    bool down;
    // When true, InsertButton is asked for a click, and down is then true in every entry.
    bool click;
};
constexpr ButtonCommand kButtonCommands[] = {
    {"left_down", storage::mouse_button::kLeft, true, false},
    {"left_up", storage::mouse_button::kLeft, false, false},
    {"left_click", storage::mouse_button::kLeft, true, true},
    {"middle_down", storage::mouse_button::kMiddle, true, false},
    {"middle_up", storage::mouse_button::kMiddle, false, false},
    {"middle_click", storage::mouse_button::kMiddle, true, true},
    {"right_down", storage::mouse_button::kRight, true, false},
    {"right_up", storage::mouse_button::kRight, false, false},
    {"right_click", storage::mouse_button::kRight, true, true},
    {"forward_down", storage::mouse_button::kForward, true, false},
    {"forward_up", storage::mouse_button::kForward, false, false},
    {"forward_click", storage::mouse_button::kForward, true, true},
    {"back_down", storage::mouse_button::kBack, true, false},
    {"back_up", storage::mouse_button::kBack, false, false},
    {"back_click", storage::mouse_button::kBack, true, true},
};

using ui::IsName;

// Parses the trimmed text of a line edit as a number; a control that is not a QLineEdit, or text
// that does not parse, gives 0 (" 42 " gives 42, "4x" gives 0).
long long EditNumber(const QWidget* control) {
    const auto* edit = qobject_cast<const QLineEdit*>(control);
    if (edit == nullptr)
        return 0;
    bool ok = false;
    const qlonglong value = edit->text().trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// Maps the hook's macro messages to where a recorded event goes; any other message gives nullopt,
// and the recording handlers then drop the event.
std::optional<RecordPlace> PlaceOf(input::HookMessage message) {
    using M = input::HookMessage;
    switch (message) {
        case M::kKeyboardMacro:
        case M::kMouseMacro:
            return RecordPlace::kAppend;
        case M::kKeyboardMacroPrevious:
        case M::kMouseMacroPrevious:
            return RecordPlace::kBefore;
        case M::kKeyboardMacroLater:
        case M::kMouseMacroLater:
            return RecordPlace::kAfter;
        case M::kKeyboardMacroSingle:
        case M::kMouseMacroSingle:
            return RecordPlace::kReplace;
        default:
            return std::nullopt;
    }
}

// Shows a confirm-only message box whose text is looked up from the given text id.
void Tell(QWidget* owner, const char* text_id) {
    appearance::ShowMessageBox(owner, QString::fromLatin1(text_id), appearance::MsgText::kTextId,
                               appearance::MsgButtons::kConfirm);
}

// Returns the chosen file path, or an empty string when the dialog is cancelled or returns no
// file; a preset test answer skips the dialog entirely.
QString AskMacroFile(QWidget* parent, bool save, const QString& name) {
    if (auto answer = TestFileDialogAnswer())
        return *answer;
    QFileDialog dialog(parent, QString(), FileDialogStartFolder(),
                       QString::fromLatin1(CMacroControlUI::kFilter));
    // Saving allows a new file and adds the ".mac" suffix, starting from the macro's name; opening
    // requires an existing file.
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("mac"));
        dialog.selectFile(name + QStringLiteral(".mac"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Raises the referenced counter for its lifetime and lowers it on destruction, so nested guards
// stack and updating_ is zero only when no guard is alive.
class OwnChange {
  public:
    explicit OwnChange(int& depth) : depth_(depth) { ++depth_; }
    ~OwnChange() { --depth_; }
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

  private:
    int& depth_;
};

// The delay column's editor: numbers only, at most 6 characters. Leaving it hands the text to
// the panel, then raises "killfocus" as "macro_delay", after which the window saves.
class DelayDelegate : public QStyledItemDelegate {
  public:
    DelayDelegate(CMacroControlUI& panel, QObject* parent)
        : QStyledItemDelegate(parent), panel_(panel) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* edit = new ui::Edit(parent);
        edit->setObjectName(QString::fromLatin1(kDelayEdit));
        ui::SetAttribute(edit, QStringLiteral("numberonly"), QStringLiteral("true"));
        ui::SetAttribute(edit, QStringLiteral("maxchar"), QStringLiteral("6"));
        edit->setStyleSheet(QStringLiteral("background-color:#444444;"));
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(index.data().toString());
    }
    // The model is not written here; the typed text goes to the panel, which stores it as the
    // row's delay in events_.
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            panel_.TypeDelay(index.row(), edit->text());
    }

  private:
    CMacroControlUI& panel_;
};

}  // namespace

// The layout is loaded only when a window is already reachable; otherwise LoadLayout has to be
// called later, before the list controls exist.
CMacroControlUI::CMacroControlUI(QWidget* parent) : ui::Box(ui::Box::Kind::Vertical, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    events_.SetObserver(this);
    // The page's function column shares its space with the lighting panel; on a small or scaled
    // screen the panel gives way (its content clipped) rather than widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

CMacroControlUI::~CMacroControlUI() {
    // Detaches from the event list first, so it holds no pointer to the panel being destroyed.
    events_.SetObserver(nullptr);
    // No path leaves the keyboard held.
    if (recording_ && hook_ != nullptr)
        static_cast<void>(hook_->RemoveHooks());
}

QWidget* CMacroControlUI::Control(const char* name) const {
    return ui::Window::FindControl(this, QString::fromLatin1(name));
}

// Looks up the id in the window's language, or with no language when the panel has no window.
QString CMacroControlUI::Text(const std::string& id) const {
    const ui::Window* window = ui::WindowOf(this);
    const QString qid = QString::fromStdString(id);
    QString text = appearance::LanguageText(window ? window->language() : nullptr, qid);
    // Key names without a text of their own show the key's name from the table.
    if (text == qid && qid.startsWith(QLatin1String("keyboard_key_")))
        text = qid.mid(13);
    return text;
}

// Safe to call more than once: the layout is built only while the name list is missing and the
// table only while actions_ is null, but each call resets editing, the stop button and an empty
// fixed-time edit.
bool CMacroControlUI::LoadLayout() {
    if (Control(kNameList) == nullptr) {
        ui::Window* window = ui::WindowOf(this);
        if (window == nullptr ||
            ui::Builder(*window).Build(QString::fromLatin1(kLayoutFile), this) == nullptr) {
            Z7_TRACE("macro panel: %s could not be built", kLayoutFile);
            return false;
        }
    }
    if (actions_ == nullptr) {
        // The event list: action, name and an editable delay per row.
        QWidget* host = Control(kActionHost);
        // Columns are action (fixed 70 px), name (stretching) and delay (fixed 64 px, the only one
        // with an editor); it is parented to the host control when the layout has one.
        auto* table = new QTableWidget(0, 3, host != nullptr ? host : this);
        table->setObjectName(QString::fromLatin1(kActionList));
        table->setProperty("class", QStringLiteral("macroactions"));
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(kRowHeight);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
        table->setColumnWidth(0, 70);
        table->setColumnWidth(2, 64);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setShowGrid(false);
        // Editing starts only from a click on a selected cell, a double click or the edit key, so
        // a single click just selects a row.
        table->setEditTriggers(QAbstractItemView::SelectedClicked |
                               QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed);
        table->setItemDelegateForColumn(2, new DelayDelegate(*this, table));
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        // The host's own layout is used when present; otherwise a vertical layout is created on
        // the host to hold the table.
        if (host != nullptr && host->layout() != nullptr)
            host->layout()->addWidget(table);
        else if (host != nullptr)
            (new QVBoxLayout(host))->addWidget(table);
        connect(table, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
            // Row changes caused by the panel itself (updating_ above zero) are not passed back to
            // events_, which already knows them.
            if (updating_ == 0)
                events_.Select(row);
        });
        // The action menu: inserts, replaces and recordings at the selected row.
        connect(table, &QTableWidget::customContextMenuRequested, this, [this](const QPoint&) {
            ui::Window* window = ui::WindowOf(this);
            // The menu opens only while not recording and with a macro selected, so its commands
            // always act on a loaded macro.
            if (window != nullptr && !recording_ && GetSelectedMacroIndex() >= 0)
                ui::PopupMenu(*window, QString::fromLatin1(kMenuFile), QCursor::pos());
        });
        actions_ = table;
    }
    EnableEditing(false);
    if (QWidget* stop = Control(kStop))
        stop->setVisible(false);
    if (auto* fixed = qobject_cast<QLineEdit*>(Control(kFixedTime));
        fixed && fixed->text().isEmpty())
        fixed->setText(QString::number(storage::kDefaultFixedDelay));
    return true;
}

// ---- Library ----

void CMacroControlUI::LoadMacroList(const fs::path& user_folder) {
    // An empty folder leaves the library and list untouched; otherwise library_ is replaced by one
    // opened on the folder.
    if (user_folder.empty())
        return;
    folder_ = user_folder;
    library_.emplace(user_folder);
    auto* list = qobject_cast<QListWidget*>(Control(kNameList));
    if (list == nullptr)
        return;
    {
        const OwnChange own(updating_);
        const QSignalBlocker block(list);
        list->clear();
        // Each row keeps the macro's guid in Qt::UserRole; SelectMacro treats a row whose guid is
        // empty as having no macro.
        for (const storage::MacroInfo& m : library_->Entries()) {
            auto* item = new QListWidgetItem(QString::fromStdString(m.name), list);
            item->setData(Qt::UserRole, QString::fromStdString(m.guid));
            item->setSizeHint(QSize(0, kRowHeight));
        }
    }
    // After a reload no macro is selected, so the event table is emptied and the editing controls
    // are disabled.
    events_.Clear();
    EnableEditing(false);
}

std::vector<std::string> CMacroControlUI::MacroNames() const {
    std::vector<std::string> names;
    if (const auto* list = qobject_cast<const QListWidget*>(Control(kNameList))) {
        for (int i = 0; i < list->count(); ++i)
            names.push_back(list->item(i)->text().toStdString());
    }
    return names;
}

// Returns -1 when there is no name list, and otherwise the list's current row, which is -1 with no
// selection.
int CMacroControlUI::GetSelectedMacroIndex() const {
    const auto* list = qobject_cast<const QListWidget*>(Control(kNameList));
    return list != nullptr ? list->currentRow() : -1;
}

void CMacroControlUI::SelectNameRow(int row) {
    auto* list = qobject_cast<QListWidget*>(Control(kNameList));
    if (list == nullptr)
        return;
    // Signals are blocked and updating_ raised, so choosing a row here does not run selection
    // handling; callers load the macro themselves with SelectMacro.
    const OwnChange own(updating_);
    const QSignalBlocker block(list);
    list->setCurrentRow(row);
}

std::string CMacroControlUI::AddMacro() {
    auto* list = qobject_cast<QListWidget*>(Control(kNameList));
    // Refuses without a library or list, or once the list already holds kMaxMacros rows; an empty
    // return means nothing was added.
    if (!library_ || list == nullptr || list->count() >= storage::MacroLibrary::kMaxMacros)
        return {};
    const std::string name = library_->AddMacro();
    if (name.empty())
        return {};
    // The library (which another program may have changed) is what the list shows.
    const std::vector<storage::MacroInfo> entries = library_->Entries();
    {
        const OwnChange own(updating_);
        const QSignalBlocker block(list);
        list->clear();
        for (const storage::MacroInfo& m : entries) {
            auto* item = new QListWidgetItem(QString::fromStdString(m.name), list);
            item->setData(Qt::UserRole, QString::fromStdString(m.guid));
            item->setSizeHint(QSize(0, kRowHeight));
        }
    }
    // The last row is selected and its events loaded, making it the macro being edited.
    SelectNameRow(list->count() - 1);
    SelectMacro();
    return name;
}

// Returns a default Renamed unless the library reports kRenamed; a duplicate name still carries
// the selected index so the caller knows the row.
CMacroControlUI::Renamed CMacroControlUI::RenameMacro() {
    Renamed r;
    auto* list = qobject_cast<QListWidget*>(Control(kNameList));
    auto* edit = qobject_cast<QLineEdit*>(Control(kNameEdit));
    const int index = GetSelectedMacroIndex();
    if (!library_ || list == nullptr || edit == nullptr || index < 0)
        return r;
    const std::string name = edit->text().toStdString();
    r.result = library_->RenameMacro(index, name);
    if (r.result == storage::MacroRenameResult::kDuplicate)
        r.index = index;
    if (r.result != storage::MacroRenameResult::kRenamed)
        return r;
    // Only after a successful rename does the list row take the new text and the name edit get
    // cleared.
    list->item(index)->setText(QString::fromStdString(name));
    edit->clear();
    r.name = name;
    r.index = index;
    return r;
}

void CMacroControlUI::SelectMacro() {
    const int index = GetSelectedMacroIndex();
    const auto* list = qobject_cast<const QListWidget*>(Control(kNameList));
    // With no library, list or selection, or a row without a guid, the event table is cleared and
    // nothing is loaded.
    if (!library_ || list == nullptr || index < 0 ||
        list->item(index)->data(Qt::UserRole).toString().isEmpty()) {
        events_.Clear();
        return;
    }
    EnableEditing(true);
    fs::path set_aside;
    // OpenEvents may fill set_aside with a path, and a non-empty path makes the panel show a
    // message after loading.
    events_.Load(library_->OpenEvents(index, &set_aside));
    if (!set_aside.empty())
        Tell(this, "message_macro_set_aside");
}

// Writes the current rows of events_ over the selected macro; false with no library or selection,
// or when the library fails.
bool CMacroControlUI::SaveMacro() {
    const int index = GetSelectedMacroIndex();
    if (!library_ || index < 0)
        return false;
    return library_->SaveEvents(index, events_.Events());
}

std::string CMacroControlUI::ImportMacro(const fs::path& source) {
    if (!library_ || source.empty())
        return {};
    const std::string name = library_->ImportMacro(source);
    if (name.empty())
        return {};
    // Reloading the whole list also clears the events and disables editing, and then the last row
    // is selected and loaded.
    LoadMacroList(folder_);
    SelectNameRow(library_->Count() - 1);
    SelectMacro();
    return name;
}

// False without a library or selection; otherwise the library's export result.
bool CMacroControlUI::ExportMacro(const fs::path& target) const {
    const int index = GetSelectedMacroIndex();
    return library_ && index >= 0 && library_->ExportMacro(index, target);
}

// Removes only the list row, not the library entry; out-of-range indexes are ignored.
void CMacroControlUI::RemoveMacroRow(int index) {
    auto* list = qobject_cast<QListWidget*>(Control(kNameList));
    if (list == nullptr || index < 0 || index >= list->count())
        return;
    {
        const OwnChange own(updating_);
        const QSignalBlocker block(list);
        delete list->takeItem(index);
    }
    events_.Clear();
    // With rows left, the first row becomes selected and is loaded; with none, editing stays
    // disabled.
    if (list->count() == 0) {
        EnableEditing(false);
        return;
    }
    SelectNameRow(0);
    SelectMacro();
}

void CMacroControlUI::EnableEditing(bool enabled) {
    for (const char* name : kEditingControls) {
        if (QWidget* c = Control(name))
            c->setEnabled(enabled);
    }
}

// ---- Recording ----

bool CMacroControlUI::ConstantTimeChecked() const {
    const auto* check = qobject_cast<const QAbstractButton*>(Control(kCheckTime));
    return check != nullptr && check->isChecked();
}

// Fails while already recording, without a hook, or unless InstallHooks returns exactly 1, and in
// those cases leaves no state changed.
bool CMacroControlUI::StartRecording(TimingRule rule, input::HookMode mode) {
    if (recording_ || hook_ == nullptr || hook_->InstallHooks(mode) != 1)
        return false;
    events_.StartRecording(rule, hook_->CurrentTime());
    if (rule == TimingRule::kConstantTime) {
        if (auto* fixed = qobject_cast<QLineEdit*>(Control(kFixedTime))) {
            const long long typed = EditNumber(fixed);
            // SetFixedDelay returns the delay the list keeps; when it differs from the typed
            // number, the edit is rewritten to match and its cursor moved to the end.
            const int kept = events_.SetFixedDelay(typed);
            if (kept != typed) {
                fixed->setText(QString::number(kept));
                fixed->setCursorPosition(static_cast<int>(fixed->text().size()));
            }
        }
    }
    // The flag is set only after the list is ready, because the hook handlers drop everything
    // while it is false.
    recording_ = true;
    SetLocked(true);
    return true;
}

void CMacroControlUI::StopRecording() {
    if (!recording_)
        return;
    // The flag is cleared before the hooks are removed, so any event still arriving is ignored.
    recording_ = false;
    SetLocked(false);
    if (hook_ != nullptr)
        static_cast<void>(hook_->RemoveHooks());
}

// While locked, the name tab and the action table, including every child, let mouse input pass
// through, the two editing tabs are disabled, and the start button is swapped for the stop button.
void CMacroControlUI::SetLocked(bool locked) {
    for (const char* name : {"macro_name_tab", kActionList}) {
        QWidget* c = Control(name);
        if (c == nullptr)
            continue;
        c->setAttribute(Qt::WA_TransparentForMouseEvents, locked);
        for (QWidget* child : c->findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents, locked);
    }
    for (const char* name : {"macro_tab_macroaction_edit", "macro_tab_macrodelay_edit"}) {
        if (QWidget* c = Control(name))
            c->setEnabled(!locked);
    }
    if (QWidget* start = Control(kStart))
        start->setVisible(!locked);
    if (QWidget* stop = Control(kStop))
        stop->setVisible(locked);
}

void CMacroControlUI::OnKeyEvent(input::HookMessage message, input::KeyEvent event) {
    const auto place = PlaceOf(message);
    // Events arriving outside a recording, or with a message PlaceOf does not map, are dropped.
    if (!recording_ || !place)
        return;
    static_cast<void>(events_.RecordKey(
        *place, {event.key_message, event.scan_code, event.extended, event.time_ms}));
}

void CMacroControlUI::OnMouseEvent(input::HookMessage message, input::MouseEvent event) {
    const auto place = PlaceOf(message);
    if (!recording_ || !place)
        return;
    bool on_stop = false;
    // A click on the visible stop button is flagged so it can be told apart from the recorded
    // input.
    if (const QWidget* stop = Control(kStop); stop != nullptr && stop->isVisible()) {
        // The hook reports device pixels of the root window.
        const qreal ratio = stop->devicePixelRatioF();
        const QRect logical(stop->mapToGlobal(QPoint(0, 0)), stop->size());
        // Logical coordinates are scaled by the device pixel ratio: at 1.5, a button at (100, 40)
        // sized 80×30 covers device pixels from (150, 60), 120×45.
        const QRectF device(logical.topLeft() * ratio, logical.size() * ratio);
        on_stop = device.contains(QPointF(event.root_x, event.root_y));
    }
    static_cast<void>(events_.RecordMouse(
        *place, {event.mouse_message, event.extra_button, event.time_ms, on_stop}));
}

// The timer is killed first, so each SetTimer gives one scroll, to the row events_ has selected.
void CMacroControlUI::OnScrollTimer() {
    if (ui::Window* window = ui::WindowOf(this))
        window->KillTimer(this, kTimerScroll);
    if (actions_ != nullptr && events_.Selected() >= 0)
        actions_->scrollToItem(actions_->item(events_.Selected(), 0));
}

// ---- Editing ----

bool CMacroControlUI::InsertMovement(int direction) {
    // Directions outside 0..3 are refused; the distance comes from the matching edit, or 0 when
    // that text does not parse.
    if (direction < 0 || direction >= static_cast<int>(kMoveEdits.size()))
        return false;
    return events_.InsertMovement(direction,
                                  EditNumber(Control(kMoveEdits[static_cast<size_t>(direction)])));
}

// Called by the delay editor when it is left; unparsable text is stored as a delay of 0.
void CMacroControlUI::TypeDelay(int row, const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    events_.SetDelay(row, ok ? value : 0);
}

// ---- The action list follows the rows ----

void CMacroControlUI::ShowRow(int row) {
    // The row must exist in events_.Rows(); cells are created when missing and otherwise updated
    // in place.
    if (actions_ == nullptr)
        return;
    const storage::MacroRow& r = events_.Rows()[static_cast<size_t>(row)];
    const storage::EventFields f = storage::FieldsOf(r.event);
    const bool keyboard =
        f.type == storage::event_type::kKey || f.type == storage::event_type::kModifier;
    // Writes one cell's text, style name and colour, and allows editing only when asked to, which
    // only the delay column is.
    auto set = [this, row](int column, const QString& text, const char* style, QColor colour,
                           bool editable) {
        QTableWidgetItem* item = actions_->item(row, column);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            actions_->setItem(row, column, item);
        }
        item->setText(text);
        item->setData(kStyleRole, QString::fromLatin1(style));
        item->setForeground(colour);
        item->setFlags(editable ? item->flags() | Qt::ItemIsEditable
                                : item->flags() & ~Qt::ItemIsEditable);
    };
    set(0, Text(f.down ? "macro_action_down" : "macro_action_up"),
        f.down ? "macro_label_down_style" : "macro_label_up_style",
        f.down ? QColor(0x5F, 0xD3, 0x8D) : QColor(0xE0, 0xA4, 0x58), false);
    // With no name entry for the event, the name column shows the raw button number instead.
    const std::string entry = storage::EventNameEntry(f);
    set(1, entry.empty() ? QString::number(f.button) : Text(entry),
        keyboard ? "macro_label_keyboard_style" : "macro_label_mouse_style",
        keyboard ? QColor(0xE6, 0xE8, 0xEE) : QColor(0x7F, 0xB8, 0xFF), false);
    set(2, QString::number(r.delay), "macro_label_text_style", QColor(0xE6, 0xE8, 0xEE), true);
    // The event as JSON text, the row's data.
    actions_->item(row, 0)->setData(Qt::UserRole, QString::fromStdString(r.event.toStyledString()));
}

void CMacroControlUI::RowInserted(int row) {
    if (actions_ == nullptr)
        return;
    // Inserting and removing rows can move the current cell, so updating_ keeps that change from
    // going back to events_.
    const OwnChange own(updating_);
    actions_->insertRow(row);
    ShowRow(row);
}

void CMacroControlUI::RowRemoved(int row) {
    if (actions_ == nullptr)
        return;
    const OwnChange own(updating_);
    actions_->removeRow(row);
}

void CMacroControlUI::RowChanged(int row) {
    if (actions_ == nullptr)
        return;
    const OwnChange own(updating_);
    ShowRow(row);
}

void CMacroControlUI::RowsReset() {
    if (actions_ == nullptr)
        return;
    const OwnChange own(updating_);
    // Painting is held off while the table is emptied, sized to events_.Count() and refilled row
    // by row.
    actions_->setUpdatesEnabled(false);
    actions_->clearContents();
    actions_->setRowCount(events_.Count());
    for (int row = 0; row < events_.Count(); ++row)
        ShowRow(row);
    actions_->setUpdatesEnabled(true);
}

void CMacroControlUI::SelectionChanged(int row) {
    if (actions_ == nullptr)
        return;
    {
        const OwnChange own(updating_);
        // A negative row clears the selection and sets no current cell.
        if (row < 0)
            actions_->clearSelection();
        actions_->setCurrentCell(row, row < 0 ? -1 : 0);
    }
    // The newest row comes into view a little later, once the list has laid it out.
    if (row >= 0 && recording_) {
        if (ui::Window* window = ui::WindowOf(this))
            window->SetTimer(this, kTimerScroll, kScrollDelayMs);
    }
}

// ---- Notifications ----

namespace {

// A save with no macro selected gives kNothing without a message; any other failed save shows one
// and gives kSaveFailed.
MacroOutcome Saved(CMacroControlUI& panel, QWidget* owner) {
    if (panel.SaveMacro())
        return {MacroAction::kSaved};
    if (panel.GetSelectedMacroIndex() < 0)
        return {MacroAction::kNothing};
    Tell(owner, "message_macro_file_not_written");
    return {MacroAction::kSaveFailed};
}

// Saves after an edit that changed the rows.
MacroOutcome Edited(CMacroControlUI& panel, bool changed, QWidget* owner) {
    return changed ? Saved(panel, owner) : MacroOutcome{MacroAction::kNothing};
}

// A second start while recording is ignored; a refused start shows a message.
MacroOutcome Start(CMacroControlUI& panel, TimingRule rule, input::HookMode mode, QWidget* owner) {
    if (panel.Recording())
        return {MacroAction::kNothing};
    if (panel.StartRecording(rule, mode))
        return {MacroAction::kRecordingStarted};
    Tell(owner, "message_recording_unavailable");
    return {MacroAction::kRecordingRefused};
}

}  // namespace

MacroOutcome HandleMacroNotify(CMacroControlUI& panel, const ui::Notification& n,
                               QWidget* dialog_parent) {
    // Dialogs and messages go to the given parent, or to the panel when none is given.
    QWidget* owner = dialog_parent != nullptr ? dialog_parent : &panel;
    const QString& name = n.sender_name;
    if (n.type == QLatin1String(ui::notify::kItemSelect)) {
        // A selection caused by the panel's own list changes is not handled again.
        if (!IsName(name, kNameList) || panel.Updating())
            return {MacroAction::kNotHandled};
        panel.SelectMacro();
        return {MacroAction::kSelected};
    }
    if (n.type == QLatin1String(ui::notify::kKillFocus)) {
        // Leaving the delay editor saves the macro, so each typed delay is written at once.
        if (!IsName(name, kDelayEdit))
            return {MacroAction::kNotHandled};
        return Saved(panel, owner);
    }
    // Apart from item selection and leaving the delay editor, only clicks are handled.
    if (n.type != QLatin1String(ui::notify::kClick))
        return {MacroAction::kNotHandled};

    storage::MacroEventList& events = panel.Events();
    if (IsName(name, kStart)) {
        // The start button always records with kHookRecord, with the timing rule taken from the
        // check box.
        return Start(
            panel,
            panel.ConstantTimeChecked() ? TimingRule::kConstantTime : TimingRule::kRecordTime,
            input::kHookRecord, owner);
    }
    if (IsName(name, kStop)) {
        if (!panel.Recording())
            return {MacroAction::kNothing};
        // Recording stops before the save; the save's result is not reported.
        panel.StopRecording();
        panel.SaveMacro();
        return {MacroAction::kRecordingStopped};
    }
    if (IsName(name, "macro_btn_name_add")) {
        const std::string added = panel.AddMacro();
        return {added.empty() ? MacroAction::kNothing : MacroAction::kAdded, added};
    }
    // Only asks for deletion when a macro is selected; nothing is removed here.
    if (IsName(name, "macro_btn_name_sub"))
        return {panel.GetSelectedMacroIndex() >= 0 ? MacroAction::kDeleteAsked
                                                   : MacroAction::kNothing};
    if (IsName(name, "macro_btn_name_edit")) {
        const CMacroControlUI::Renamed r = panel.RenameMacro();
        switch (r.result) {
            case storage::MacroRenameResult::kRenamed:
                return {MacroAction::kRenamed, r.name, r.index};
            case storage::MacroRenameResult::kDuplicate:
                Tell(owner, "message_text_5");
                return {MacroAction::kNothing};
            default:
                return {MacroAction::kNothing};
        }
    }
    if (IsName(name, "macro_btn_save"))
        return Saved(panel, owner);
    if (IsName(name, "macro_btn_cancel")) {
        // Cancel reloads the selected macro from the library, dropping edits that were not saved.
        panel.SelectMacro();
        return {MacroAction::kSelected};
    }
    if (IsName(name, "macro_btn_import")) {
        const QString file = AskMacroFile(owner, false, {});
        if (file.isEmpty())
            return {MacroAction::kNothing};
        const std::string added = panel.ImportMacro(fs::path(file.toStdString()));
        if (added.empty()) {
            Tell(owner, "message_macro_import_failed");
            return {MacroAction::kImportFailed};
        }
        return {MacroAction::kImported, added};
    }
    if (IsName(name, "macro_btn_export")) {
        const int index = panel.GetSelectedMacroIndex();
        if (index < 0)
            return {MacroAction::kNothing};
        const QString file = AskMacroFile(
            owner, true, QString::fromStdString(panel.MacroNames()[static_cast<size_t>(index)]));
        if (file.isEmpty())
            return {MacroAction::kNothing};
        if (panel.ExportMacro(fs::path(file.toStdString())))
            return {MacroAction::kExported};
        Tell(owner, "message_macro_export_failed");
        return {MacroAction::kExportFailed};
    }
    // Each row edit saves the macro only when events_ reports that the rows changed.
    if (IsName(name, "macro_btn_uptop"))
        return Edited(panel, events.MoveTop(), owner);
    if (IsName(name, "macro_btn_up"))
        return Edited(panel, events.MoveUp(), owner);
    if (IsName(name, "macro_btn_down"))
        return Edited(panel, events.MoveDown(), owner);
    if (IsName(name, "macro_btn_downbottom"))
        return Edited(panel, events.MoveBottom(), owner);
    if (IsName(name, "macro_btn_delete"))
        return Edited(panel, events.DeleteSelected(), owner);
    if (IsName(name, "macro_btn_deleteall"))
        return Edited(panel, events.DeleteAll(), owner);
    for (size_t d = 0; d < kMoveButtons.size(); ++d) {
        // These four are matched with their case.
        if (name == QLatin1String(kMoveButtons[d]))
            return Edited(panel, panel.InsertMovement(static_cast<int>(d)), owner);
    }
    return {MacroAction::kNotHandled};
}

// True for any name in either command table, compared exactly and with case.
bool IsMacroMenuCommand(const QString& command) {
    for (const RecordCommand& c : kRecordCommands) {
        if (command == QLatin1String(c.name))
            return true;
    }
    for (const ButtonCommand& c : kButtonCommands) {
        if (command == QLatin1String(c.name))
            return true;
    }
    return false;
}

MacroOutcome HandleMacroMenu(CMacroControlUI& panel, const QString& command,
                             QWidget* dialog_parent) {
    QWidget* owner = dialog_parent != nullptr ? dialog_parent : &panel;
    for (const RecordCommand& c : kRecordCommands) {
        if (command != QLatin1String(c.name))
            continue;
        // A rule of 0 is replaced by the check box's choice; other rules and the hook mode come
        // from the table.
        TimingRule rule = static_cast<TimingRule>(c.rule);
        if (c.rule == 0)
            rule =
                panel.ConstantTimeChecked() ? TimingRule::kConstantTime : TimingRule::kRecordTime;
        return Start(panel, rule, c.mode, owner);
    }
    for (const ButtonCommand& c : kButtonCommands) {
        if (command == QLatin1String(c.name))
            return Edited(panel, panel.Events().InsertButton(c.button, c.down, c.click), owner);
    }
    return {MacroAction::kNotHandled};
}

}  // namespace zepho7::panels
