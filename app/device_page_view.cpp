/*
 * Gives device code a numbered view of one device page's widgets and lets it change them from any
 * thread. IdOf hands out ControlId numbers that index controls_, with the page at 0, and Control
 * maps them back. Setters called off the UI thread queue themselves to it through Elsewhere, while
 * queries that must return a value refuse through OnUiThread. Panel binding requests made before
 * the page has built a panel are kept in pending_ and replayed by OnPageBuilt, together with the
 * remembered mouse settings and DPI stages. Light tint changes are collected and painted together
 * when preview_timer_ fires.
 */
#include "app/device_page_view.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "panels/headset_panels.h"
#include "panels/keyset_panel.h"
#include "panels/light_panel.h"
#include "panels/macro_panel.h"
#include "panels/power_panel.h"
#include "panels/profile_bar.h"
#include "panels/recoil_panel.h"
#include "ui/attributes.h"
#include "ui/controls.h"
#include "ui/custom_controls.h"
#include "ui/language.h"
#include "ui/window.h"

namespace zepho7::app {

namespace {

using devices::ControlId;
using devices::kNoControl;

// Uses the view's size, so a string_view that is not null-terminated converts correctly.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toStdString();
}

constexpr char kKeyInfoList[] = "device_setkeyinfo_list";
constexpr int kKeyRowHeight = 25;
constexpr int kKeyNameWidth = 200;
constexpr int kKeyTextWidth = 180;
// The number of DPI stages covered by stages_ and the page. ShowDpiStage ignores a stage number
// outside 0 to 5, and ShowActiveDpiStage then marks no box active.
constexpr int kDpiStages = 6;

}  // namespace

// The page takes slot 0 so that kPageRoot names it; a null page still takes the slot but gets no
// map entry. The single-shot timer is started by SetLightTint and paints the collected previews
// once per kPreviewFrameMs.
DevicePageView::DevicePageView(ui::Window& window, const ui::Language* language, QWidget* page,
                               QWidget* entry, QWidget* power_panel)
    : window_(window), language_(language), entry_(entry), power_panel_(power_panel) {
    controls_.emplace_back(page);  // id 0, kPageRoot
    if (page != nullptr)
        ids_[page] = devices::kPageRoot;
    preview_timer_.setSingleShot(true);
    preview_timer_.setInterval(kPreviewFrameMs);
    QObject::connect(&preview_timer_, &QTimer::timeout, [this] { PaintPreviews(); });
}

DevicePageView::~DevicePageView() = default;

// Returns false on context_'s thread, so the caller goes on and does the work itself. On any other
// thread it queues the call to that thread and returns true, so the caller returns at once.
// Because the call runs later, callers copy string_view and span arguments into owned strings and
// vectors inside the lambda.
template <typename Call>
bool DevicePageView::Elsewhere(Call call) {
    if (QThread::currentThread() == context_.thread())
        return false;
    QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection);
    return true;
}

// For calls that must return a value, which cannot wait for a queued call: off the UI thread they
// write a trace line and return their empty answer.
bool DevicePageView::OnUiThread(const char* call) const {
    if (QThread::currentThread() == context_.thread())
        return true;
    Z7_TRACE("page %s: %s asked off the UI thread; answered with nothing", qPrintable(PageName()),
             call);
    return false;
}

// Runs the task at once on the UI thread; otherwise it is queued there, like the setters.
void DevicePageView::RunOnPageThread(std::function<void()> task) {
    if (!Elsewhere([task] { task(); }))
        task();
}

// Ids are appended, so a widget not seen before gets the next number. Example: with five slots
// filled, a new widget gets id 5, and asking again for the same widget returns 5.
ControlId DevicePageView::IdOf(QWidget* control) {
    if (control == nullptr)
        return kNoControl;
    if (const auto it = ids_.find(control); it != ids_.end()) {
        // The address may have been reused by a new control after the old one went away.
        if (controls_[static_cast<size_t>(it->second)] == control)
            return it->second;
        // The mapped slot holds a different pointer, so this map entry is stale. It is dropped,
        // and the address is numbered anew below.
        ids_.erase(it);
    }
    const auto id = static_cast<ControlId>(controls_.size());
    controls_.emplace_back(control);
    ids_[control] = id;
    return id;
}

// Negative ids, kNoControl and unknown ids give null, which makes every setter do nothing for
// them.
QWidget* DevicePageView::Control(ControlId id) const {
    if (id < 0 || static_cast<size_t>(id) >= controls_.size())
        return nullptr;
    return controls_[static_cast<size_t>(id)];
}

