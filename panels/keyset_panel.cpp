/*
 * Edits one key's function assignment through a panel of category pages, with a category combo
 * that switches the visible page. SetEntry stores the key with its current and default codes and
 * shows the current one: keycodes::SelectionOfCode turns the code into a KeySelection, and
 * ShowSelection writes that into the selected category's controls. While a show is in progress,
 * the OwnChangeGuard count is raised, and HandleKeySetNotify answers kNothing to any combo or
 * option notification it causes. User changes arrive as notifications that HandleKeySetNotify maps
 * to KeySetAction values. EncodeSelection reads every control back into a KeySelection and encodes
 * it with the stored codes. OnKeyEvent fills the keyboard page from a hooked key press. Controls
 * are looked up by name on each use, not cached.
 */
#include "panels/keyset_panel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <algorithm>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

using keycodes::FunctionCode;
using keycodes::KeySelection;

// Finding this control shows that the layout is built, and it is also the area that is hidden when
// no category applies.
constexpr char kArea[] = "keyset_layout";
constexpr char kCategoryCombo[] = "keyset_function_combo";
constexpr char kPages[] = "function_switch_tablayout";
constexpr char kKeyEdit[] = "keyset_keyboard_text_edit";
constexpr char kModifierPrefix[] = "key_ComBox_check_";
// EnableButtons toggles only these three; key_butt_keydefalut is never disabled by it.
constexpr const char* kButtons[] = {"key_butt_keysave", "key_butt_keycancel", "key_butt_prosave"};

// Selecting in any of these applies the assignment at once.
constexpr const char* kApplyingCombos[] = {kCategoryCombo,
                                           "keyset_mousekey_combo",
                                           "keyset_mouseswing_combo",
                                           "keyset_mousewheel_combo",
                                           "keyset_mousedpi_combo",
                                           "keyset_media_combo",
                                           "keyset_system_combo",
                                           "keyset_macro_combo",
                                           "keyset_macro_over_combo",
                                           "keyset_gunkey_combo",
                                           "keyset_combokey_combo"};
// Leaving any of these applies it.
constexpr const char* kApplyingEdits[] = {
    "keyset_mouseswing_num_edit",     "keyset_mouseswing_delay_edit",
    "keyset_mouseswing_speed_edit",   "keyset_mousewheel_num_edit",
    "keyset_mousewheel_delay_edit",   "keyset_mousewheel_speed_edit",
    "keyset_mousefire_interval_edit", "keyset_mousefire_num_edit",
    "keyset_macro_cycle_edit"};

// Counts the panel's own changes of its controls, whose notifications the handler ignores.
class OwnChangeGuard {
  public:
    // The count is a depth, not a flag: nested guards keep it above zero until the outermost one
    // ends. Copying is deleted so that each increment has exactly one decrement.
    explicit OwnChangeGuard(int& depth) : depth_(depth) { ++depth_; }
    ~OwnChangeGuard() { --depth_; }
    OwnChangeGuard(const OwnChangeGuard&) = delete;
    OwnChangeGuard& operator=(const OwnChangeGuard&) = delete;

  private:
    int& depth_;
};

using ui::IsName;

// Surrounding spaces are ignored, so " 12 " reads as 12. Empty or non-numeric text, or a control
// that is not a line edit, reads as 0.
int Number(const QWidget* control) {
    const auto* edit = qobject_cast<const QLineEdit*>(control);
    if (edit == nullptr)
        return 0;
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

void SetNumber(QWidget* control, int value) {
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QString::number(value));
}

int ComboIndex(const QWidget* control) {
    const auto* combo = qobject_cast<const QComboBox*>(control);
    return combo != nullptr ? combo->currentIndex() : -1;
}

// An index at or past the item count becomes -1, clearing the selection. With 4 items, index 4
// selects nothing.
void SetComboIndex(QWidget* control, int index) {
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(index < combo->count() ? index : -1);
}

}  // namespace

