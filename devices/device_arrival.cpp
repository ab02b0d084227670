/*
 * Reacts to slots the scan connects or frees by creating device pages, opening or switching each
 * page's link between cable and receiver, showing or hiding its selector entry, and running each
 * page's sync, power, link-watch and frame timers. Device exchanges are posted as jobs on the
 * page's worker through AskDevice and ReadPower, and their answers come back on the page thread.
 * AskDevice drops an answer once stopped_ is set or the record's link_generation has moved on.
 * SameMode copies the current page's effect to every open page and starts the synchroniser, which
 * walks the pages through ForEachSyncPage under pages_mutex_. Shutdown goes through EndAllThreads,
 * which stops the threads before closing links and ending the workers, and does so only once.
 */
#include "devices/device_arrival.h"

#include "base/trace.h"
#include "transport/commands.h"

namespace zepho7::devices {

namespace {

// The mode numbers of the synchronised effects, by page list (breathing, steady, flash, colour
// cycle, off).
constexpr std::array<std::array<uint8_t, kSyncEffectCount>, kPageListCount> kSyncModes = {{
    {5, 6, 23, 4, 28},                                                        // keyboard
    {kMouseBreathing, kMouseStatic, kMouseFlash, kMouseSpectrum, kMouseOff},  // mouse
    {2, 3, 4, 1, 8},                                                          // mousepad
    {2, 3, 4, 1, 8},                                                          // headset
}};

// The unreachable count runs modulo this value, so the twentieth failure in a row brings it back
// from 19 to 0.
constexpr int kUnreachableWrap = 20;
constexpr int kSyncDelayMs = 500;
constexpr int kUnreachableRetryMs = 3000;
constexpr int kFirstPowerMs = 50;
constexpr int kPowerMs = 5000;
constexpr int kLinkWatchFirstMs = 2000;
constexpr int kLinkWatchMs = 3000;

// Only the two receiver kinds count here; a mousepad or headset is neither receiver nor cable, so
// the partner rules never switch it.
bool IsReceiverKind(uint16_t kind) {
    return kind == kKindMouseReceiver || kind == kKindKeyboardReceiver;
}
bool IsCableKind(uint16_t kind) {
    return kind == kKindKeyboard || kind == kKindMouse;
}

// Equal in vendor, product, interface, collection, kind, role, usage page and usage.
bool SameSlot(const SlotDescriptor& a, const SlotDescriptor& b) {
    // has_partner and partner_index are left out, so a page whose identity came from a cable slot
    // matches that slot's row alone.
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id &&
           a.interface_number == b.interface_number && a.collection_number == b.collection_number &&
           a.kind == b.kind && a.role == b.role && a.usage_page == b.usage_page &&
           a.usage == b.usage;
}

// Any list other than keyboard and mouse, the headset included, gets the default text.
const char* ArrivalTrace(PageList list) {
    switch (list) {
        case PageList::kKeyboard:
            return "添加一个键盘设备";
        case PageList::kMouse:
            return "添加一个鼠标设备";
        default:
            return "添加一个鼠标垫设备";
    }
}

const char* RemovalTrace(PageList list) {
    switch (list) {
        case PageList::kKeyboard:
            return "删除一个键盘设备";
        case PageList::kMouse:
            return "删除一个鼠标设备";
        default:
            return "删除一个鼠标垫设备";
    }
}

// A page without a view gets no timer at all, so the chain that timer would drive does not start.
void StartTimer(CNerioUSBDevice& page, int id, int interval_ms) {
    if (DeviceView* view = page.View())
        view->StartTimer(id, interval_ms);
}

// The cable and the receiver of one device are both present: `slot` has a partner that is
// connected and names it back.
bool PartnerPresent(const LiveSlotTable& slots, int slot_index, const InterfaceSlot& slot) {
    // Worked case: slot 0 (keyboard cable) names partner 2, and slot 2 (keyboard receiver) names
    // partner 0. So slot 0 has its partner present only while slot 2 is connected with a path and
    // points back at 0.
    if (slot.info.has_partner == 0)
        return false;
    // Get returns a default slot for an index out of range, and that reads as not connected.
    const InterfaceSlot partner = slots.Get(slot.info.partner_index);
    return partner.connected && !partner.path.empty() &&
           partner.info.partner_index == static_cast<uint16_t>(slot_index);
}

// SameMode posts jobs in this order, while the synchroniser visits pages in kSyncSendOrder, which
// puts the keyboard last.
constexpr std::array<PageList, kPageListCount> kSameModeOrder = {
    PageList::kKeyboard, PageList::kMouse, PageList::kMousePad, PageList::kHeadset};
constexpr std::array<PageList, kPageListCount> kSyncSendOrder = {
    PageList::kMouse, PageList::kMousePad, PageList::kHeadset, PageList::kKeyboard};

size_t ListIndex(PageList list) {
    return static_cast<size_t>(list);
}

}  // namespace

// Searches linearly, so the first position holding the mode wins. For example, mousepad mode 3
// gives position 1 (steady). A mode outside the list gives nullopt, and SameMode then does
// nothing.
std::optional<SyncEffect> SyncEffectForMode(PageList list, uint8_t mode) {
    const auto& modes = kSyncModes[ListIndex(list)];
    for (size_t e = 0; e < modes.size(); ++e) {
        if (modes[e] == mode)
            return static_cast<SyncEffect>(e);
    }
    return std::nullopt;
}

// Expects effect to be one of the kSyncEffectCount positions of kSyncModes; it is the reverse of
// SyncEffectForMode.
uint8_t ModeForSyncEffect(PageList list, SyncEffect effect) {
    return kSyncModes[ListIndex(list)][static_cast<size_t>(effect)];
}

// Unknown, HeadsetOther and Hub kinds have no list, so arrival and removal ignore their slots.
std::optional<PageList> PageListForKind(uint16_t kind) {
    switch (kind) {
        case kKindKeyboard:
        case kKindKeyboardReceiver:
            return PageList::kKeyboard;
        case kKindMouse:
        case kKindMouseReceiver:
            return PageList::kMouse;
        case kKindMousePad:
            return PageList::kMousePad;
        case kKindHeadset:
            return PageList::kHeadset;
        default:
            return std::nullopt;
    }
}

// One record per created page, owned by records_ for the object's lifetime; AskDevice callbacks
// hold raw pointers to it.
struct DeviceArrival::PageRecord {
    std::unique_ptr<CNerioUSBDevice> page;
    PageList list = PageList::kMouse;
    // Failed reachability checks since the last successful sync; StartSync resets it to 0.
    int unreachable = 0;
    // The receiver link is being tried after a switch to the receiver.
    bool link_query = false;
    // Receiver link queries made since the last switch; TryReceiverLink stops retrying at
    // kLinkQueryTries.
    int link_tries = 0;
    // Counts the openings and closings of the page's link: an answer asked for before the
    // latest one no longer applies.
    uint64_t link_generation = 0;
};

// ask runs on the page's worker, and done runs on the page thread with the record and the answer.
// The generation is taken at post time, so an answer is dropped if Attach, OnDisconnected or
// LinkSwitch reopened or closed the link meanwhile.
template <typename Ask, typename Done>
void DeviceArrival::AskDevice(PageRecord& record, Ask ask, Done done) {
    CNerioUSBDevice* page = record.page.get();
    PageRecord* target = &record;
    const uint64_t generation = record.link_generation;
    // The worker's half uses the page alone; the answer is handled on this thread.
    static_cast<void>(page->PostJob([this, page, target, generation, ask, done] {
        auto answer = ask(*page);
        page->ToPage([this, target, generation, done, answer] {
            if (!stopped_ && target->link_generation == generation)
                done(*target, answer);
        });
    }));
}

// Unlike AskDevice this is not tied to the link generation. With poll set it re-arms the power
// timer at 5000 ms while the page still polls, which gives the periodic power read.
void DeviceArrival::ReadPower(PageRecord& record, bool poll) {
    CNerioUSBDevice* page = record.page.get();
    static_cast<void>(page->PostJob([this, page, poll] {
        page->ReadPowerStatus();
        // The poll goes on whatever happened to the link meanwhile, as it always did.
        if (poll && page->PollsPowerStatus()) {
            page->ToPage([this, page] {
                if (!stopped_)
                    StartTimer(*page, kTimerPower, kPowerMs);
            });
        }
    }));
}

// The synchroniser gets a visitor over the pages and never sees records_ directly.
DeviceArrival::DeviceArrival(LiveSlotTable& slots, DeviceShell& shell)
    : slots_(slots),
      shell_(shell),
      synchroniser_([this](const auto& visit) { ForEachSyncPage(visit); }) {}

DeviceArrival::~DeviceArrival() {
    EndAllThreads();
}

// threads_ended_ makes a second call, for example from the destructor, return at once. Links are
// closed only after every thread was asked to stop and waited for.
void DeviceArrival::EndAllThreads() {
    if (threads_ended_)
        return;
    threads_ended_ = true;
    StopAllThreads();
    for (const auto& record : records_)
        record->page->Transceiver().CloseLink();
    // A job the stop did not see end may still use the synchroniser or a page: the pages go
    // only once their workers ended, before the members they use.
    for (const auto& record : records_)
        record->page->EndThreads();
}

// ---- Pages ----

void DeviceArrival::CreateInitialPages() {
    // Builds the mouse and keyboard pages before any device is seen. Mouse maps to configuration
    // slot 4 and keyboard to slot 0; an existing page for that identity is left alone.
    for (const std::string_view name : {"mouse", "keyboard"}) {
        for (const DeviceTypeInfo& t : kDeviceTypes) {
            if (t.type_name != name)
                continue;
            const int slot = FindSlot(t.vendor_id, t.product_id, t.kind, kRoleConfiguration);
            if (slot >= 0 && FindPage(slots_.Get(slot)) == nullptr)
                static_cast<void>(CreatePage(slot, t.sub_type));
        }
    }
}

// Fails without a page when the slot's kind has no list, no device type row matches, or the shell
// cannot build the page.
bool DeviceArrival::CreatePage(int config_slot, int sub_type) {
    const InterfaceSlot slot = slots_.Get(config_slot);
    const std::optional<PageList> list = PageListForKind(slot.info.kind);
    if (!list)
        return false;
    // A receiver without a partner is looked up as the device it carries.
    const uint16_t kind =
        slot.info.kind == kKindMouseReceiver ? uint16_t{kKindMouse} : slot.info.kind;
    // With these tables no row has the keyboard receiver kind, and a mouse receiver row (product
    // 0x223D) matches no mouse entry. Such slots get a page only after PageIdentityIndex has
    // mapped them to their cable slot.
    const int row = FindDeviceType(slot.info.vendor_id, slot.info.product_id, kind,
                                   static_cast<uint16_t>(sub_type));
    if (row < 0) {
        Z7_TRACE("slot %d: no device type\n", config_slot);
        return false;
    }
    std::unique_ptr<CNerioUSBDevice> page = shell_.CreatePage(row, config_slot, sub_type);
    if (page == nullptr) {
        Z7_TRACE("device type %d: the page could not be built\n", row);
        return false;
    }
    auto record = std::make_unique<PageRecord>();
    record->page = std::move(page);
    record->list = *list;
    // Only lists_ and records_ are guarded, because the synchroniser's thread reads lists_ through
    // ForEachSyncPage.
    std::lock_guard lock(pages_mutex_);
    lists_[ListIndex(*list)].push_back(record->page.get());
    records_.push_back(std::move(record));
    return true;
}

// Matches on the identity the page currently carries, which Attach sets from PageIdentityIndex;
// the first record that matches is returned.
DeviceArrival::PageRecord* DeviceArrival::FindPage(const InterfaceSlot& identity) {
    for (const auto& record : records_) {
        if (SameSlot(record->page->Identity().info, identity.info))
            return record.get();
    }
    return nullptr;
}

DeviceArrival::PageRecord* DeviceArrival::RecordOf(const CNerioUSBDevice& page) const {
    for (const auto& record : records_) {
        if (record->page.get() == &page)
            return record.get();
    }
    return nullptr;
}

// Returns a copy taken under the lock, so the caller can iterate while other pages are added.
std::vector<CNerioUSBDevice*> DeviceArrival::Pages(PageList list) const {
    std::lock_guard lock(pages_mutex_);
    return lists_[ListIndex(list)];
}

CNerioUSBDevice* DeviceArrival::PageForTypeRow(int type_row) const {
    for (const auto& record : records_) {
        if (record->page->TypeRow() == type_row)
            return record->page.get();
    }
    return nullptr;
}

// A page without a record reports 0.
int DeviceArrival::UnreachableCount(const CNerioUSBDevice& page) const {
    const PageRecord* record = RecordOf(page);
    return record != nullptr ? record->unreachable : 0;
}

// Maps a slot to the slot whose identity the page carries. Notification slots go to their
// configuration slot, and a receiver with a partner goes to the cable. Examples: slot 7 goes to 6
// and then to 4, slot 3 to 2 and then to 0, slot 9 stays at 8, slot 10 stays at 10.
int DeviceArrival::PageIdentityIndex(int slot_index) const {
    const SlotDescriptor& s = kInterfaceSlots[static_cast<size_t>(slot_index)];
    int index = slot_index;
    if (s.role != kRoleConfiguration) {
        index = FindSlot(s.vendor_id, s.product_id, s.kind, kRoleConfiguration);
        if (index < 0)
            return slot_index;
    }
    const SlotDescriptor& config = kInterfaceSlots[static_cast<size_t>(index)];
    if (IsReceiverKind(config.kind) && config.has_partner != 0 && config.partner_index < kSlotCount)
        return config.partner_index;
    return index;
}

// ---- Arrival and removal ----

void DeviceArrival::OnConnected(int slot_index) {
    // An index out of range returns before the window is raised; a kind without a list still
    // raises it.
    if (slot_index < 0 || slot_index >= kSlotCount)
        return;
    const SlotDescriptor& info = kInterfaceSlots[static_cast<size_t>(slot_index)];
    if (const std::optional<PageList> list = PageListForKind(info.kind)) {
        Z7_TRACE("%s\n", ArrivalTrace(*list));
        const int identity = PageIdentityIndex(slot_index);
        // A page missing for this identity is created with sub-type 0.
        if (FindPage(slots_.Get(identity)) == nullptr)
            static_cast<void>(CreatePage(identity, 0));
        if (info.role == kRoleConfiguration)
            Attach(slot_index);
        else
            NotificationSlot(slot_index, true);
    }
    shell_.RaiseWindow();
}

void DeviceArrival::Attach(int slot_index) {
    const InterfaceSlot slot = slots_.Get(slot_index);
    // With both links present, a cable arriving takes the page over from the receiver; a receiver
    // arriving while the cable is in use is not opened.
    if (PartnerPresent(slots_, slot_index, slot)) {
        // Cable and receiver of one device: the cable wins; a receiver arriving changes nothing.
        if (IsCableKind(slot.info.kind))
            LinkSwitch(slot_index, false);
        return;
    }
    const InterfaceSlot identity = slots_.Get(PageIdentityIndex(slot_index));
    PageRecord* record = FindPage(identity);
    // A page whose link is already open keeps it, so a second configuration arrival does not
    // reopen the link.
    if (record == nullptr || record->page->Transceiver().IsOpen())
        return;
    CNerioUSBDevice& page = *record->page;
    // Set while the link is still closed, so no other thread of the page is exchanging.
    page.SetIdentity(identity);
    const bool receiver = IsReceiverKind(slot.info.kind);
    // Bumped before the open, so answers still pending from an earlier link are dropped.
    ++record->link_generation;
    if (!page.Transceiver().OpenLink(receiver ? LinkMode::kReceiver : LinkMode::kCable,
                                     slot.path)) {
        Z7_TRACE("%s: %s could not be opened\n", page.TypeName().c_str(), slot.path.c_str());
        return;
    }
    record->link_query = false;
    // Through the receiver the entry waits for the device to answer (timers 1001 and 1007).
    if (!receiver)
        ShowEntry(page, true, shell_.VisibleEntryCount() == 0);
    // The first read waits 500 ms and then goes through OnSyncTimer.
    StartTimer(page, kTimerSync, kSyncDelayMs);
}

// The cable or receiver link is chosen from the notification slot's own kind, not from the page's
// current link.
void DeviceArrival::NotificationSlot(int slot_index, bool connected) {
    PageRecord* record = FindPage(slots_.Get(PageIdentityIndex(slot_index)));
    if (record == nullptr)
        return;
    const SlotDescriptor& info = kInterfaceSlots[static_cast<size_t>(slot_index)];
    // A receiver notification slot opens or closes the receiver side even while the page runs by
    // cable.
    const LinkKind link = IsReceiverKind(info.kind) ? kLinkReceiver : kLinkCable;
    CNerioUSBDevice& page = *record->page;
    if (!connected) {
        page.CloseNotificationCollection(link);
        return;
    }
    const InterfaceSlot slot = slots_.Get(slot_index);
    if (!page.OpenNotificationCollection(slot, link))
        Z7_TRACE("%s: notifications at %s could not be opened\n", page.TypeName().c_str(),
                 slot.path.c_str());
}

void DeviceArrival::OnDisconnected(int slot_index) {
    if (slot_index < 0 || slot_index >= kSlotCount)
        return;
    const InterfaceSlot slot = slots_.Get(slot_index);
    const std::optional<PageList> list = PageListForKind(slot.info.kind);
    if (!list)
        return;
    Z7_TRACE("%s\n", RemovalTrace(*list));
    if (*list == PageList::kMouse)
        Z7_TRACE("鼠标设备丢失\n");
    // A notification slot leaving closes only its collection; the page's link and entry stay.
    if (slot.info.role != kRoleConfiguration) {
        NotificationSlot(slot_index, false);
        return;
    }
    // A receiver leaving while the cable is present changes nothing; only a cable leaving switches
    // the page.
    if (PartnerPresent(slots_, slot_index, slot)) {
        // The other link stays: a cable leaving moves the page to the receiver.
        if (IsCableKind(slot.info.kind))
            LinkSwitch(slot_index, true);
        return;
    }
    PageRecord* record = FindPage(slots_.Get(PageIdentityIndex(slot_index)));
    if (record == nullptr)
        return;
    // Clearing link_query and bumping the generation make a pending link query or answer ignore
    // this page.
    record->link_query = false;
    ++record->link_generation;
    record->page->Transceiver().CloseLink();
    HideEntry(*record->page);
}

// Works from either slot of the pair: the slot's kind picks which of the slot and its partner is
// the receiver and which the cable, and the target link's path is opened.
void DeviceArrival::LinkSwitch(int slot_index, bool to_receiver) {
    const InterfaceSlot slot = slots_.Get(slot_index);
    const InterfaceSlot partner = slots_.Get(slot.info.partner_index);
    const bool slot_is_receiver = IsReceiverKind(slot.info.kind);
    const InterfaceSlot& receiver = slot_is_receiver ? slot : partner;
    const InterfaceSlot& cable = slot_is_receiver ? partner : slot;
    PageRecord* record = FindPage(slots_.Get(PageIdentityIndex(slot_index)));
    if (record == nullptr)
        return;
    CNerioUSBDevice& page = *record->page;
    record->link_query = false;
    ++record->link_generation;
    const std::string& path = to_receiver ? receiver.path : cable.path;
    if (!page.Transceiver().OpenLink(to_receiver ? LinkMode::kReceiver : LinkMode::kCable, path)) {
        // Neither link is usable now: as on removal.
        Z7_TRACE("%s: link switch to %s failed\n", page.TypeName().c_str(), path.c_str());
        HideEntry(page);
        return;
    }
    // Battery devices first query the receiver link through TryReceiverLink; others only start the
    // link watch after 2000 ms.
    if (to_receiver) {
        if (page.HasBattery()) {
            record->link_query = true;
            record->link_tries = 0;
            TryReceiverLink(*record);
        } else {
            StartTimer(page, kTimerLinkWatch, kLinkWatchFirstMs);
        }
        return;
    }
    // Back on the cable, the page resyncs after 500 ms, shows its entry and reads power once if it
    // has a battery.
    StartTimer(page, kTimerSync, kSyncDelayMs);
    OnShowEntry(page.TypeRow(), true);
    if (page.HasBattery())
        ReadPower(*record, false);
}

// One try of the receiver link after a switch; the next one 50 ms later on timer 1007, so no
// thread waits between tries.
void DeviceArrival::TryReceiverLink(PageRecord& record) {
    // Querying stops when the link was closed or is no longer wireless.
    DeviceTransceiver& t = record.page->Transceiver();
    if (!t.IsOpen() || !t.IsWireless()) {
        record.link_query = false;
        return;
    }
    // Counted before the ask, so at most kLinkQueryTries queries are made per switch.
    ++record.link_tries;
    AskDevice(
        record, [](CNerioUSBDevice& page) { return CmdQueryLink(page.Transceiver()); },
        [this](PageRecord& r, bool answered) {
            CNerioUSBDevice& page = *r.page;
            // Attach, LinkSwitch and OnDisconnected clear link_query, so a late answer after one
            // of them does nothing.
            if (!r.link_query)
                return;
            if (!answered) {
                Z7_TRACE("获取2.4G模式失败\n");
                // A failed try is retried on the link-watch timer; once the tries run out the page
                // goes on as if answered.
                if (r.link_tries < kLinkQueryTries) {
                    StartTimer(page, kTimerLinkWatch, kLinkQuerySpacingMs);
                    return;
                }
            }
            r.link_query = false;
            Z7_TRACE("获取2\n");
            ReadPower(r, false);
            StartTimer(page, kTimerLinkWatch, kLinkWatchFirstMs);
        });
}

// ---- Entries ----

void DeviceArrival::ShowEntry(CNerioUSBDevice& page, bool visible, bool select) {
    // The shell does the showing; this wrapper only adds the rule about synchronisation.
    shell_.ShowEntry(page, visible, select);
    // Synchronisation needs two devices.
    if (shell_.VisibleEntryCount() < 2) {
        // Clearing happens on every page, including ones the synchroniser is driving.
        for (const auto& record : records_)
            record->page->SetSynchronised(false);
    }
}

void DeviceArrival::HideEntry(CNerioUSBDevice& page) {
    // Read before hiding, because the entry can no longer be selected once it is hidden.
    const bool was_selected = shell_.EntryVisible(page) && shell_.EntrySelected(page);
    if (was_selected)
        shell_.OnSelectedDeviceLeft();
    ShowEntry(page, false, false);
    // Another device takes the selection only when the one that left had it.
    if (was_selected && shell_.VisibleEntryCount() > 0)
        shell_.SelectFirstVisibleEntry();
}

// Finds the first page with this type row. Showing an entry already visible does nothing, and
// showing one selects it only when no entry is visible.
void DeviceArrival::OnShowEntry(int type_row, bool show) {
    CNerioUSBDevice* page = PageForTypeRow(type_row);
    if (page == nullptr)
        return;
    if (show) {
        if (!shell_.EntryVisible(*page))
            ShowEntry(*page, true, shell_.VisibleEntryCount() == 0);
        return;
    }
    HideEntry(*page);
    Z7_TRACE("2.4gcesvdfherhue 1\n");
}

// ---- Entry timers ----

void DeviceArrival::OnEntryTimer(CNerioUSBDevice& page, int timer_id) {
    // The frame timer is handled before the record lookup and the stopped_ check. Once the link is
    // closed it is not re-armed, and StartSync starts it again.
    DeviceTransceiver& t = page.Transceiver();
    if (timer_id == kTimerFrame) {
        // Every 5 ms by cable: nothing here but the frame and the restart. With the window
        // hidden and nothing streamed the frames only feed previews nobody sees.
        page.SendLightFrame();
        // A device whose light thread paces its frames needs this turn once, for the first
        // previews.
        if (page.LightThreadPacesFrames())
            return;
        const bool idle = page.WindowHidden() && !page.StreamsLightFrames();
        if (t.IsOpen()) {
            StartTimer(page, kTimerFrame,
                       t.IsWireless() || idle ? kFrameReceiverMs : kFrameCableMs);
        }
        return;
    }
    // Every other timer needs a record and stops once stopped_ is set.
    PageRecord* record = RecordOf(page);
    if (record == nullptr || stopped_)
        return;
    switch (timer_id) {
        case kTimerResync:
            // A burst of requests makes one re-read.
            static_cast<void>(
                page.PostJob([&page] { page.RefreshLightFromDevice(); }, JobKey::kLightRefresh));
            return;
        case kTimerPower:
            ReadPower(*record, true);
            return;
        case kTimerSync:
            OnSyncTimer(*record);
            return;
        case kTimerLinkWatch:
            break;
        default:
            return;
    }
    // While a receiver link query runs, the link-watch timer is the retry tick and not a watch.
    if (record->link_query) {
        TryReceiverLink(*record);
        return;
    }
    if (!t.IsOpen())
        return;
    // By cable the watch ends here without re-arming.
    if (!t.IsWireless()) {
        Z7_TRACE("2.4gcesvdfherhue  12312423\n");
        return;
    }
    AskDevice(
        *record, [](CNerioUSBDevice& p) { return p.IsReachableByReceiver(); },
        [this](PageRecord& r, bool reachable) { OnLinkWatch(r, reachable); });
}

// By cable the sync starts at once; through the receiver the device must first prove reachable.
void DeviceArrival::OnSyncTimer(PageRecord& record) {
    DeviceTransceiver& t = record.page->Transceiver();
    // A device that left before its first read is not read.
    if (!t.IsOpen())
        return;
    if (!t.IsWireless()) {
        StartSync(record, false);
        return;
    }
    AskDevice(
        record, [](CNerioUSBDevice& p) { return p.IsReachableByReceiver(); },
        [this](PageRecord& r, bool reachable) { OnReachable(r, reachable); });
}

// An unreachable device hides its entry and is tried again every 3000 ms on the sync timer,
// counting each failure.
void DeviceArrival::OnReachable(PageRecord& record, bool reachable) {
    CNerioUSBDevice& page = *record.page;
    if (!reachable) {
        record.unreachable = (record.unreachable + 1) % kUnreachableWrap;
        if (shell_.EntryVisible(page))
            OnShowEntry(page.TypeRow(), false);
        StartTimer(page, kTimerSync, kUnreachableRetryMs);
        return;
    }
    OnShowEntry(page.TypeRow(), true);
    StartSync(record, true);
}

// The answer's value is ignored. Success resets the unreachable count, starts the frame timer,
// makes the first power read after 50 ms when the page polls, and starts the receiver watch.
void DeviceArrival::StartSync(PageRecord& record, bool wireless) {
    AskDevice(
        record,
        [](CNerioUSBDevice& p) {
            p.SyncFromDevice();
            return true;
        },
        [wireless](PageRecord& r, bool) {
            CNerioUSBDevice& page = *r.page;
            const DeviceTransceiver& t = page.Transceiver();
            r.unreachable = 0;
            StartTimer(page, kTimerFrame, kFrameCableMs);
            if (page.PollsPowerStatus() && t.IsOpen())
                StartTimer(page, kTimerPower, kFirstPowerMs);
            // While the receiver link is being tried, its last try starts the watch.
            if (wireless && t.IsOpen() && !r.link_query)
                StartTimer(page, kTimerLinkWatch, kLinkWatchFirstMs);
        });
}

// An answer that arrives during a link query is discarded without re-arming; otherwise the watch
// repeats every 3000 ms. A link change stops the chain, because AskDevice then drops the answer.
void DeviceArrival::OnLinkWatch(PageRecord& record, bool reachable) {
    CNerioUSBDevice& page = *record.page;
    if (record.link_query)
        return;
    if (reachable) {
        if (!shell_.EntryVisible(page)) {
            OnShowEntry(page.TypeRow(), true);
            if (page.HasBattery())
                ReadPower(record, false);
            // Power is read only when a hidden entry comes back, not on every successful watch.
            Z7_TRACE("2.4gcesvdfherhue  12312423 123342341\n");
        }
    } else if (shell_.EntryVisible(page)) {
        OnShowEntry(page.TypeRow(), false);
        Z7_TRACE("2.4gcesvdfherhue\n");
    }
    StartTimer(page, kTimerLinkWatch, kLinkWatchMs);
}

// ---- Same mode and the synchroniser ----

void DeviceArrival::SameMode(CNerioUSBDevice& current) {
    // The source is the current page's stored effect. A mode outside its list's five synchronised
    // modes leaves every page untouched and does not start the synchroniser.
    const PageRecord* source = RecordOf(current);
    if (source == nullptr || stopped_)
        return;
    const EffectSettings source_effect = current.GetLightState().record.effect;
    const std::optional<SyncEffect> effect = SyncEffectForMode(source->list, source_effect.mode);
    if (!effect)
        return;
    synchroniser_.SetSettings(SyncSettings::Of(*effect, source_effect));
    // The same request, spanning the primary screen size, is written to every page.
    const auto [width, height] = shell_.PrimaryScreenSize();
    const LightWriteRequest request{0, 0, 1, width, height};
    for (const PageList list : kSameModeOrder) {
        for (CNerioUSBDevice* page : Pages(list)) {
            // Pages without an open link are skipped; the current page itself is included when
            // open.
            if (!page->Transceiver().IsOpen())
                continue;
            // The effect's settings in the page's own mode number; what else the record holds
            // stays the device's own.
            EffectSettings page_effect = source_effect;
            // Example: a mousepad in mode 3 (steady) makes the keyboard take mode 6, the mouse
            // kMouseStatic and the headset mode 3.
            page_effect.mode = ModeForSyncEffect(list, *effect);
            // Each page takes the effect on its worker, after whatever it was asked before.
            static_cast<void>(page->PostJob([this, page, page_effect, request] {
                if (DeviceView* view = page->View()) {
                    storage::LightRecord shown = page->GetLightState().record;
                    shown.effect = page_effect;
                    view->ShowLightRecord(shown);
                }
                page->SetLightParameters(page_effect);
                page->SaveProfile();
                static_cast<void>(page->ApplyLightSettings());
                const int written = page->WriteLightSettings(request);
                if (written != kResultOk) {
                    Z7_TRACE("%s: same mode not written (%d)\n", page->TypeName().c_str(), written);
                }
                // Applying a record clears the flag; the synchroniser drives the page from now
                // on.
                page->SetSynchronised(true);
                page->ToPage([this] {
                    if (!stopped_)
                        synchroniser_.Wake();
                });
            }));
        }
    }
    synchroniser_.Start();
    synchroniser_.Wake();
}

// The lock is held while visit runs, so visit must not call Pages or CreatePage, which take the
// same non-recursive mutex.
void DeviceArrival::ForEachSyncPage(const std::function<void(CNerioUSBDevice&)>& visit) const {
    std::lock_guard lock(pages_mutex_);
    for (const PageList list : kSyncSendOrder) {
        for (CNerioUSBDevice* page : lists_[ListIndex(list)])
            visit(*page);
    }
}

void DeviceArrival::StopAllThreads() {
    // The page pointers are copied under the lock so the stop requests and waits run without
    // holding it.
    std::vector<CNerioUSBDevice*> pages;
    {
        std::lock_guard lock(pages_mutex_);
        for (const auto& record : records_)
            pages.push_back(record->page.get());
    }
    // Answers still on their way are dropped from now on.
    stopped_ = true;
    // Everything is asked first, so the waits overlap instead of adding up.
    synchroniser_.RequestStop();
    // Each stop is requested before any is waited for.
    for (CNerioUSBDevice* page : pages)
        page->RequestStopThreads();
    static_cast<void>(synchroniser_.Stop());
    for (CNerioUSBDevice* page : pages)
        page->StopThreads();
}

// ---- The companion tool ----

std::array<uint8_t, 1024> DeviceListBlock() {
    // The block is a series of little-endian 32-bit words: four fixed words, the type count, then
    // vendor, product and kind for each type. With four types that is 17 words (68 bytes), and the
    // rest stays zero.
    static_assert((5 + 3 * kDeviceTypes.size()) * 4 <= 1024);
    std::array<uint8_t, 1024> block{};
    size_t at = 0;
    const auto put = [&block, &at](uint32_t value) {
        for (int b = 0; b < 4; ++b)
            block[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
        at += 4;
    };
    for (const uint32_t version : {2u, 3u, 0u, 2u})
        put(version);
    put(static_cast<uint32_t>(kDeviceTypes.size()));
    for (const DeviceTypeInfo& t : kDeviceTypes) {
        put(t.vendor_id);
        put(t.product_id);
        put(t.kind);
    }
    return block;
}

}  // namespace zepho7::devices