QString DevicePageView::PageName() const {
    const QWidget* page = Page();
    return page != nullptr ? page->objectName() : QString();
}

std::vector<devices::ControlInfo> DevicePageView::Children(ControlId parent) {
    std::vector<devices::ControlInfo> children;
    if (!OnUiThread("Children"))
        return children;
    QWidget* widget = Control(parent);
    if (widget == nullptr)
        return children;
    // A tab layout's pages in their order: showing a page raises it, which reorders the
    // children Qt keeps.
    QList<QObject*> objects;
    if (const auto* tabs = qobject_cast<const QStackedWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            objects.append(tabs->widget(i));
    } else {
        objects = widget->children();
    }
    // Ids are handed out here as the children are listed, which is how device code learns the
    // numbers of controls it did not look up by name.
    for (QObject* object : objects) {
        auto* child = qobject_cast<QWidget*>(object);
        // Only controls of the skin: Qt's own inner widgets carry no class name.
        if (child == nullptr || child->isWindow() || ui::ClassName(child).isEmpty())
            continue;
        devices::ControlInfo info;
        info.id = IdOf(child);
        info.class_name = ToUtf8(ui::ClassName(child));
        info.name = ToUtf8(child->objectName());
        info.user_data = ToUtf8(ui::UserData(child));
        info.tooltip = ToUtf8(child->toolTip());
        children.push_back(std::move(info));
    }
    return children;
}

// Looks first at the page's own name, then inside the page, then at the power panel and inside it.
// An empty name, or no page, gives kNoControl.
ControlId DevicePageView::FindControl(std::string_view name) {
    if (!OnUiThread("FindControl"))
        return kNoControl;
    QWidget* page = Page();
    if (page == nullptr || name.empty())
        return kNoControl;
    const QString wanted = FromUtf8(name);
    if (page->objectName() == wanted)
        return devices::kPageRoot;
    if (QWidget* found = ui::Window::FindControl(page, wanted))
        return IdOf(found);
    // The power panel lives outside the page.
    if (QWidget* power = power_panel_.data()) {
        if (power->objectName() == wanted)
            return IdOf(power);
        if (QWidget* found = ui::Window::FindControl(power, wanted))
            return IdOf(found);
    }
    return kNoControl;
}

bool DevicePageView::IsVisible(ControlId id) {
    // Visible as the control itself and its containers up to the page say, whether or not the
    // page (or the window) is on screen now: a tab layout's other pages count as visible, as
    // the page shows them when they are selected.
    if (!OnUiThread("IsVisible"))
        return false;
    const QWidget* page = Page();
    // Walks from the control up through its parents. Any hidden widget that is not a page of a tab
    // layout makes the answer false, and reaching the page makes it true.
    for (const QWidget* w = Control(id); w != nullptr; w = w->parentWidget()) {
        if (w == page)
            return true;
        const bool tab_page = qobject_cast<const QStackedWidget*>(w->parentWidget()) != nullptr;
        if (!tab_page && w->isHidden())
            return false;
    }
    // Outside the page (the power panel, the selector entry): its own flag.
    const QWidget* control = Control(id);
    return control != nullptr && !control->isHidden();
}

// Tints are stored at once but painted later. Each changed button is listed once, and the timer,
// started only when idle, repaints the list when it fires. So fifty tints for one button within
// one frame interval give a single update.
void DevicePageView::SetLightTint(ControlId id, uint32_t tint, uint8_t level, bool shown) {
    if (Elsewhere([this, id, tint, level, shown] { SetLightTint(id, tint, level, shown); }))
        return;
    auto* button = dynamic_cast<ui::DeviceKeyButton*>(Control(id));
    if (button == nullptr)
        return;
    // The light thread's colours come every few milliseconds; only a change is painted.
    if (button->TintColour() == tint && button->TintLevel() == level &&
        button->LightShown() == shown) {
        return;
    }
    button->SetLightTint(tint, level, shown);
    if (std::find(changed_previews_.begin(), changed_previews_.end(), button) ==
        changed_previews_.end()) {
        changed_previews_.emplace_back(button);
    }
    if (!preview_timer_.isActive())
        preview_timer_.start();
}

// Buttons deleted since they were listed are skipped through their QPointer. The list is then
// emptied so the next change starts a new frame.
void DevicePageView::PaintPreviews() {
    for (const QPointer<QWidget>& preview : changed_previews_) {
        if (QWidget* widget = preview.data())
            widget->update();
    }
    changed_previews_.clear();
}