CKeySetControlUI::CKeySetControlUI(QWidget* parent) : ui::Box(ui::Box::Kind::Vertical, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    // The page's function column shares its space with the lighting panel; on a small or scaled
    // screen the panel gives way (its content clipped) rather than widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

bool CKeySetControlUI::LoadLayout() {
    // A layout that is already built is not built again.
    if (Control(kArea) != nullptr)
        return true;
    ui::Window* window = ui::WindowOf(this);
    if (window == nullptr ||
        ui::Builder(*window).Build(QString::fromLatin1(kLayoutFile), this) == nullptr) {
        Z7_TRACE("key panel: %s could not be built", kLayoutFile);
        return false;
    }
    return true;
}

QWidget* CKeySetControlUI::Control(const char* name) const {
    return ui::Window::FindControl(this, QString::fromLatin1(name));
}

void CKeySetControlUI::BindControls() {
    // The controls are looked up by name on use; tell which the layout lacks, once.
    for (const char* name : {kArea, kCategoryCombo, kPages, kKeyEdit, "key_butt_keydefalut",
                             "key_butt_keysave", "key_butt_keycancel", "key_butt_prosave"}) {
        if (Control(name) == nullptr)
            Z7_TRACE("key panel: no control %s", name);
    }
}

void CKeySetControlUI::SetDeviceKind(int kind) {
    kind_ = kind;
    auto* combo = qobject_cast<QComboBox*>(Control(kCategoryCombo));
    auto* view = combo != nullptr ? qobject_cast<QListView*>(combo->view()) : nullptr;
    if (view == nullptr)
        return;
    // Each item's data is its category number stored as text. For the keyboard kind the DPI and
    // gun-key rows are hidden in the drop-down list. For any other kind every row is unhidden, so
    // switching kinds brings them back.
    for (int i = 0; i < combo->count(); ++i) {
        const int category = combo->itemData(i).toString().toInt();
        const bool hidden = kind == kKindKeyboard && (category == keycodes::kCategoryDpi ||
                                                      category == keycodes::kCategoryGunKey);
        view->setRowHidden(i, hidden);
    }
}

void CKeySetControlUI::ShowFunctionArea(bool shown) {
    if (QWidget* area = Control(kArea))
        area->setVisible(shown);
}

bool CKeySetControlUI::FunctionAreaShown() const {
    const QWidget* area = Control(kArea);
    // isHidden reports the area's own hidden state, so the answer holds even while an ancestor is
    // invisible.
    return area != nullptr && !area->isHidden();
}

void CKeySetControlUI::SetMacroNames(std::span<const std::string> names) {
    auto* combo = qobject_cast<QComboBox*>(Control("keyset_macro_combo"));
    if (combo == nullptr)
        return;
    // The list is rebuilt without notifications and left with no selection, so no macro is applied
    // by the refill itself.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& name : names)
        combo->addItem(QString::fromStdString(name));
    combo->setCurrentIndex(-1);
}

void CKeySetControlUI::AddMacroName(const std::string& name) {
    if (auto* combo = qobject_cast<QComboBox*>(Control("keyset_macro_combo"))) {
        const QSignalBlocker block(combo);
        combo->addItem(QString::fromStdString(name));
    }
}

void CKeySetControlUI::RenameMacroName(int index, const std::string& name) {
    auto* combo = qobject_cast<QComboBox*>(Control("keyset_macro_combo"));
    if (combo != nullptr && index >= 0 && index < combo->count())
        combo->setItemText(index, QString::fromStdString(name));
}

void CKeySetControlUI::RemoveMacroName(int index) {
    auto* combo = qobject_cast<QComboBox*>(Control("keyset_macro_combo"));
    if (combo != nullptr && index >= 0 && index < combo->count()) {
        const QSignalBlocker block(combo);
        combo->removeItem(index);
    }
}

void CKeySetControlUI::SetEntry(int key, FunctionCode current, FunctionCode default_code) {
    key_ = key;
    current_ = current;
    default_ = default_code;
    ShowCode(current_);
}

KeySelection CKeySetControlUI::ReadSelection() const {
    KeySelection s;
    // The category comes only from the current item's data. Text that does not parse gives -1;
    // with no current item the category keeps the KeySelection default.
    if (const auto* combo = qobject_cast<const QComboBox*>(Control(kCategoryCombo));
        combo != nullptr && combo->currentIndex() >= 0) {
        bool ok = false;
        const int c = combo->currentData().toString().toInt(&ok);
        s.category = ok ? c : -1;
    }
    s.mouse_button_row = ComboIndex(Control("keyset_mousekey_combo"));
    s.swing = {Number(Control("keyset_mouseswing_delay_edit")),
               Number(Control("keyset_mouseswing_speed_edit")),
               Number(Control("keyset_mouseswing_num_edit")),
               ComboIndex(Control("keyset_mouseswing_combo"))};
    s.wheel = {Number(Control("keyset_mousewheel_delay_edit")),
               Number(Control("keyset_mousewheel_speed_edit")),
               Number(Control("keyset_mousewheel_num_edit")),
               ComboIndex(Control("keyset_mousewheel_combo"))};
    s.dpi_row = ComboIndex(Control("keyset_mousedpi_combo"));
    s.fire_interval = Number(Control("keyset_mousefire_interval_edit"));
    s.fire_count = Number(Control("keyset_mousefire_num_edit"));
    // When several modifier options are checked, the highest number wins, since each later match
    // overwrites it.
    for (int n = 0; n < keycodes::kModifierOptions; ++n) {
        const QByteArray name = QByteArray(kModifierPrefix) + QByteArray::number(n);
        const auto* option = qobject_cast<const QAbstractButton*>(Control(name.constData()));
        if (option != nullptr && option->isChecked())
            s.modifier_option = n;
    }
    const auto* key_edit = qobject_cast<const QLineEdit*>(Control(kKeyEdit));
    // The captured usage is used only while the edit shows a key name, so a cleared edit leaves
    // key_usage at its default.
    if (key_edit != nullptr && !key_edit->text().isEmpty())
        s.key_usage = captured_usage_;
    s.media_row = ComboIndex(Control("keyset_media_combo"));
    s.system_row = ComboIndex(Control("keyset_system_combo"));
    s.shortcut_row = ComboIndex(Control("keyset_combokey_combo"));
    s.macro_index = ComboIndex(Control("keyset_macro_combo"));
    // Repeat mode and gun row never go below 0, so an empty selection reads as the first row; the
    // other rows stay -1.
    s.repeat_mode = std::max(0, ComboIndex(Control("keyset_macro_over_combo")));
    s.cycle_count = Number(Control("keyset_macro_cycle_edit"));
    s.gun_row = std::max(0, ComboIndex(Control("keyset_gunkey_combo")));
    return s;
}

FunctionCode CKeySetControlUI::EncodeSelection() {
    const auto* macros = qobject_cast<const QComboBox*>(Control("keyset_macro_combo"));
    // The macro count is passed to the encoder, and the result replaces current_, so a later
    // ShowCurrent shows the new code.
    current_ = keycodes::EncodeSelection(ReadSelection(), current_, default_,
                                         macros != nullptr ? macros->count() : 0);
    return current_;
}

QString CKeySetControlUI::KeyName(int row) const {
    if (row < 0)
        return {};
    // row must be a valid KeyTable index; only negative rows are turned away above.
    const QString id = QString::fromLatin1(keycodes::KeyTable()[static_cast<size_t>(row)].entry);
    const ui::Window* window = ui::WindowOf(this);
    const QString text = appearance::LanguageText(window ? window->language() : nullptr, id);
    return text == id ? id.mid(13) : text;  // without a text: the name after "keyboard_key_"
}

void CKeySetControlUI::SelectCategory(int category) {
    auto* combo = qobject_cast<QComboBox*>(Control(kCategoryCombo));
    // The item is found by its category as text. An unknown category hides the whole function
    // area.
    const int item = combo != nullptr ? combo->findData(QString::number(category)) : -1;
    if (item < 0) {
        ShowFunctionArea(false);
        return;
    }
    ShowFunctionArea(true);
    combo->setCurrentIndex(item);
    // The pages must be in the same order as the combo items, since the page index is the item
    // index.
    if (auto* pages = qobject_cast<QStackedWidget*>(Control(kPages)))
        pages->setCurrentIndex(item);
}

void CKeySetControlUI::ShowSelection(const KeySelection& s) {
    // The guard covers SelectCategory's setCurrentIndex too, so its selection notification is
    // answered with kNothing.
    const OwnChangeGuard guard(updating_);
    // Only the controls on the page of s.category are written; the other pages keep what they
    // showed.
    switch (s.category) {
        case keycodes::kCategoryMouseButton:
            SetComboIndex(Control("keyset_mousekey_combo"), s.mouse_button_row);
            break;
        case keycodes::kCategorySwing:
            SetNumber(Control("keyset_mouseswing_delay_edit"), s.swing.delay);
            SetNumber(Control("keyset_mouseswing_speed_edit"), s.swing.speed);
            SetNumber(Control("keyset_mouseswing_num_edit"), s.swing.count);
            SetComboIndex(Control("keyset_mouseswing_combo"), s.swing.direction);
            break;
        case keycodes::kCategoryWheel:
            SetNumber(Control("keyset_mousewheel_delay_edit"), s.wheel.delay);
            SetNumber(Control("keyset_mousewheel_speed_edit"), s.wheel.speed);
            SetNumber(Control("keyset_mousewheel_num_edit"), s.wheel.count);
            SetComboIndex(Control("keyset_mousewheel_combo"), s.wheel.direction);
            break;
        case keycodes::kCategoryDpi:
            SetComboIndex(Control("keyset_mousedpi_combo"), s.dpi_row);
            break;
        case keycodes::kCategoryFire:
            SetNumber(Control("keyset_mousefire_interval_edit"), s.fire_interval);
            SetNumber(Control("keyset_mousefire_num_edit"), s.fire_count);
            break;
        case keycodes::kCategoryKeyboard: {
            // Only the option whose number matches modifier_option ends up checked.
            for (int n = 0; n < keycodes::kModifierOptions; ++n) {
                const QByteArray name = QByteArray(kModifierPrefix) + QByteArray::number(n);
                if (auto* option = qobject_cast<QAbstractButton*>(Control(name.constData())))
                    option->setChecked(n == s.modifier_option);
            }
            // captured_usage_ is stored so that ReadSelection returns the same key, even though
            // the edit shows only its name.
            captured_usage_ = s.key_usage;
            if (auto* edit = qobject_cast<QLineEdit*>(Control(kKeyEdit)))
                edit->setText(KeyName(s.key_row));
            break;
        }
        case keycodes::kCategoryMedia:
            SetComboIndex(Control("keyset_media_combo"), s.media_row);
            break;
        case keycodes::kCategorySystem:
            SetComboIndex(Control("keyset_system_combo"), s.system_row);
            break;
        case keycodes::kCategoryShortcut:
            SetComboIndex(Control("keyset_combokey_combo"), s.shortcut_row);
            break;
        case keycodes::kCategoryMacro:
            SetComboIndex(Control("keyset_macro_combo"), s.macro_index);
            SetComboIndex(Control("keyset_macro_over_combo"), s.repeat_mode);
            // The cycle count edit is written, and its layout shown, only in counted repeat mode.
            if (s.repeat_mode == keycodes::kRepeatCounted)
                SetNumber(Control("keyset_macro_cycle_edit"), s.cycle_count);
            if (QWidget* cycle = Control("keyset_macro_cycle_layout"))
                cycle->setVisible(s.repeat_mode == keycodes::kRepeatCounted);
            break;
        case keycodes::kCategoryGunKey:
            SetComboIndex(Control("keyset_gunkey_combo"), s.gun_row);
            break;
        // An unknown category writes nothing, and SelectCategory then hides the area.
        default:
            break;
    }
    SelectCategory(s.category);
}

void CKeySetControlUI::ShowCode(FunctionCode code) {
    const std::optional<KeySelection> s = keycodes::SelectionOfCode(code, default_);
    // A code that SelectionOfCode cannot describe hides the area instead of showing stale
    // controls.
    if (!s) {
        ShowFunctionArea(false);
        return;
    }
    ShowSelection(*s);
}

void CKeySetControlUI::EnableButtons(bool enabled) {
    for (const char* name : kButtons) {
        if (QWidget* button = Control(name))
            button->setEnabled(enabled);
    }
}

bool CKeySetControlUI::OnKeyEvent(input::HookMessage message, input::KeyEvent event) {
    // Only single-key hook messages with a scan code that fits in a byte are used; key-up messages
    // are ignored. System key-down also counts, so keys pressed with Alt are captured.
    if (message != input::HookMessage::kSingleKey || event.scan_code > 0xFF)
        return false;
    const bool down =
        event.key_message == input::kKeyDown || event.key_message == input::kSystemKeyDown;
    if (!down)
        return false;
    // A false return leaves the event unconsumed: when the scan code has no row or the edit is
    // missing.
    const int row = keycodes::CapturedKeyRow(static_cast<uint8_t>(event.scan_code), event.extended);
    auto* edit = qobject_cast<QLineEdit*>(Control(kKeyEdit));
    if (row < 0 || edit == nullptr)
        return false;
    captured_usage_ = keycodes::KeyTable()[static_cast<size_t>(row)].code.code2;
    // The guard covers only setText, so the edit change causes no apply.
    const OwnChangeGuard guard(updating_);
    edit->setText(KeyName(row));
    return true;
}

KeySetAction HandleKeySetNotify(CKeySetControlUI& panel, const ui::Notification& n) {
    const QString& name = n.sender_name;
    if (n.type == QLatin1String(ui::notify::kClick)) {
        if (IsName(name, "key_butt_keysave"))
            return KeySetAction::kApply;
        // The default code is only shown, not applied, and the buttons are enabled so it can then
        // be saved.
        if (IsName(name, "key_butt_keydefalut")) {
            panel.ShowDefault();
            panel.EnableButtons(true);
            return KeySetAction::kShowDefault;
        }
        // Cancel shows the stored current code again and disables the save buttons.
        if (IsName(name, "key_butt_keycancel")) {
            panel.ShowCurrent();
            panel.EnableButtons(false);
            return KeySetAction::kCancel;
        }
        if (IsName(name, "key_butt_prosave"))
            return KeySetAction::kWrite;
        return KeySetAction::kNotHandled;
    }
    // Notifications from other combos give kNotHandled. Those from this panel's combos give
    // kNothing during a show, and kApply otherwise.
    if (n.type == QLatin1String(ui::notify::kItemSelect)) {
        bool ours = false;
        for (const char* combo : kApplyingCombos)
            ours = ours || IsName(name, combo);
        if (!ours)
            return KeySetAction::kNotHandled;
        if (panel.Updating())
            return KeySetAction::kNothing;
        if (IsName(name, kCategoryCombo)) {
            // The category's page comes with its item.
            if (auto* pages = qobject_cast<QStackedWidget*>(
                    ui::Window::FindControl(&panel, QString::fromLatin1(kPages))))
                pages->setCurrentIndex(static_cast<int>(n.wparam));
        }
        if (IsName(name, "keyset_macro_over_combo")) {
            if (QWidget* cycle =
                    ui::Window::FindControl(&panel, QStringLiteral("keyset_macro_cycle_layout")))
                cycle->setVisible(n.wparam == keycodes::kRepeatCounted);
        }
        return KeySetAction::kApply;
    }
    if (n.type == QLatin1String(ui::notify::kSelectChanged)) {
        if (!name.startsWith(QLatin1String(kModifierPrefix), Qt::CaseInsensitive))
            return KeySetAction::kNotHandled;
        // The modifier option prefix is matched case-insensitively. A zero wparam or a running
        // show gives kNothing; anything else applies.
        return panel.Updating() || n.wparam == 0 ? KeySetAction::kNothing : KeySetAction::kApply;
    }
    // Leaving one of the listed edits applies without checking Updating.
    if (n.type == QLatin1String(ui::notify::kKillFocus)) {
        for (const char* edit : kApplyingEdits) {
            if (IsName(name, edit))
                return KeySetAction::kApply;
        }
        return KeySetAction::kNotHandled;
    }
    return KeySetAction::kNotHandled;
}

}  // namespace zepho7::panels
