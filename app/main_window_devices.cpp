// The main window's device side: the controls its layouts name, the device pages and their
// selector entries, the scan's reports and the devices' messages.
#include <QFile>

#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "app/scan_bridge.h"
#include "base/trace.h"
#include "devices/headset_device.h"
#include "devices/keyboard_device.h"
#include "devices/mouse_device.h"
#include "devices/mousepad_device.h"
#include "panels/light_panel.h"
#include "panels/power_panel.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace zepho7::app {

namespace {

using devices::CNerioUSBDevice;
using devices::PageList;

// Uses the view's size, so the text does not need a terminating null.
QString Latin(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Tags of the layout files that name the program's own controls; each is created through the
// control factory's class "C<tag>UI".
constexpr const char* kControlTags[] = {
    "CircleProgress", "SelectPanel",         "DeviceKeyButton",  "HandImgButton",
    "AudioRecord",    "HandImgSelectButton", "RedioMacroButton", "ComboEditContainerElement",
    "DeviceProfile",  "LightControl",        "MagicControl",     "Voice6533Control",
    "KeySetControl",  "ShootControl",        "DeviceOption",     "MpDevicePower",
    "MacroControl"};

// Root tags of the device page layouts: the page is a container of that class.
constexpr const char* kPageTags[] = {"NerioMousePadDevice", "NerioHS6533Device", "NerioMouseDevice",
                                     "NerioKeyboardDevice"};

// Tags that stand for a panel's layout file, built in place.
struct PanelFile {
    // Tag as it appears in a layout, compared without letter case.
    const char* tag;
    // Layout path resolved through the skin. If the file is absent, the tag yields no control.
    const char* file;
};
constexpr PanelFile kPanelFiles[] = {
    {"DeviceProfileUI", "XML/CustomControlXML/DeviceProfile.xml"},
    {"LightSetControlUI", "XML/CustomControlXML/LightControl.xml"},
    {"Voice6533SetControlUI", "XML/CustomControlXML/Voice6533Control.xml"},
    {"MagicSetControlUI", "XML/CustomControlXML/MagicControl.xml"},
    {"KeySetControlUI", "XML/CustomControlXML/KeySetControl.xml"},
    {"MacroSetControlUI", "XML/CustomControlXML/MacroControl.xml"},
    {"ShootKeySetControlUI", "XML/CustomControlXML/ShootControl.xml"},
    {"VirtualSetControlUI", "XML/CustomControlXML/VirtualSet.xml"},
};

// The device object of a page, by the kind of its type row; null for a kind without a page yet.
std::unique_ptr<CNerioUSBDevice> MakeDevice(uint16_t kind, const storage::DataFolders& folders) {
    switch (kind) {
        case devices::kKindMouse:
            return std::make_unique<devices::CNerioMouseDevice>(folders);
        case devices::kKindKeyboard:
            return std::make_unique<devices::CNerioKeyboardDevice>(folders);
        case devices::kKindMousePad:
            return std::make_unique<devices::CNerioMousePadDevice>(folders);
        case devices::kKindHeadset:
            return std::make_unique<devices::CNerioHS6533Device>(folders);
        default:
            return nullptr;
    }
}

// Built once for each device page, into the power tabs named by its type row.
constexpr char kPowerPanelLayout[] = "XML/CustomControlXML/MpDevicePower.xml";
// Name of the container that holds the selector entries. Its layout order is the strip order.
constexpr char kSelectorStrip[] = "device_select_layout";
// Name of the tab layout that holds every device page. OnSettingsSubPage also stops its upward
// walk at this name.
constexpr char kPageTabs[] = "device_switch";

}  // namespace

// ---- The builder callback ----

QWidget* CMainWnd::CreateControl(const QString& tag, QWidget* parent) {
    // The three tables are tried in this order and the first match wins. For example,
    // "lightcontrol" becomes the factory class "CLightControlUI". A tag found in no table gives
    // null.
    for (const char* known : kControlTags) {
        if (tag.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return factory().Create(u'C' + QLatin1String(known) + QStringLiteral("UI"), parent);
    }
    // A page tag gives only an empty vertical box carrying the class name; the page layout fills
    // it.
    for (const char* page : kPageTags) {
        if (tag.compare(QLatin1String(page), Qt::CaseInsensitive) == 0) {
            auto* box = new ui::Box(ui::Box::Kind::Vertical, parent);  // owned by `parent`
            ui::SetClassName(box, QLatin1String(page));
            return box;
        }
    }
    for (const PanelFile& panel : kPanelFiles) {
        if (tag.compare(QLatin1String(panel.tag), Qt::CaseInsensitive) != 0)
            continue;
        // A missing panel file gives null rather than an empty box.
        if (!QFile::exists(skin().Path(QLatin1String(panel.file))))
            return nullptr;
        auto* box = new ui::Box(ui::Box::Kind::Vertical, parent);  // owned by `parent`
        ui::SetClassName(box, QLatin1String(panel.tag));
        // Tags inside the panel file come back through CreateControl, so panels can hold the
        // program's controls and other panels.
        ui::Builder(*this).Build(
            QLatin1String(panel.file), box,
            [this](const QString& inner, QWidget* into) { return CreateControl(inner, into); });
        return box;
    }
    return nullptr;
}

// The base handling runs first. Then the device whose page contains the new widget is found; only
// the first match is handled.
void CMainWnd::OnLazyPageBuilt(QWidget* page) {
    ui::Window::OnLazyPageBuilt(page);
    if (arrival_ == nullptr)
        return;
    for (int list = 0; list < devices::kPageListCount; ++list) {
        for (CNerioUSBDevice* device : arrival_->Pages(static_cast<PageList>(list))) {
            // Devices whose view is not a DevicePageView, or that have no page, are skipped.
            auto* view = dynamic_cast<DevicePageView*>(device->View());
            if (view == nullptr || view->Page() == nullptr || !view->Page()->isAncestorOf(page))
                continue;
            view->OnPageBuilt();
            // What the device shows on its panels reaches the new ones too (the keyboard's
            // settings, for one, are found by name when shown).
            if (device->Transceiver().IsOpen())
                static_cast<void>(device->PostJob([device] { device->RefreshPanels(); }));
            return;
        }
    }
}

// ---- Pages and entries ----

std::unique_ptr<CNerioUSBDevice> CMainWnd::CreatePage(int type_row, int config_slot, int sub_type) {
    // Returns the new device with its page, entry and power panel, or null when any step fails.
    // Ownership of the device passes to the caller.
    if (type_row < 0 || type_row >= static_cast<int>(devices::kDeviceTypes.size()))
        return nullptr;
    const devices::DeviceTypeInfo& row = devices::kDeviceTypes[static_cast<size_t>(type_row)];
    const QString page_file = Latin(row.page_layout);
    std::unique_ptr<CNerioUSBDevice> device = MakeDevice(row.kind, options_.folders);
    // Both a device class for the kind and the page layout file are required.
    if (device == nullptr || !QFile::exists(skin().Path(page_file))) {
        Z7_TRACE("window: no page for %s", row.type_name.data());
        return nullptr;
    }
    auto* power_tabs = Find<ui::TabLayout>(Latin(row.power_control_name));
    QWidget* strip = FindControl(QLatin1String(kSelectorStrip));
    auto* page_tabs = Find<ui::TabLayout>(QLatin1String(kPageTabs));
    // All three containers are checked before anything is built, so a missing one leaves no
    // partial layouts behind.
    if (power_tabs == nullptr || strip == nullptr || page_tabs == nullptr)
        return nullptr;

    const auto callback = [this](const QString& tag, QWidget* parent) {
        return CreateControl(tag, parent);
    };
    ui::Builder builder(*this);
    // The three builds share one builder and one callback, and any of them may give null.
    QWidget* power = builder.Build(QLatin1String(kPowerPanelLayout), power_tabs, callback);
    QWidget* built_entry = builder.Build(Latin(row.selector_layout), strip, callback);
    QWidget* page = builder.Build(page_file, page_tabs, callback);
    // The entry counts as built only if it is a CDeviceOptionUI.
    auto* entry = dynamic_cast<CDeviceOptionUI*>(built_entry);
    if (power == nullptr || entry == nullptr || page == nullptr) {
        Z7_TRACE("window: the layouts of %s cannot be built", row.type_name.data());
        // Deleting a built widget removes it from its container. Deleting null does nothing, so
        // each pointer can be deleted whichever build failed.
        delete power;
        delete built_entry;
        delete page;
        return nullptr;
    }
    for (QWidget* made : {power, static_cast<QWidget*>(entry), page})
        GiveBaseFont(made);

    // The power panel.
    SetUpPowerPanel(power, row.kind, sub_type);
    // The indices are taken after building so they address the new tabs. The entry keeps them for
    // selecting the page and power panel later.
    const int power_index = power_tabs->indexOf(power);
    const int page_index = page_tabs->indexOf(page);

    // The device object and its view, then its setup.
    auto view = std::make_unique<DevicePageView>(*this, &language_, page, entry, power);
    // A raw pointer is kept because the view moves into the device just below; from then on the
    // device owns it.
    DevicePageView* v = view.get();
    // Timers for entries are started through the window.
    v->SetTimerStarter([this](QWidget* e, int id, int ms) { StartEntryTimer(e, id, ms); });
    v->SetHook(&Hook());
    device->SetView(std::move(view));
    // Setup starts from the type row, then adds the host, the view's ids for the power panel and
    // the entry, and the identity stored in config_slot.
    devices::DeviceSetup setup = devices::DeviceSetup::ForType(type_row);
    setup.host = this;
    setup.power_panel = v->IdOf(power);
    setup.identity = slots_.Get(config_slot);
    setup.selector_entry = v->IdOf(entry);
    // Setup must run before BuildPage, which then works with the values just given.
    device->Setup(setup);
    device->BuildPage();
    // A page made while another program drives the lighting (or while asleep) leaves it too.
    if (light_control_ == 0 || !awake_)
        device->SetLightingEnabled(false);

    // The entry: hidden until its device attaches.
    entry->setObjectName(Latin(row.type_name) + QStringLiteral("_device_option"));
    // The inner controls are bound before the tab, power switch, icons and name are set on them.
    entry->BindInnerControls();
    entry->SetSynchroVisible(false);
    entry->BindTab(QLatin1String(kPageTabs), page_index, Latin(row.header_tab_name));
    entry->SetPowerSwitch(Latin(row.power_control_name), power_index);
    entry->SetIcons(row.kind, static_cast<uint16_t>(sub_type));
    // The entry stays hidden until ShowEntry marks it attached.
    entry->SetAttached(false);
    // A kind and sub-type with no icons give an empty name text.
    const auto icons = devices::IconsForKind(row.kind, static_cast<uint16_t>(sub_type));
    entry->SetNameText(icons ? Latin(icons->name_text) : QString(), Latin(row.type_name));
    // Links the entry to the device so EntryOf and CurrentDevice can map back. The pointer stays
    // valid only while the caller keeps the returned device.
    entry->LinkPage(device.get());
    Z7_TRACE("window: page %s made (page %d, power panel %d)", row.type_name.data(), page_index,
             power_index);
    return device;
}

// Does nothing unless the panel is a CMpDevicePowerUI.
void CMainWnd::SetUpPowerPanel(QWidget* panel, int kind, int sub_type) {
    if (auto* power = dynamic_cast<panels::CMpDevicePowerUI*>(panel))
        power->SetKindAndSubType(kind, sub_type);
}

// Collects only direct layout items that are CDeviceOptionUI widgets. It gives an empty list when
// the strip or its layout is missing.
std::vector<CDeviceOptionUI*> CMainWnd::Entries() const {
    std::vector<CDeviceOptionUI*> entries;
    QWidget* strip = FindControl(QLatin1String(kSelectorStrip));
    if (strip == nullptr)
        return entries;
    // Strip order is the layout's order.
    if (QLayout* layout = strip->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (auto* entry = dynamic_cast<CDeviceOptionUI*>(layout->itemAt(i)->widget()))
                entries.push_back(entry);
        }
    }
    return entries;
}

// Linear search over the strip; null when no entry is linked to the device.
CDeviceOptionUI* CMainWnd::EntryOf(const CNerioUSBDevice& page) const {
    for (CDeviceOptionUI* entry : Entries()) {
        if (entry->Page() == &page)
            return entry;
    }
    return nullptr;
}

// The first entry that is both selected and attached. A selected entry whose device has left gives
// null.
CNerioUSBDevice* CMainWnd::CurrentDevice() const {
    for (CDeviceOptionUI* entry : Entries()) {
        if (entry->IsSelected() && entry->IsAttached())
            return entry->Page();
    }
    return nullptr;
}

bool CMainWnd::EntryVisible(const CNerioUSBDevice& page) const {
    const CDeviceOptionUI* entry = EntryOf(page);
    return entry != nullptr && entry->IsAttached();
}

bool CMainWnd::EntrySelected(const CNerioUSBDevice& page) const {
    const CDeviceOptionUI* entry = EntryOf(page);
    return entry != nullptr && entry->IsSelected();
}

// Counts attached entries; hidden ones are left out.
int CMainWnd::VisibleEntryCount() const {
    int count = 0;
    for (const CDeviceOptionUI* entry : Entries())
        count += entry->IsAttached() ? 1 : 0;
    return count;
}

// A negative power panel index hides the power tabs; otherwise they are shown at that index.
void CMainWnd::ShowPowerPanelOf(const CDeviceOptionUI& entry) {
    auto* power = Find<ui::TabLayout>(entry.PowerSwitchName());
    if (power == nullptr)
        return;
    if (entry.PowerPanelIndex() < 0) {
        power->hide();
    } else {
        power->show();
        power->SelectItem(entry.PowerPanelIndex());
    }
}

void CMainWnd::ShowEntry(CNerioUSBDevice& page, bool visible, bool select) {
    CDeviceOptionUI* entry = EntryOf(page);
    if (entry == nullptr)
        return;
    // The trace is written only on a change, but the flag is always set.
    if (entry->IsAttached() != visible)
        Z7_TRACE("window: entry %s %s", page.TypeName().c_str(), visible ? "shown" : "hidden");
    entry->SetAttached(visible);
    // Selecting switches the page tab and the power panel before marking the entry selected.
    if (select) {
        if (auto* pages = Find<ui::TabLayout>(QLatin1String(kPageTabs)))
            pages->SelectItem(entry->PageIndex());
        ShowPowerPanelOf(*entry);
        entry->Select();
    }
    // shown counts attached entries; marked counts attached entries that are synchronised.
    int shown = 0;
    int marked = 0;
    for (const CDeviceOptionUI* e : Entries()) {
        if (e->IsAttached()) {
            ++shown;
            marked += e->Synchronised() ? 1 : 0;
        }
    }
    // With no attached entry left, both tab layouts return to their first item.
    if (shown == 0) {
        if (auto* power = Find<ui::TabLayout>(QStringLiteral("device_power_switch")))
            power->SelectItem(0);
        if (auto* pages = Find<ui::TabLayout>(QLatin1String(kPageTabs)))
            pages->SelectItem(0);
    }
    // The no-device link is updated on every call, whether or not anything changed.
    UpdateNoDeviceLink();
    // Synchronised lighting needs two devices: the pages offer it only then.
    if (arrival_ != nullptr) {
        // Every page in every list is visited, hidden ones too. With one attached device, each
        // same-mode button is hidden and each device's synchronisation is turned off.
        for (int list = 0; list < devices::kPageListCount; ++list) {
            for (CNerioUSBDevice* p : arrival_->Pages(static_cast<PageList>(list))) {
                if (auto* v = dynamic_cast<DevicePageView*>(p->View())) {
                    // The lighting panel shows the button for the effects that have it.
                    if (panels::CLightControlUI* light = v->LightPanel())
                        light->SetSameModePermission(shown > 1);
                    else if (QWidget* same = ui::Window::FindControl(
                                 v->Page(), QStringLiteral("deng_same_mode")))
                        same->setVisible(shown > 1);
                }
                if (shown <= 1)
                    p->SetSynchronised(false);
            }
        }
    }
    // A single marked entry has no partner, so every mark is cleared. For example, two attached
    // entries with one marked both end up unmarked.
    if (marked <= 1) {
        for (CDeviceOptionUI* e : Entries())
            e->SetSynchronised(false);
    }
}

// The first attached entry with a device, in strip order, is shown and selected.
void CMainWnd::SelectFirstVisibleEntry() {
    for (CDeviceOptionUI* entry : Entries()) {
        if (entry->IsAttached() && entry->Page() != nullptr) {
            ShowEntry(*entry->Page(), true, true);
            return;
        }
    }
}

// direction is a step through the strip, such as +1 or -1. Detached entries are skipped, and the
// walk stops at either end without wrapping. Nothing happens when no entry is selected.
void CMainWnd::SelectNeighbour(int direction) {
    const std::vector<CDeviceOptionUI*> entries = Entries();
    int selected = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        if (entries[static_cast<size_t>(i)]->IsSelected()) {
            selected = i;
            break;
        }
    }
    if (selected < 0)
        return;
    for (int i = selected + direction; i >= 0 && i < static_cast<int>(entries.size());
         i += direction) {
        CDeviceOptionUI* entry = entries[static_cast<size_t>(i)];
        if (entry->IsAttached() && entry->Page() != nullptr) {
            ShowEntry(*entry->Page(), true, true);
            return;
        }
    }
}