// The tooltip is rich text: an escaped bold title, a line break, then the escaped text with each
// newline turned into a break. Example: title "A&B" and text "x\ny" give
// "<b>A&amp;B</b><br>x<br>y". When both are empty, the tooltip is cleared.
void DevicePageView::SetTooltip(ControlId id, std::string_view title, std::string_view text) {
    if (Elsewhere(
            [this, id, t = std::string(title), x = std::string(text)] { SetTooltip(id, t, x); })) {
        return;
    }
    QWidget* control = Control(id);
    if (control == nullptr)
        return;
    QString tip;
    if (!title.empty())
        tip = QStringLiteral("<b>") + FromUtf8(title).toHtmlEscaped() + QStringLiteral("</b>");
    if (!text.empty()) {
        if (!tip.isEmpty())
            tip += QStringLiteral("<br>");
        tip += FromUtf8(text).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
    }
    control->setToolTip(tip);
}

void DevicePageView::Repaint(ControlId id) {
    if (Elsewhere([this, id] { Repaint(id); }))
        return;
    if (QWidget* control = Control(id))
        control->update();
}

void DevicePageView::SelectTab(ControlId tab, int index) {
    if (Elsewhere([this, tab, index] { SelectTab(tab, index); }))
        return;
    if (auto* layout = dynamic_cast<ui::TabLayout*>(Control(tab)))
        layout->SelectItem(index);
}

// Checks the entry's own thread instead of using Elsewhere, since the timer is set on the entry.
// timer_starter_, when set, replaces the window's SetTimer. Without an entry, nothing starts.
void DevicePageView::StartTimer(int timer_id, int interval_ms) {
    QWidget* entry = entry_.data();
    if (entry == nullptr)
        return;
    ui::Window* window = &window_;
    TimerStarter start = timer_starter_;
    if (!start) {
        start = [window](QWidget* e, int id, int ms) { window->SetTimer(e, id, ms); };
    }
    if (QThread::currentThread() == entry->thread()) {
        start(entry, timer_id, interval_ms);
        return;
    }
    // A notification thread: the timer belongs to the UI thread. The entry is the context, so
    // nothing runs once it is gone; the window outlives every entry.
    QPointer<QWidget> guarded(entry);
    QMetaObject::invokeMethod(
        entry,
        [start, guarded, timer_id, interval_ms] {
            if (QWidget* e = guarded.data())
                start(e, timer_id, interval_ms);
        },
        Qt::QueuedConnection);
}

// ---- The power panel and the profile bar ----

void DevicePageView::SetPowerPanelBattery(bool has_battery) {
    if (Elsewhere([this, has_battery] { SetPowerPanelBattery(has_battery); }))
        return;
    if (auto* panel = dynamic_cast<panels::CMpDevicePowerUI*>(power_panel_.data()))
        panel->ShowBatteryArea(has_battery);
}

// The span is copied into a vector for the queued call, and that copy is passed back in as a span
// on the UI thread.
void DevicePageView::ShowPowerStatus(std::span<const uint8_t> status) {
    if (Elsewhere([this, copy = std::vector<uint8_t>(status.begin(), status.end())] {
            ShowPowerStatus(copy);
        })) {
        return;
    }
    if (auto* panel = dynamic_cast<panels::CMpDevicePowerUI*>(power_panel_.data()))
        panel->ShowStatus(status.data(), status.size());
}

// The bar is looked up once and kept in a QPointer. While the pointer is null, because the bar was
// not found yet or was deleted, every call searches the page again.
panels::CDeviceProfileUI* DevicePageView::ProfileBar() {
    if (profile_bar_ == nullptr) {
        if (QWidget* page = Page()) {
            profile_bar_ = dynamic_cast<panels::CDeviceProfileUI*>(
                ui::Window::FindControl(page, QStringLiteral("DeviceProfileItem")));
        }
    }
    return profile_bar_.data();
}

// The kind and folders are set before InitProfiles runs; then the second tab is selected and the
// current profile's uuid is returned. Unlike the macro, key set and recoil panels, no request is
// kept when the bar is missing, and the answer is nullopt.
std::optional<std::string> DevicePageView::BindProfileBar(
    int kind, const std::filesystem::path& user_folder,
    const std::filesystem::path& default_profile) {
    if (!OnUiThread("BindProfileBar"))
        return std::nullopt;
    panels::CDeviceProfileUI* bar = ProfileBar();
    if (bar == nullptr)
        return std::nullopt;
    bar->SetDeviceKind(kind);
    bar->SetFolders(user_folder, default_profile);
    if (!bar->InitProfiles())
        Z7_TRACE("window: the profile list of %s cannot be written", qPrintable(PageName()));
    bar->SelectTab(1);
    return bar->GetCurrentUuid();
}

panels::CShootControlUI* DevicePageView::RecoilPanel() const {
    const QWidget* page = Page();
    return page != nullptr ? dynamic_cast<panels::CShootControlUI*>(
                                 ui::Window::FindControl(page, QStringLiteral("ShootControlItem")))
                           : nullptr;
}

// When the recoil panel is not built yet, the folders are kept in pending_ and false is returned,
// and OnPageBuilt calls this again once the panel exists. A successful bind clears the request and
// selects the first gun and the first bullet.
bool DevicePageView::BindRecoilPanel(const std::filesystem::path& user_folder,
                                     const std::filesystem::path& default_folder) {
    if (!OnUiThread("BindRecoilPanel"))
        return false;
    panels::CShootControlUI* panel = RecoilPanel();
    if (panel == nullptr) {
        pending_.recoil.emplace(user_folder, default_folder);
        return false;
    }
    pending_.recoil.reset();
    panel->SetShootFolders(user_folder, default_folder);
    if (!panel->InitShoot())
        Z7_TRACE("window: the recoil files of %s cannot all be made", qPrintable(PageName()));
    panel->SelectGun(0);
    panel->SelectBullet(0);
    return true;
}

// ---- The macro and key assignment panels ----

panels::CMacroControlUI* DevicePageView::MacroPanel() const {
    const QWidget* page = Page();
    return page != nullptr ? dynamic_cast<panels::CMacroControlUI*>(
                                 ui::Window::FindControl(page, QStringLiteral("MacroControlItem")))
                           : nullptr;
}

panels::CKeySetControlUI* DevicePageView::KeySetPanel() const {
    const QWidget* page = Page();
    return page != nullptr ? dynamic_cast<panels::CKeySetControlUI*>(
                                 ui::Window::FindControl(page, QStringLiteral("KeySetControlItem")))
                           : nullptr;
}

// The hook is handed over before the list is loaded, and the returned macro names are what
// BindKeySetPanel offers. A missing panel keeps the folder for OnPageBuilt and gives nullopt.
std::optional<std::vector<std::string>> DevicePageView::BindMacroPanel(
    const std::filesystem::path& user_folder) {
    if (!OnUiThread("BindMacroPanel"))
        return std::nullopt;
    panels::CMacroControlUI* panel = MacroPanel();
    if (panel == nullptr) {
        pending_.macro_folder = user_folder;
        return std::nullopt;
    }
    pending_.macro_folder.reset();
    panel->SetHook(hook_);
    panel->LoadMacroList(user_folder);
    return panel->MacroNames();
}

// The names are copied into the request because the span does not own them. The function area
// stays hidden until ShowKeyEntry shows it for a chosen key.
bool DevicePageView::BindKeySetPanel(int kind, std::span<const std::string> macro_names) {
    if (!OnUiThread("BindKeySetPanel"))
        return false;
    panels::CKeySetControlUI* panel = KeySetPanel();
    if (panel == nullptr) {
        pending_.key_set.emplace(kind,
                                 std::vector<std::string>(macro_names.begin(), macro_names.end()));
        return false;
    }
    pending_.key_set.reset();
    panel->BindControls();
    panel->SetDeviceKind(kind);
    panel->SetMacroNames(macro_names);
    panel->ShowFunctionArea(false);
    return true;
}

void DevicePageView::ShowKeyEntry(int key, keycodes::FunctionCode current,
                                  keycodes::FunctionCode default_code) {
    if (Elsewhere([this, key, current, default_code] { ShowKeyEntry(key, current, default_code); }))
        return;
    if (panels::CKeySetControlUI* panel = KeySetPanel()) {
        panel->ShowFunctionArea(true);
        panel->SetEntry(key, current, default_code);
    }
}

// ---- The key information list ----

QWidget* DevicePageView::KeyInfoList() {
    if (key_list_ == nullptr) {
        if (QWidget* page = Page())
            key_list_ = ui::Window::FindControl(page, QString::fromLatin1(kKeyInfoList));
    }
    return key_list_;
}