// The power panel follows the first selected entry.
void CMainWnd::OnDeviceSelected() {
    for (CDeviceOptionUI* entry : Entries()) {
        if (entry->IsSelected()) {
            ShowPowerPanelOf(*entry);
            return;
        }
    }
}

void CMainWnd::OnSettingsSubPage(const ui::Notification& n, int page) {
    // Only wparam 1 is acted on.
    if (n.wparam != 1 || n.sender == nullptr)
        return;
    // The page the option belongs to: the sender's ancestor that is a page of "device_switch".
    QWidget* root = n.sender;
    while (root != nullptr && root->parentWidget() != nullptr &&
           root->parentWidget()->objectName() != QLatin1String(kPageTabs)) {
        root = root->parentWidget();
    }
    if (root == nullptr)
        return;
    auto* tabs = dynamic_cast<ui::TabLayout*>(
        ui::Window::FindControl(root, QStringLiteral("mouse_device_seting_layout")));
    if (tabs == nullptr)
        return;
    // A page past the last tab falls back to 0; for example, 5 with three tabs selects tab 0.
    if (page >= tabs->count())
        page = 0;
    tabs->SelectItem(page);
    // The matching option is named by the page number, for example "mouse_device_seting_option_2".
    if (auto* option = dynamic_cast<ui::Option*>(ui::Window::FindControl(
            root, QStringLiteral("mouse_device_seting_option_") + QString::number(page)))) {
        option->Selected(true);
    }
}