// Grows key_rows_ up to and including row. Example: with one row made, asking for row 3 makes rows
// 1, 2 and 3. Without a list, each row is an empty KeyRow, so indexing still holds and the setters
// find nothing to change.
DevicePageView::KeyRow& DevicePageView::EnsureKeyRow(int row) {
    QWidget* list = KeyInfoList();
    while (static_cast<int>(key_rows_.size()) <= row) {
        KeyRow made;
        if (list != nullptr) {
            // A row: 25 pixels high, hidden until filled, the key's name in white and its
            // function in blue, cut with an ellipsis when it does not fit.
            auto* line = new ui::Box(ui::Box::Kind::Horizontal, list);  // owned by the list
            ui::SetClassName(line, QStringLiteral("HorizontalLayout"));
            ui::SetAttribute(line, QStringLiteral("height"), QString::number(kKeyRowHeight));
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->hide();
            ui::Window* window = &window_;
            const auto label = [line, window](int width, const char* colour) {
                auto* l = new ui::Label(line);  // owned by the row
                ui::SetClassName(l, QStringLiteral("Label"));
                ui::SetAttribute(l, QStringLiteral("width"), QString::number(width));
                ui::SetAttribute(l, QStringLiteral("textcolor"), QString::fromLatin1(colour));
                l->setFont(window->font());
                line->BoxLayout()->addWidget(l);
                return l;
            };
            made.name = label(kKeyNameWidth, "#FFFFFFFF");
            made.text = label(kKeyTextWidth, "#FF0099FF");
            line->BoxLayout()->addStretch(1);
            // Rows go before whatever fills the rest of the list.
            if (auto* layout = qobject_cast<QBoxLayout*>(list->layout()))
                layout->insertWidget(static_cast<int>(key_rows_.size()), line);
            made.row = line;
        }
        key_rows_.push_back(made);
    }
    return key_rows_[static_cast<size_t>(row)];
}

void DevicePageView::ClearKeyInfo() {
    if (Elsewhere([this] { ClearKeyInfo(); }))
        return;
    // The rows are kept for the next fill; an empty list shows none of them.
    for (KeyRow& row : key_rows_) {
        if (QWidget* line = row.row.data())
            line->hide();
    }
}

void DevicePageView::SetKeyInfoRow(int row, std::string_view name, std::string_view text,
                                   bool visible) {
    if (Elsewhere([this, row, n = std::string(name), t = std::string(text), visible] {
            SetKeyInfoRow(row, n, t, visible);
        })) {
        return;
    }
    // Rows are bounded to 0 through 255, which also bounds how many rows EnsureKeyRow can make in
    // one call.
    if (row < 0 || row > 255)
        return;
    KeyRow& line = EnsureKeyRow(row);
    if (auto* label = qobject_cast<QLabel*>(line.name.data()))
        label->setText(FromUtf8(name));
    if (auto* label = qobject_cast<QLabel*>(line.text.data())) {
        const QString full = FromUtf8(text);
        const QFontMetrics metrics(label->font());
        // The function text is cut at the label's maximum width, and the tooltip keeps the whole
        // text.
        label->setText(metrics.elidedText(full, Qt::ElideRight, label->maximumWidth()));
        label->setToolTip(full);
    }
    if (QWidget* shown = line.row.data())
        shown->setVisible(visible);
}

void DevicePageView::ShowKeyInfo() {
    if (Elsewhere([this] { ShowKeyInfo(); }))
        return;
    if (QWidget* list = KeyInfoList()) {
        list->show();
        list->update();
    }
    // Counts only rows whose widget still exists and is not hidden, for the trace line.
    int shown = 0;
    for (const KeyRow& row : key_rows_) {
        const QWidget* line = row.row.data();
        shown += line != nullptr && !line->isHidden() ? 1 : 0;
    }
    Z7_TRACE("page %s: key information, %d rows shown", qPrintable(PageName()), shown);
}

// Off the UI thread the entry id is returned unchanged, as it is when no language is set.
std::string DevicePageView::Text(std::string_view entry) {
    if (!OnUiThread("Text"))
        return std::string(entry);
    const QString id = FromUtf8(entry);
    if (language_ != nullptr) {
        if (const auto text = language_->Text(id))
            return ToUtf8(*text);
    }
    return std::string(entry);  // an entry the language does not know shows as its name
}

// ---- Lighting panel ----

panels::CLightControlUI* DevicePageView::LightPanel() {
    if (light_panel_ == nullptr) {
        if (QWidget* page = Page()) {
            light_panel_ = dynamic_cast<panels::CLightControlUI*>(
                ui::Window::FindControl(page, QStringLiteral("LightControlItem")));
        }
    }
    return light_panel_.data();
}

// Returns false without keeping a request when the light panel is missing. The kind is set before
// the effect list is filled.
bool DevicePageView::BindLightPanel(int kind, std::span<const storage::DefaultLight> effects,
                                    int brightness_max, int speed_max) {
    if (!OnUiThread("BindLightPanel"))
        return false;
    panels::CLightControlUI* panel = LightPanel();
    if (panel == nullptr)
        return false;
    panel->SetDeviceKind(kind);
    // One same-mode button per page, outside the panel.
    panel->SetSameModeButton(ui::Window::FindControl(Page(), QStringLiteral("deng_same_mode")));
    panel->FillEffectList(effects, brightness_max, speed_max);
    return true;
}

void DevicePageView::ShowAudioLight(const storage::AudioLightRecord& record) {
    if (Elsewhere([this, record] { ShowAudioLight(record); }))
        return;
    if (panels::CLightControlUI* panel = LightPanel())
        static_cast<void>(panel->ShowAudioLight(record));
}

// Reads the panel's current audio record back through the panel. Gives nullopt off the UI thread
// or when there is no panel.
std::optional<storage::AudioLightRecord> DevicePageView::ReadAudioLight() {
    if (!OnUiThread("ReadAudioLight"))
        return std::nullopt;
    panels::CLightControlUI* panel = LightPanel();
    if (panel == nullptr)
        return std::nullopt;  // no panel: the device keeps its own record
    return panel->ReadAudioLight(panel->AudioRecord(), true);
}

void DevicePageView::ShowLightRecord(const storage::LightRecord& record) {
    if (Elsewhere([this, record] { ShowLightRecord(record); }))
        return;
    if (panels::CLightControlUI* panel = LightPanel())
        panel->ShowLightRecord(record);
}

// ---- Controls of the panels ----

void DevicePageView::SetOptionSelected(ControlId id, bool selected) {
    if (Elsewhere([this, id, selected] { SetOptionSelected(id, selected); }))
        return;
    if (auto* option = dynamic_cast<ui::Option*>(Control(id)))
        option->Selected(selected);
}

void DevicePageView::SetSliderRange(ControlId id, int minimum, int maximum) {
    if (Elsewhere([this, id, minimum, maximum] { SetSliderRange(id, minimum, maximum); }))
        return;
    if (auto* slider = qobject_cast<QSlider*>(Control(id)))
        slider->setRange(minimum, maximum);
}

void DevicePageView::SetEditMaxValue(ControlId id, int maximum) {
    if (Elsewhere([this, id, maximum] { SetEditMaxValue(id, maximum); }))
        return;
    if (QWidget* edit = Control(id))
        ui::SetAttribute(edit, QStringLiteral("max"), QString::number(maximum));
}

// ---- Plain control state (the keyboard's key captions and settings) ----

void DevicePageView::SetEnabled(ControlId id, bool enabled) {
    if (Elsewhere([this, id, enabled] { SetEnabled(id, enabled); }))
        return;
    if (QWidget* control = Control(id))
        control->setEnabled(enabled);
}

void DevicePageView::SetCaption(ControlId id, std::string_view caption) {
    if (Elsewhere([this, id, c = std::string(caption)] { SetCaption(id, c); }))
        return;
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id)))
        button->setText(FromUtf8(caption));
}

void DevicePageView::SetMarked(ControlId id, bool marked) {
    if (Elsewhere([this, id, marked] { SetMarked(id, marked); }))
        return;
    QWidget* control = Control(id);
    // Nothing is done when the property already has this value, which avoids a restyle on every
    // call.
    if (control == nullptr || control->property("marked") == QVariant(marked))
        return;
    // The style sheet draws a key whose function was changed in the accent colour.
    control->setProperty("marked", marked);
    // Unpolish and polish make the style sheet re-evaluate the new property value; without them
    // the control would keep drawing its old look.
    control->style()->unpolish(control);
    control->style()->polish(control);
    control->update();
}