// Acts only when wparam is 1 and a device is current. It changes the device's page, then tells the
// profile bar.
void CMainWnd::OnFunctionPage(const ui::Notification& n, int page) {
    if (n.wparam != 1)
        return;
    if (CNerioUSBDevice* device = CurrentDevice()) {
        device->SelectFunctionPage(page);
        TellProfileBarFunctionPage(page);
    }
}

// Needs both a current device and arrival_.
void CMainWnd::OnSameMode() {
    if (CNerioUSBDevice* device = CurrentDevice(); device != nullptr && arrival_ != nullptr)
        arrival_->SameMode(*device);
}

void CMainWnd::OnSelectedDeviceLeft() {
    // A recording or key capture on the page that goes would keep the keyboard: both end,
    // the recording saved.
    Z7_TRACE("window: the selected device left");
    StopRecordings();
}

void CMainWnd::RaiseWindow() {
    // Before the scan's first pass the window is not shown yet; the pass shows it.
    if (first_pass_done_ && !exiting_)
        OnInstanceMessage(0, 0);
}

// ---- Messages from the devices and the scan ----

void CMainWnd::PostDeviceMessage(int message, intptr_t first, intptr_t second) {
    // Callable from any thread; the handling always runs queued on the window's thread.
    QMetaObject::invokeMethod(
        this, [this, message, first, second] { HandleDeviceMessage(message, first, second); },
        Qt::QueuedConnection);
}