void DevicePageView::SetSliderValue(ControlId id, int value) {
    if (Elsewhere([this, id, value] { SetSliderValue(id, value); }))
        return;
    if (auto* slider = qobject_cast<QSlider*>(Control(id))) {
        // Showing a stored value is no user change.
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

void DevicePageView::SetLabelText(ControlId id, std::string_view text) {
    if (Elsewhere([this, id, t = std::string(text)] { SetLabelText(id, t); }))
        return;
    if (auto* label = qobject_cast<QLabel*>(Control(id)))
        label->setText(FromUtf8(text));
}

void DevicePageView::SetEditText(ControlId id, std::string_view text, std::string_view hint) {
    if (Elsewhere(
            [this, id, t = std::string(text), h = std::string(hint)] { SetEditText(id, t, h); })) {
        return;
    }
    QWidget* control = Control(id);
    // Only line edits and text edits take the text and hint; other controls are left unchanged.
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->setText(FromUtf8(text));
        line->setPlaceholderText(FromUtf8(hint));
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        rich->setPlainText(FromUtf8(text));
        rich->setPlaceholderText(FromUtf8(hint));
    }
}

// ---- DPI stages: the page shows each stage's resolution and marks the active one ----

void DevicePageView::ShowDpiStage(int stage, bool enabled, int position, int dpi, uint32_t colour) {
    if (Elsewhere([this, stage, enabled, position, dpi, colour] {
            ShowDpiStage(stage, enabled, position, dpi, colour);
        })) {
        return;
    }
    // A stage outside 0 to 5 is ignored before anything is stored.
    if (stage < 0 || stage >= kDpiStages)
        return;
    // The stage is remembered so that OnPageBuilt can show it on a performance panel that is built
    // later.
    stages_[static_cast<size_t>(stage)] = StageShown{true, enabled, position, colour};
    if (auto panel = Performance())
        panel->ShowStage(stage, enabled, position, colour);
    QWidget* page = Page();
    const QString n = QString::number(stage);
    QWidget* value = ui::Window::FindControl(page, QStringLiteral("dpi_stage_value_") + n);
    QWidget* mark = ui::Window::FindControl(page, QStringLiteral("dpi_stage_colour_") + n);
    QWidget* box = ui::Window::FindControl(page, QStringLiteral("dpi_stage_") + n);
    // The page's own stage widgets are optional. Without a value label, the colour mark and the
    // box are not touched.
    if (value == nullptr)
        return;
    // A resolution of 0 shows a dash instead of a number.
    const QString text = dpi != 0 ? QString::number(dpi) : QStringLiteral("—");
    ui::SetAttribute(value, QStringLiteral("text"), text);
    // The colour is written as eight lower-case hex digits: 0xFF22D3EE gives "#ff22d3ee" and 0x123
    // gives "#00000123".
    if (mark != nullptr)
        ui::SetAttribute(mark, QStringLiteral("bkcolor"),
                         QStringLiteral("#%1").arg(colour, 8, 16, QLatin1Char('0')));
    if (box != nullptr)
        box->setEnabled(enabled);
}

// Every box is restyled, so a stage outside 0 to 5, such as -1, leaves no box marked active. The
// trace line appears only when the stage changes.
void DevicePageView::ShowActiveDpiStage(int stage) {
    if (Elsewhere([this, stage] { ShowActiveDpiStage(stage); }))
        return;
    QWidget* page = Page();
    for (int i = 0; i < kDpiStages; ++i) {
        auto* box = dynamic_cast<ui::Box*>(
            ui::Window::FindControl(page, QStringLiteral("dpi_stage_") + QString::number(i)));
        if (box == nullptr)
            continue;
        const bool active = i == stage;
        ui::SetAttribute(box, QStringLiteral("bordercolor"),
                         active ? QStringLiteral("#FF22D3EE") : QStringLiteral("#FF2A2F3A"));
        ui::SetAttribute(box, QStringLiteral("bkcolor"),
                         active ? QStringLiteral("#FF123039") : QStringLiteral("#FF171A21"));
    }
    if (auto panel = Performance())
        panel->ShowActiveStage(stage);
    if (stage != active_dpi_stage_) {
        active_dpi_stage_ = stage;
        Z7_TRACE("page %s: active DPI stage %d", qPrintable(PageName()), stage);
    }
}

// ---- Performance panel ----

bool DevicePageView::BindPerformancePanel(int kind) {
    if (!OnUiThread("BindPerformancePanel"))
        return false;
    QWidget* page = Page();
    if (page == nullptr)
        return false;
    // Without the panel's control on the page, the kind is kept for OnPageBuilt. Setting
    // performance_kind_ is what lets Performance() answer.
    if (ui::Window::FindControl(page, QStringLiteral("PerformanceControlItem")) == nullptr) {
        pending_.performance_kind = kind;
        return false;
    }
    pending_.performance_kind.reset();
    performance_kind_ = kind;
    Performance()->ShowForKind();
    return true;
}

// The macro panel is bound before the key set panel, so the key set panel takes the macro names as
// just loaded. The performance panel then gets the remembered mouse settings and every stage
// already shown.
void DevicePageView::OnPageBuilt() {
    // Each binding takes a copy of what it was asked: binding clears the request.
    if (pending_.macro_folder && MacroPanel() != nullptr) {
        const std::filesystem::path folder = *pending_.macro_folder;
        static_cast<void>(BindMacroPanel(folder));
    }
    if (pending_.key_set && KeySetPanel() != nullptr) {
        // The macro panel, when built, holds the library as it is now.
        auto [kind, names] = *pending_.key_set;
        if (const panels::CMacroControlUI* macros = MacroPanel())
            names = macros->MacroNames();
        static_cast<void>(BindKeySetPanel(kind, names));
    }
    if (pending_.recoil && RecoilPanel() != nullptr) {
        const auto [user, defaults] = *pending_.recoil;
        static_cast<void>(BindRecoilPanel(user, defaults));
    }
    // BindPerformancePanel clears the request itself on success, so a later call to OnPageBuilt
    // does not bind the panel again.
    if (pending_.performance_kind && BindPerformancePanel(*pending_.performance_kind)) {
        if (auto panel = Performance()) {
            if (mouse_settings_)
                panel->ShowMouseSettings(*mouse_settings_);
            for (int i = 0; i < kDpiStages; ++i) {
                const StageShown& s = stages_[static_cast<size_t>(i)];
                if (s.shown)
                    panel->ShowStage(i, s.enabled, s.position, s.colour);
            }
            if (active_dpi_stage_ >= 0)
                panel->ShowActiveStage(active_dpi_stage_);
        }
    }
}

// Builds a fresh PerformancePanel value over the page on each call, with the current kind and
// sensor. Gives nullopt while no kind is bound (performance_kind_ is negative) or while there is
// no page.
std::optional<panels::PerformancePanel> DevicePageView::Performance() {
    if (performance_kind_ < 0 || Page() == nullptr)
        return std::nullopt;
    return panels::PerformancePanel(Page(), performance_kind_, sensor_);
}

void DevicePageView::ShowMouseSettings(const devices::MouseInfo& sensor,
                                       const storage::MouseSettings& settings) {
    if (Elsewhere([this, sensor, settings] { ShowMouseSettings(sensor, settings); }))
        return;
    // The sensor is stored before Performance() is called, so the panel is built with the new
    // sensor. Both values are kept for OnPageBuilt.
    sensor_ = sensor;
    mouse_settings_ = settings;
    if (auto panel = Performance())
        panel->ShowMouseSettings(settings);
}

// ---- The headset's audio panels ----

panels::CVoice6533ControlUI* DevicePageView::VoicePanel() const {
    const QWidget* page = Page();
    return page != nullptr ? dynamic_cast<panels::CVoice6533ControlUI*>(ui::Window::FindControl(
                                 page, QStringLiteral("Voice6533ControlItem")))
                           : nullptr;
}

panels::CMagicControlUI* DevicePageView::MagicPanel() const {
    const QWidget* page = Page();
    return page != nullptr ? dynamic_cast<panels::CMagicControlUI*>(
                                 ui::Window::FindControl(page, QStringLiteral("MagicControlItem")))
                           : nullptr;
}

bool DevicePageView::BindHeadsetPanels(int kind) {
    if (!OnUiThread("BindHeadsetPanels"))
        return false;
    panels::CVoice6533ControlUI* voice = VoicePanel();
    panels::CMagicControlUI* magic = MagicPanel();
    // The kind goes to whichever of the two panels exists. The result is false only when neither
    // exists.
    if (voice != nullptr)
        voice->SetDeviceKind(kind);
    if (magic != nullptr)
        magic->SetDeviceKind(kind);
    if (voice == nullptr && magic == nullptr)
        return false;
    // Until the audio start-up has answered, nothing can be changed.
    devices::HeadsetAudioState starting;
    starting.library = devices::AudioLibraryState::kNotLoaded;
    panels::ShowHeadsetAudio(voice, magic, starting, {});
    return true;
}

void DevicePageView::ShowHeadsetAudio(const devices::HeadsetAudioState& state) {
    if (Elsewhere([this, state] { ShowHeadsetAudio(state); }))
        return;
    // There is no hint while the library is not loaded yet, or when the state has no hint entry.
    const char* entry = panels::HeadsetHintEntry(state);
    const bool starting = state.library == devices::AudioLibraryState::kNotLoaded;
    const QString hint = *entry == '\0' || starting
                             ? QString()
                             : appearance::LanguageText(language_, QString::fromLatin1(entry));
    panels::ShowHeadsetAudio(VoicePanel(), MagicPanel(), state, hint);
}

void DevicePageView::ShowMessage(std::string_view entry) {
    if (Elsewhere([this, e = std::string(entry)] { ShowMessage(e); }))
        return;
    // The message box opens from a zero-delay timer, after the current event returns. The page is
    // the timer's context, so the call is dropped if the page is destroyed first.
    QPointer<QWidget> page = Page();
    const QString id = FromUtf8(entry);
    QTimer::singleShot(0, page, [page, id] {
        if (page != nullptr)
            appearance::ShowMessageBox(page, id);
    });
}

}  // namespace zepho7::app