// Unlike slot changes, these messages are dropped while asleep or exiting, not kept.
void CMainWnd::HandleDeviceMessage(int message, intptr_t first, intptr_t second) {
    if (!awake_ || exiting_ || arrival_ == nullptr)
        return;
    if (message == devices::kMessageShowEntry) {
        // first is passed on as the int argument, and a non-zero second as the flag.
        arrival_->OnShowEntry(static_cast<int>(first), second != 0);
    } else if (message == devices::kMessagePowerStatus) {
        // The power panel shows the status it was given; the window has nothing more to do.
        Z7_TRACE("window: power status %lld", static_cast<long long>(first));
    }
}

void CMainWnd::OnDeviceArrived(int slot_index) {
    Z7_TRACE("window: slot %d arrived", slot_index);
    // The bridge's result is discarded.
    static_cast<void>(bridge_->Call(
        [this, slot_index] { HandleSlotChange(devices::kMessageConnected, slot_index); }));
}

void CMainWnd::OnDeviceRemoved(int slot_index) {
    Z7_TRACE("window: slot %d removed", slot_index);
    static_cast<void>(bridge_->Call(
        [this, slot_index] { HandleSlotChange(devices::kMessageDisconnected, slot_index); }));
}

void CMainWnd::OnFirstPass() {
    // Posted, as the scan need not wait for the window to show.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Set before the exiting check, so RaiseWindow sees the pass as done even during
            // shut-down.
            first_pass_done_ = true;
            Z7_TRACE("window: the first device scan is done");
            if (exiting_)
                return;
            if (options_.start_minimised) {
                Z7_TRACE("window: started minimised");
                CloseToTrayOrMinimise();
                // The hidden flags are set only when the window really ended up hidden.
                if (isHidden())
                    SetWindowHiddenFlags(true);
            } else {
                OnInstanceMessage(0, 0);
            }
        },
        Qt::QueuedConnection);
}

void CMainWnd::HandleSlotChange(int message, int slot_index) {
    if (exiting_ || arrival_ == nullptr)
        return;
    if (!awake_) {
        // Kept for the resume: a device the scan claimed must still get its page then.
        deferred_slot_changes_.emplace_back(message, slot_index);
        Z7_TRACE("window: slot %d change kept for the resume", slot_index);
        return;
    }
    // Any message other than kMessageConnected is handled as a disconnection.
    if (message == devices::kMessageConnected)
        arrival_->OnConnected(slot_index);
    else
        arrival_->OnDisconnected(slot_index);
}

}  // namespace zepho7::app
