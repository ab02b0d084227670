// zepho7ctl: the mouse, the keyboard and the profiles from the command line, over the same core as
// the window. It finds devices with the device scan (hidraw nodes, and the simulator's sockets when
// ZEPHO7_SIM_DIR is set), keeps the same profile files, and writes as the window does: the
// profile first, then the device.
#include <json/value.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/le.h"
#include "base/version.h"
#include "cli/diagnostics.h"
#include "desktop/autostart.h"
#include "desktop/system_settings.h"
#include "devices/access.h"
#include "devices/catalogue.h"
#include "devices/device_arrival.h"
#include "devices/device_scan.h"
#include "devices/headset_device.h"
#include "devices/keyboard_device.h"
#include "devices/mouse_device.h"
#include "devices/mousepad_device.h"
#include "input/device_hook.h"
#include "keycodes/key_selection.h"
#include "keycodes/keycodes.h"
#include "storage/audio_file.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "storage/macro_events.h"
#include "storage/macro_library.h"
#include "storage/notices.h"
#include "storage/profile_list.h"
#include "storage/recoil_data.h"
#include "transport/commands.h"
#include "transport/hid_nodes.h"
#include "update/update_check.h"

namespace {

using namespace zepho7;
using namespace zepho7::devices;
using keycodes::FunctionCode;

// Exit codes (also in the manual page).
enum Exit : int {
    kOk = 0,
    kUsage = 1,
    kNoDevice = 2,
    // Used when the receiver answers that it cannot reach the device, or when a read or write ends
    // with kResultUnreachable.
    kUnreachable = 3,
    kDeviceError = 4,
    // Used when the macros exceed the device's macro memory or a single macro is too long. The
    // mouse and keyboard macro writes both use it.
    kMacrosTooLarge = 5,
    kFileError = 6,
    kDesktopError = 7,  // --apply could not reach the desktop
    kServiceUnreachable = 8,
    kNoAudioLibrary = 9,   // the headset's audio library is missing, incomplete or fails
    kNoHeadsetSound = 10,  // the sound server has no sound device of the headset
};

// The command line after main's scan. The global options are taken out wherever they stand, and
// args keeps every other word in order, with args[0] the command. link and device are empty or one
// of the values main accepts.
struct Options {
    bool json = false;
    std::string link;    // "", "cable" or "receiver"
    std::string device;  // "", "mouse" or "keyboard"
    std::vector<std::string> args;
};

// What storage had to repair (a damaged list rebuilt, a damaged file set aside), once.
void TellDataNotices() {
    // Called both by Fail and at the end of main, so repairs are reported whether the command
    // succeeds or exits early.
    for (const storage::DataNotice& n : storage::TakeDataNotices())
        std::fprintf(stderr, "zepho7ctl: %s\n", storage::DescribeDataNotice(n).c_str());
}

// Never returns. Callers can therefore end a function or a switch case with it and need no return
// or break (ModifierOption, ParseKey, StartAudio). Data notices are printed before the message.
[[noreturn]] void Fail(int code, const std::string& message) {
    TellDataNotices();
    std::fprintf(stderr, "zepho7ctl: %s\n", message.c_str());
    std::exit(code);
}

// A file operation failed: the message names the file and the reason storage recorded.
[[noreturn]] void FailFile(const std::string& what) {
    // Always exits with kFileError. The reason is whatever storage recorded last, so it belongs
    // right after the storage call that failed.
    Fail(kFileError, what + ": " + storage::DescribeLastFileError());
}

// Callers always build both forms; only one reaches standard output. The JSON is styled text, and
// the plain text is printed as given, so it carries its own line breaks.
void Print(const Options& o, const Json::Value& value, const std::string& text) {
    if (o.json)
        std::fputs(storage::ToStyledText(value).c_str(), stdout);
    else
        std::fputs(text.c_str(), stdout);
}

// Accepts an optional '-' followed by one or more ASCII digits and nothing else, so "+5", " 5" and
// "-" all give nothing. At most nine characters, sign included, keeps the value inside int:
// "999999999" passes and "1000000000" does not.
std::optional<int> Number(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return std::nullopt;
    }
    if (text.size() > 9)
        return std::nullopt;
    return static_cast<int>(storage::ParseDecimal(text));
}

// The bounds are inclusive. An absent argument passed as "" ends here as well, because Number
// rejects empty text. NumberOr("16", "the delay", 0, 15) exits with usage status, naming the delay
// and the range 0 to 15.
int NumberOr(std::string_view text, const char* what, int low, int high) {
    const auto n = Number(text);
    if (!n || *n < low || *n > high)
        Fail(kUsage, std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + " (got '" + std::string(text) + "')");
    return *n;
}

// "RRGGBB" or "#RRGGBB".
std::array<uint8_t, 3> Colour(std::string_view text) {
    // The six digits are read as one number and split by shifts. "#ff8000" gives 0xff8000: red
    // 255, green 128, blue 0. Anything else exits with usage status.
    if (!text.empty() && text[0] == '#')
        text.remove_prefix(1);
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(kUsage, "a colour is six hexadecimal digits RRGGBB (got '" + std::string(text) + "')");
    const unsigned long v = std::strtoul(std::string(text).c_str(), nullptr, 16);
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Lowercase, six digits, each part masked to its low byte. Hex(255, 128, 0) is "ff8000", the form
// Colour reads back.
std::string Hex(int r, int g, int b) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02x%02x%02x", r & 0xFF, g & 0xFF, b & 0xFF);
    return buffer;
}

// ---- Devices ----

struct NullListener : ScanListener {
    // The one scan cycle in ScanSlots needs a listener, but only the resulting slot table is used,
    // so every callback does nothing.
    void OnDeviceArrived(int) override {}
    void OnDeviceRemoved(int) override {}
    void OnFirstPass() override {}
};

// Runs a single scan cycle into a fresh table and keeps the slots that have a path. Nothing is
// cached, so each call scans again: ForKeyboard followed by OpenKeyboard scans twice.
std::vector<InterfaceSlot> ScanSlots() {
    LiveSlotTable table;
    NullListener listener;
    DeviceScanner scanner(table, listener);
    static_cast<void>(scanner.RunCycle());
    std::vector<InterfaceSlot> found;
    for (const InterfaceSlot& s : table.Snapshot()) {
        if (!s.path.empty())
            found.push_back(s);
    }
    return found;
}

// "no mouse is attached", and when one is there that this user cannot open, which node and
// how to fix that, never a bare "no device".
std::string NoDevice(const std::string& what, uint16_t kind_a, uint16_t kind_b) {
    // Checks every HID node. A node whose ids match a configuration slot of either kind, and which
    // this user may not open, turns the message into one naming that node and AccessFix. The first
    // such node decides; with none, what is returned unchanged.
    std::vector<hid::NodeReport> nodes;
    static_cast<void>(hid::ListNodes(nodes));
    for (const hid::NodeReport& n : nodes) {
        const int slot =
            FindSlot(n.attributes.vendor_id, n.attributes.product_id, kind_a, kRoleConfiguration);
        const int other =
            FindSlot(n.attributes.vendor_id, n.attributes.product_id, kind_b, kRoleConfiguration);
        if ((slot >= 0 || other >= 0) && devices::PermissionDenied(n))
            return what + ": one is there (" + n.node +
                   ") but this user may not open it (permission denied); to fix it, " +
                   devices::AccessFix();
    }
    return what;
}

// A receiver is listed as the kind of device it reaches; kinds not handled here are "unknown".
std::string KindName(uint16_t kind) {
    switch (kind) {
        case kKindKeyboard:
        case kKindKeyboardReceiver:
            return "keyboard";
        case kKindMouse:
        case kKindMouseReceiver:
            return "mouse";
        case kKindMousePad:
            return "mousepad";
        case kKindHeadset:
        case kKindHeadsetOther:
            return "headset";
        default:
            return "unknown";
    }
}

bool IsReceiver(uint16_t kind) {
    return kind == kKindMouseReceiver || kind == kKindKeyboardReceiver;
}

// The mouse reached by `slot`, without a page.
std::unique_ptr<CNerioMouseDevice> MakeMouse(const InterfaceSlot& slot) {
    // No link is opened here: callers open the transceiver themselves, in the link mode of the
    // slot.
    auto mouse = std::make_unique<CNerioMouseDevice>(storage::DataFolders::ForThisRun());
    DeviceSetup setup = DeviceSetup::ForType(0);
    setup.identity = slot;
    mouse->Setup(setup);
    return mouse;
}

// `link`: why the failed exchange got no reply (the transceiver's LastLinkFailure), which
// tells an unplugged mouse from a silent one.
std::string ResultText(int r, hid::IoStatus link = {}) {
    // Read and write failures are told apart by the transceiver's IoStatus: unplugged, timed out,
    // or a system error with its strerror text. Any other cause gets a general sentence. The other
    // result codes have fixed sentences, and an unknown code is shown by its number.
    switch (r) {
        case kResultReadFailed:
        case kResultWriteFailed:
            if (link.cause == hid::IoError::kGone)
                return "the mouse was unplugged";
            if (link.cause == hid::IoError::kTimedOut)
                return r == kResultReadFailed ? "no answer within the time-out"
                                              : "the request could not be sent in time";
            if (link.cause == hid::IoError::kSystem) {
                return std::string(r == kResultReadFailed ? "the answer could not be read: "
                                                          : "the request could not be sent: ") +
                       std::strerror(link.error_number);
            }
            return r == kResultReadFailed ? "no answer, or the mouse could not be reached"
                                          : "the request could not be sent";
        case kResultUnreachable:
            return "the receiver cannot reach the mouse";
        case kResultRejected:
            return "the mouse rejected the request (status 0xFF)";
        case kResultFailed:
            return "the mouse failed the request (status 0xFE)";
        case kResultBadBank:
            return "the request or the mouse's answer is out of range";
        default:
            return "result " + std::to_string(r);
    }
}

// One word for the list: whether the device answers, and if not, how.
const char* LinkState(int link) {
    // Only the four listed results have a word of their own. Read or write failures fall under
    // "no-answer", including the kResultReadFailed that CmdList sets when a node does not open.
    switch (link) {
        case kResultOk:
            return "reachable";
        case kResultUnreachable:
            return "away";
        case kResultRejected:
            return "rejected";
        case kResultFailed:
            return "failed";
        default:
            return "no-answer";
    }
}

// The attached mouse, opened and read. Exits with a clear message when there is none.
std::unique_ptr<CNerioMouseDevice> OpenMouse(const Options& o, bool read = true) {
    // Chooses among the configuration slots of a mouse or a mouse receiver. A cable slot replaces
    // a receiver already chosen; otherwise the first slot found stays chosen. With read false the
    // device is left unread, for callers that read in their own order (CmdApply,
    // ApplySelectedIfAttached).
    std::optional<InterfaceSlot> chosen;
    for (const InterfaceSlot& s : ScanSlots()) {
        if (s.info.role != kRoleConfiguration ||
            (s.info.kind != kKindMouse && s.info.kind != kKindMouseReceiver)) {
            continue;
        }
        const bool receiver = s.info.kind == kKindMouseReceiver;
        // --link cable skips receivers and --link receiver skips cables. An empty link equals
        // neither word, so nothing is skipped.
        if (o.link == (receiver ? "cable" : "receiver"))
            continue;
        // The cable wins when both are there, as the mouse then charges and answers faster.
        if (!chosen || (!receiver && chosen->info.kind == kKindMouseReceiver))
            chosen = s;
    }
    if (!chosen)
        Fail(kNoDevice,
             NoDevice(o.link.empty() ? "no mouse is attached" : "no mouse is attached by " + o.link,
                      kKindMouse, kKindMouseReceiver));
    auto mouse = MakeMouse(*chosen);
    const bool receiver = chosen->info.kind == kKindMouseReceiver;
    // A receiver and a cable mouse are opened in different link modes. A node that does not open
    // exits with kNoDevice.
    if (!mouse->Transceiver().OpenLink(receiver ? LinkMode::kReceiver : LinkMode::kCable,
                                       chosen->path))
        Fail(kNoDevice, "cannot open " + chosen->path + " (is the udev rule installed?)");
    if (receiver) {
        // Only the link query's own answer means the mouse is away; a refused query is named.
        const int link = QueryLink(mouse->Transceiver());
        // An unreachable mouse exits with status 3 and any other failed answer with status 4, the
        // transceiver's link failure named.
        if (link == kResultUnreachable)
            Fail(kUnreachable,
                 "the receiver cannot reach the mouse (switched off or out of range?)");
        if (link != kResultOk)
            Fail(kDeviceError, "asking the receiver for the mouse failed: " +
                                   ResultText(link, mouse->Transceiver().LastLinkFailure()));
    }
    if (read) {
        // An unreachable mouse during the read keeps its own status 3; every other read failure is
        // a device error.
        const int r = mouse->ReadFromDevice();
        if (r != kResultOk)
            Fail(r == kResultUnreachable ? kUnreachable : kDeviceError,
                 "reading the mouse failed: " +
                     ResultText(r, mouse->Transceiver().LastLinkFailure()));
    }
    return mouse;
}

// kResultOk passes. Unreachable exits with status 3 and anything else with status 4; the text
// names what was not written and the transceiver's last link failure.
void CheckWrite(CNerioMouseDevice& mouse, int result, const char* what) {
    if (result == kResultOk)
        return;
    Fail(result == kResultUnreachable ? kUnreachable : kDeviceError,
         std::string(what) +
             " not written: " + ResultText(result, mouse.Transceiver().LastLinkFailure()));
}

// Settings block as the performance panel writes it: block 0, values 0 and 1, and the screen
// size the mouse already holds (there is no screen here).
void WriteSettings(CNerioMouseDevice& mouse) {
    SettingsBlock held;
    // The mirror is taken as it stands, so callers read the device before this call. Its
    // little-endian screen width and height are sent back unchanged, so the write leaves the
    // mouse's screen size as it was.
    std::memcpy(&held, mouse.SettingsMirror().data(), sizeof held);
    LightWriteRequest request{.block = 0, .block0_value = 0, .caller_value = 1};
    request.width = ReadLe16(held.screen_width_le);
    request.height = ReadLe16(held.screen_height_le);
    CheckWrite(mouse, mouse.WriteLightSettings(request), "settings block");
}

// Exits unless `r` (a result of WriteMacros or CheckMacros) is kMacrosWritten.
void MacrosOrFail(CNerioMouseDevice& mouse, int r) {
    // A positive result is the number of events that must go and exits with status 5, naming the
    // memory size. kMacroTooLong also exits with status 5, and a missing library is a file error.
    if (r == kMacrosWritten)
        return;
    if (r > 0)
        Fail(kMacrosTooLarge, "the macros do not fit the mouse's macro memory (" +
                                  std::to_string(mouse.Info().macro_memory) + " bytes): remove " +
                                  std::to_string(r) + " events; nothing was written");
    if (r == kMacroTooLong)
        Fail(kMacrosTooLarge, "a macro has more than 250 events; nothing was written");
    if (r == kMacroLibraryMissing)
        FailFile("cannot read the macro library");  // the mouse's read recorded why
    // kMacrosLinkFailed becomes kResultReadFailed, so ResultText describes the link. Any other
    // value reaches CheckWrite as a result code.
    CheckWrite(mouse, r == kMacrosLinkFailed ? kResultReadFailed : r, "macros");
}

void WriteMacrosOrFail(CNerioMouseDevice& mouse) {
    // Writes the macros ListMacros gives for the current key assignments.
    MacrosOrFail(mouse, mouse.WriteMacros(mouse.ListMacros()));
}

// The macros first, then the key table: refused macros stop before the key table, whose macro
// keys would point at macros the mouse does not hold.
void WriteKeysAndMacrosOrFail(CNerioMouseDevice& mouse) {
    const KeysAndMacrosResult r = mouse.WriteKeysAndMacros(0);
    // A refusal of the macros exits inside MacrosOrFail, so the key table's result is checked only
    // once the macros passed. An empty keys field means there is no key-table result to check.
    MacrosOrFail(mouse, r.macros);
    if (r.keys)
        CheckWrite(mouse, *r.keys, "key table");
}

void SaveOrFail(CNerioMouseDevice& mouse) {
    // A profile with an empty path cannot be saved. The message names instead the selected entry's
    // identifier, or the mouse's own profile id when nothing is selected, and the list file it
    // came from.
    if (mouse.Profile().GetProfilePath().empty()) {
        // Only an identifier that is not a plain file name leaves the profile without a path.
        storage::ProfileList list(storage::kind::kMouse,
                                  mouse.Folders().UserFolder(storage::kMouseType),
                                  mouse.Folders().DefaultProfile(storage::kMouseType));
        const auto entries = list.Entries();
        const int selected = list.GetSelectedIndex();
        const std::string uuid =
            selected >= 0 ? entries[static_cast<size_t>(selected)].uuid : mouse.ProfileId();
        Fail(kFileError, "cannot save profile: invalid identifier '" + uuid + "' in " +
                             list.ListPath().string());
    }
    if (!mouse.Profile().Save())
        FailFile("cannot save profile");
}

// ---- Function names ----

std::string CodeName(FunctionCode code, std::span<const std::string> macros) {
    // Joins the display name's parts with '+', so parts "A" and "B" give "A+B". A macro code is
    // shown as "macro:" with its number code1 and its name in parentheses, if any: code1 3 without
    // a name gives "macro:3". An empty result becomes "none".
    const keycodes::DisplayName n = keycodes::NameOfCode(code, macros);
    std::string text;
    for (const std::string& part : n.parts)
        text += (text.empty() ? "" : "+") + part;
    if (keycodes::IsMacroCode(code))
        text = "macro:" + std::to_string(code.code1) + (text.empty() ? "" : " (" + text + ")");
    return text.empty() ? "none" : text;
}

std::map<std::string, FunctionCode> FunctionNames() {
    // Built from the four function tables and then the key table. Because emplace keeps the first
    // entry for a name, a function-table row wins over a key of the same name. Function rows are
    // named through CodeName without macros, the way 'functions' prints them.
    std::map<std::string, FunctionCode> names;
    using keycodes::FunctionTable;
    for (FunctionTable t : {FunctionTable::kMouseButtons, FunctionTable::kDpiActions,
                            FunctionTable::kMedia, FunctionTable::kSystem}) {
        for (const FunctionCode& c : keycodes::TableRows(t))
            names.emplace(CodeName(c, {}), c);
    }
    for (const keycodes::KeyCodeEntry& e : keycodes::KeyTable())
        names.emplace(e.entry, e.code);
    return names;
}

std::string Hex6(FunctionCode c) {
    // "0x" followed by type, code1 and code2 as two lowercase hex digits each: the eight-character
    // form ParseFunction accepts back.
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "0x%02x%02x%02x", c.type, c.code1, c.code2);
    return buffer;
}

// "a:b:c" split at ':'.
std::vector<std::string> Fields(const std::string& text) {
    // Always gives at least one field: "" gives one empty field, "a::b" gives "a", "" and "b", and
    // a trailing colon gives an empty last field. Callers rely on f[0] existing.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', start)) {
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The modifier options of the key assignment panel by name.
int ModifierOption(const std::string& name) {
    // "super" and "win" give the same option. Any other name ends in a usage error, so the
    // function never falls off its end.
    static const std::pair<const char*, int> kNames[] = {
        {"ctrl", 1}, {"shift", 2}, {"alt", 3}, {"super", 4}, {"win", 4}};
    for (const auto& [n, option] : kNames) {
        if (name == n)
            return option;
    }
    Fail(kUsage, "unknown modifier '" + name + "' (ctrl, shift, alt, super)");
}

// The categories the panel builds from details, as the panel builds them.
std::optional<keycodes::KeySelection> ParseSelection(const std::string& text) {
    using keycodes::KeySelection;
    // Recognises swing, wheel, fire, gun or macro as the first field, or else a '+' anywhere in
    // the text. A known form with wrong fields or numbers exits with usage status. Only text in
    // none of these forms gives nullopt, and the caller then tries hexadecimal codes and names.
    const std::vector<std::string> f = Fields(text);
    KeySelection s;
    // Needs 3 to 5 fields, the second being one of the two direction words. The count is 0..128
    // for the wheel and 0..127 for swing; delay and speed are 0..15 and 0 when left out; the
    // second word gives direction 1. "wheel:down:5:2" passes delay 2, speed 0, count 5 and
    // direction 1, in that order.
    auto movement = [&](const char* first, const char* second) {
        if (f.size() < 3 || f.size() > 5 || (f[1] != first && f[1] != second))
            Fail(kUsage,
                 f[0] + " takes " + f[0] + ":" + first + "|" + second + ":COUNT[:DELAY[:SPEED]]");
        return keycodes::Movement{f.size() > 3 ? NumberOr(f[3], "the delay", 0, 15) : 0,
                                  f.size() > 4 ? NumberOr(f[4], "the speed", 0, 15) : 0,
                                  NumberOr(f[2], "the count", 0, f[0] == "wheel" ? 128 : 127),
                                  f[1] == second ? 1 : 0};
    };
    if (f[0] == "swing") {
        s.category = keycodes::kCategorySwing;
        s.swing = movement("left", "right");
    } else if (f[0] == "wheel") {
        s.category = keycodes::kCategoryWheel;
        s.wheel = movement("up", "down");
    } else if (f[0] == "fire") {
        if (f.size() != 3)
            Fail(kUsage, "fire takes fire:INTERVAL:COUNT");
        s.category = keycodes::kCategoryFire;
        s.fire_interval = NumberOr(f[1], "the interval", 0, 255);
        s.fire_count = NumberOr(f[2], "the count", 0, 255);
    } else if (f[0] == "gun") {
        if (f.size() != 2)
            Fail(kUsage, "gun takes gun:0..3");
        s.category = keycodes::kCategoryGunKey;
        s.gun_row = NumberOr(f[1], "the gun", 0, 3);
    } else if (f[0] == "macro") {
        s.category = keycodes::kCategoryMacro;
        // "macro" alone passes "" and so fails the number check. The accepted forms are macro:N
        // (mode 0), macro:N:MODE with MODE 0..3, and macro:N:cycle:COUNT, which sets the counted
        // repeat. Four fields without "cycle", or five and more fields, are refused.
        s.macro_index = NumberOr(f.size() > 1 ? f[1] : "", "the macro number", 0, 255);
        if (f.size() == 4 && f[2] == "cycle") {
            s.repeat_mode = keycodes::kRepeatCounted;
            s.cycle_count = NumberOr(f[3], "the repeat count", 0, 255);
        } else if (f.size() <= 3) {
            s.repeat_mode = f.size() == 3 ? NumberOr(f[2], "the repeat mode", 0, 3) : 0;
        } else {
            Fail(kUsage, "macro takes macro:N[:MODE] or macro:N:cycle:COUNT");
        }
    } else if (const size_t plus = text.find('+'); plus != std::string::npos) {
        // One modifier and a key: "shift+keyboard_key_A".
        const std::string key = text.substr(plus + 1);
        // The text before the first '+' is the modifier and the rest is the key, so "ctrl+shift+x"
        // looks for a key named "shift+x" and fails. The key must be a keyboard row from row 8 on
        // with code1 0, a row carrying no modifier bit; its code2 usage is what the selection
        // keeps.
        int row = -1;
        for (int r = 8; r < keycodes::kKeyTableSize && row < 0; ++r) {
            const keycodes::KeyCodeEntry& e = keycodes::KeyTable()[static_cast<size_t>(r)];
            if (key == e.entry && e.code.type == keycodes::type::kKeyboard && e.code.code1 == 0)
                row = r;
        }
        if (row < 0)
            Fail(kUsage,
                 "unknown key '" + key + "' after the modifier (see 'zepho7ctl functions')");
        s.category = keycodes::kCategoryKeyboard;
        s.modifier_option = ModifierOption(text.substr(0, plus));
        s.key_usage = keycodes::KeyTable()[static_cast<size_t>(row)].code.code2;
    } else {
        return std::nullopt;
    }
    return s;
}

FunctionCode ParseFunction(const std::string& text, const storage::KeyEntry& key) {
    // Tries, in order: "default" (the key's default code), the forms of ParseSelection encoded
    // against the key's current and default codes, "0x" with exactly six hex digits, and finally
    // the names of FunctionNames. Only the first two use the key.
    if (text == "default")
        return key.default_code;
    if (const auto selection = ParseSelection(text)) {
        // Macro numbers are checked against the library by the caller.
        return keycodes::EncodeSelection(*selection, key.current, key.default_code, 256);
    }
    // "0x01020a" passes: strtol reads the six digits as one number, and FromInt turns it into the
    // code.
    if (text.rfind("0x", 0) == 0 && text.size() == 8 &&
        text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        return FunctionCode::FromInt(std::strtol(text.c_str() + 2, nullptr, 16));
    }
    const auto names = FunctionNames();
    const auto it = names.find(text);
    if (it == names.end())
        Fail(kUsage, "unknown function '" + text + "' (see 'zepho7ctl functions')");
    return it->second;
}

int ParseKey(const std::string& text) {
    // A number in range is the key index. Any other text, out-of-range numbers included, is looked
    // up among the key names and otherwise ends in a usage error.
    if (const auto n = Number(text)) {
        if (*n >= 0 && *n < keycodes::kMouseLogicalKeys)
            return *n;
    }
    for (int j = 0; j < keycodes::kMouseLogicalKeys; ++j) {
        if (text == keycodes::kMouseKeyEntries[static_cast<size_t>(j)])
            return j;
    }
    Fail(kUsage,
         "unknown mouse key '" + text + "' (0..10 or a name shown by 'zepho7ctl get keys')");
}

// ---- Commands ----

// Every HID node, supported or not, and whether it opens.
int CmdListAll(const Options& o) {
    // A listing that failed part-way still prints what was found; the note goes into the plain
    // text only, and the exit status stays 0.
    std::vector<hid::NodeReport> nodes;
    const bool listed = hid::ListNodes(nodes);
    Json::Value out;
    std::string text;
    cli::DescribeNodes(nodes, out, text);
    if (!listed)
        text += "(the HID nodes could not all be listed)\n";
    Print(o, out, text);
    return kOk;
}

int CmdList(const Options& o) {
    // --all may stand anywhere after the command word.
    if (std::find(o.args.begin() + 1, o.args.end(), "--all") != o.args.end())
        return CmdListAll(o);
    Json::Value out(Json::arrayValue);
    std::string text;
    // Only configuration slots are listed. A mouse is opened in its link mode and asked through
    // QueryLink; a pad or headset reads its power status over cable. Any other kind, a keyboard
    // among them, is neither opened nor asked, so it is listed as reachable.
    for (const InterfaceSlot& s : ScanSlots()) {
        if (s.info.role != kRoleConfiguration)
            continue;
        Json::Value d;
        d["kind"] = KindName(s.info.kind);
        d["link"] = IsReceiver(s.info.kind) ? "receiver" : "cable";
        d["path"] = s.path;
        int link = kResultOk;
        std::string battery = "-";
        if (s.info.kind == kKindMouse || s.info.kind == kKindMouseReceiver) {
            auto mouse = MakeMouse(s);
            if (mouse->Transceiver().OpenLink(
                    s.info.kind == kKindMouseReceiver ? LinkMode::kReceiver : LinkMode::kCable,
                    s.path)) {
                link = QueryLink(mouse->Transceiver());
                // The power status is read whatever the link query answered. A battery is shown
                // only when a status was kept: byte 0 is the level in percent, byte 1 is non-zero
                // while charging.
                mouse->ReadPowerStatus();
                if (const auto p = mouse->LastPowerStatus()) {
                    d["battery"] = (*p)[0];
                    d["charging"] = (*p)[1];
                    battery = std::to_string((*p)[0]) + "%" + ((*p)[1] != 0 ? " charging" : "");
                }
            } else {
                link = kResultReadFailed;
            }
        } else if (s.info.kind == kKindMousePad || s.info.kind == kKindHeadset) {
            // The power status: the headset's battery, the phone on the pad's charging surface.
            DeviceTransceiver t;
            std::array<uint8_t, 6> p{};
            // For these two kinds the power read itself decides reachability. Bytes 0 and 1 are
            // the headset's battery and charging, byte 5 is the pad's phone entry; a failed read
            // leaves them out of the JSON.
            link = t.OpenLink(LinkMode::kCable, s.path) ? CmdReadPowerStatus(t, p, 0)
                                                        : kResultReadFailed;
            if (link == kResultOk && s.info.kind == kKindHeadset) {
                d["battery"] = p[0];
                d["charging"] = p[1];
                battery = std::to_string(p[0]) + "%" + (p[1] != 0 ? " charging" : "");
            } else if (link == kResultOk) {
                d["phone"] = p[5];
            }
        }
        d["reachable"] = link == kResultOk;
        d["state"] = LinkState(link);
        out.append(d);
        // The columns are padded to fixed widths; snprintf cuts a row longer than 511 characters.
        char line[512];
        std::snprintf(line, sizeof line, "%-9s %-9s %-10s %-14s %s\n", d["kind"].asCString(),
                      d["link"].asCString(), d["state"].asCString(), battery.c_str(),
                      s.path.c_str());
        text += line;
    }
    // With no row listed, the plain text says so. A supported node that this user may not open
    // replaces that sentence with the node and its fix; when several are denied, the last one is
    // named. The JSON stays an empty array.
    if (out.empty()) {
        text = "no supported device is attached\n";
        // A device the scan could not open is still named, with the way to open it.
        std::vector<hid::NodeReport> nodes;
        static_cast<void>(hid::ListNodes(nodes));
        for (const hid::NodeReport& n : nodes) {
            const std::string name =
                devices::SupportedName(n.attributes.vendor_id, n.attributes.product_id);
            if (!name.empty() && devices::PermissionDenied(n))
                text = "a " + name + " is attached at " + n.node +
                       " but this user may not open it (permission denied); to fix it, " +
                       devices::AccessFix() + "\n";
        }
    }
    Print(o, out, text);
    return kOk;
}

int CmdUdevRules(const Options& o) {
    // --modaliases is the only further word allowed. The rule or pattern text is printed as is,
    // even with --json.
    const bool modaliases = o.args.size() == 2 && o.args[1] == "--modaliases";
    if (o.args.size() > 1 && !modaliases)
        Fail(kUsage, "usage: zepho7ctl udev-rules [--modaliases]");
    std::fputs((modaliases ? cli::Modaliases() : cli::UdevRules()).c_str(), stdout);
    return kOk;
}

int CmdHid(const Options& o) {
    if (o.args.size() != 3 || o.args[1] != "describe")
        Fail(kUsage, "usage: zepho7ctl hid describe FILE|NODE [--json]");
    const std::string& source = o.args[2];
    std::vector<uint8_t> bytes;
    std::string header = source;
    hid::NodeReport node;
    Json::Value out(Json::objectValue);
    std::error_code ec;
    // A character device or a socket is described as a node. Anything else is read as a descriptor
    // file, including a path that does not exist (the status call then sets ec), and the file
    // reader reports the error.
    const auto status = std::filesystem::status(source, ec);
    if (!ec && (std::filesystem::is_character_file(status) || std::filesystem::is_socket(status))) {
        if (!hid::DescribeNode(source, node))
            Fail(kFileError,
                 "cannot describe " + source + ": not a hidraw node or simulator socket");
        // DescribeNode succeeding with an empty descriptor means the descriptor could not be read.
        // A permission problem is named with its fix; otherwise the I/O status text is given.
        if (node.descriptor.empty()) {
            char reason[128];
            Fail(
                kFileError,
                "cannot read the report descriptor of " + source + ": " +
                    (devices::PermissionDenied(node)
                         ? "permission denied; to fix it, " + devices::AccessFix()
                         : std::string(hid::DescribeIoStatus(node.access, reason, sizeof reason))));
        }
        bytes = node.descriptor;
        // The ids are formatted once as "vvvv:pppp" in lowercase hex and cut apart for the JSON:
        // for "1234:abcd" the vendor is "0x1234" and the product "0xabcd".
        char ids[64];
        std::snprintf(ids, sizeof ids, "%04x:%04x", node.attributes.vendor_id,
                      node.attributes.product_id);
        header += std::string(": ") + ids;
        // A negative interface number is left out of the header line.
        if (node.interface_number >= 0)
            header += " interface " + std::to_string(node.interface_number);
        out["vendor_id"] = std::string("0x") + std::string(ids, 4);
        out["product_id"] = std::string("0x") + std::string(ids + 5, 4);
        out["interface"] = node.interface_number;
    } else {
        std::string error;
        if (!cli::ReadDescriptorFile(source, bytes, error))
            Fail(kFileError, error);
    }
    Json::Value described;
    std::string text;
    if (!cli::DescribeDescriptor(bytes, described, text))
        Fail(kFileError, source + ": " + text);
    // The descriptor's members are copied over the node's. "source" is set last, so it always
    // holds the argument as given.
    for (const std::string& key : described.getMemberNames())
        out[key] = described[key];
    out["source"] = source;
    Print(o, out, header + ": " + text);
    return kOk;
}

int CmdAutostart(const Options& o) {
    // With no word the state is only shown. With on or off it is changed first, and the state
    // printed afterwards is the one read back.
    const std::string what = o.args.size() > 1 ? o.args[1] : "status";
    if (o.args.size() > 2 || (what != "on" && what != "off" && what != "status"))
        Fail(kUsage, "usage: zepho7ctl autostart on|off|status");
    if (what != "status") {
        std::string error;
        if (!desktop::SetAutostart(what == "on", "zepho7", error))
            Fail(kFileError, error);
    }
    const bool on = desktop::AutostartEnabled();
    Json::Value out;
    out["autostart"] = on;
    out["file"] = desktop::AutostartFile().string();
    Print(o, out,
          std::string("autostart ") + (on ? "on" : "off") + " (" +
              desktop::AutostartFile().string() + ")\n");
    return kOk;
}

int CmdInfo(const Options& o) {
    auto mouse = OpenMouse(o);
    const MouseInfo& i = mouse->Info();
    // OpenMouse has read the device, so the information block and MouseInfo hold what it sent.
    const auto& b = mouse->DeviceInfoBlock();
    Json::Value v;
    // Product id and firmware are little-endian 16-bit values in bytes 0-1 and 2-3: bytes 0x34 and
    // 0x12 give 0x1234.
    v["product_id"] = b[0] | b[1] << 8;
    v["firmware"] = b[2] | b[3] << 8;
    v["keys"] = i.key_count;
    v["sensor"] = i.sensor_code;
    v["dpi_step"] = i.dpi_step;
    // The DPI range is the converted value of slider position 0 and of max_slider.
    v["dpi_min"] = SliderToDpi(i, 0);
    v["dpi_max"] = SliderToDpi(i, i.max_slider);
    v["slider_max"] = i.max_slider;
    v["macro_memory"] = static_cast<Json::UInt>(i.macro_memory);
    v["link"] = mouse->Transceiver().IsWireless() ? "receiver" : "cable";
    char text[512];
    std::snprintf(text, sizeof text,
                  "product    %04x, firmware %04x, by %s\nkeys       %d\nsensor     %04x\n"
                  "DPI        %d to %d in steps of %d (slider 0..%d)\nmacro memory %zu bytes\n",
                  v["product_id"].asInt(), v["firmware"].asInt(), v["link"].asCString(),
                  i.key_count, i.sensor_code, v["dpi_min"].asInt(), v["dpi_max"].asInt(),
                  i.dpi_step, i.max_slider, i.macro_memory);
    Print(o, v, text);
    return kOk;
}

Json::Value DpiJson(CNerioMouseDevice& mouse, std::string& text) {
    // One entry per stage of the profile, at most kDpiStages. The DPI is computed from the stage's
    // slider position dpi_x, and the stage equal to the active index is marked. Lines are appended
    // to text; the JSON array is returned.
    storage::CMouseProfiledata& p = mouse.Profile();
    Json::Value stages(Json::arrayValue);
    const int active = p.GetActiveDpiStage();
    const auto list = p.GetDpiStages();
    for (size_t n = 0; n < list.size() && n < kDpiStages; ++n) {
        const storage::DpiStage& s = list[n];
        Json::Value j;
        j["stage"] = static_cast<int>(n);
        j["enabled"] = s.active != 0;
        j["dpi"] = SliderToDpi(mouse.Info(), s.dpi_x);
        j["slider"] = s.dpi_x;
        j["colour"] = Hex(s.red, s.green, s.blue);
        j["active"] = static_cast<int>(n) == active;
        stages.append(j);
        char line[128];
        std::snprintf(line, sizeof line, "stage %zu  %-8s %6d DPI  colour %s%s\n", n,
                      s.active != 0 ? "enabled" : "disabled", j["dpi"].asInt(),
                      j["colour"].asCString(), j["active"].asBool() ? "  (active)" : "");
        text += line;
    }
    return stages;
}

// The desktop pointer settings kept with the mouse profile: the panel's slider positions.
constexpr int kDoubleClickSliderMax = 9;

// The desktop values of the settings record, as the performance panel computes them.
desktop::SystemValues PointerValues(const storage::MouseSettings& m) {
    // Used both by 'get pointer' and by ApplyPointer, so the desktop values shown are the ones
    // --apply gives. The double-click slider is converted against kDoubleClickSliderMax, the same
    // bound 'set pointer --double-click' accepts.
    desktop::SystemValues v;
    v.pointer_speed = desktop::PointerSpeedFor(m.mouse_speed);
    v.pointer_precision = m.pointer_precision != 0;
    v.scroll_lines = desktop::ScrollLinesFor(m.wheel_lines, m.scroll_page != 0);
    v.double_click_ms = desktop::DoubleClickMsFor(m.double_click_time, kDoubleClickSliderMax);
    return v;
}

int CmdGet(const Options& o) {
    // The word is checked before the mouse is opened, so a typo fails without touching the device.
    const std::string what = o.args.size() > 1 ? o.args[1] : "all";
    if (what != "all" && what != "dpi" && what != "rate" && what != "light" && what != "keys" &&
        what != "pointer")
        Fail(kUsage, "get takes dpi, rate, light, keys, pointer or all");
    auto mouse = OpenMouse(o);
    storage::CMouseProfiledata& p = mouse->Profile();
    Json::Value v;
    std::string text;
    const bool all = what == "all";
    if (all || what == "dpi") {
        v["dpi_stages"] = DpiJson(*mouse, text);
        v["active_stage"] = p.GetActiveDpiStage();
    }
    if (all || what == "rate") {
        v["report_rate_stage"] = p.GetMouseSettings().report_stage;
        text += "report rate stage " + std::to_string(p.GetMouseSettings().report_stage) + "\n";
    }
    if (all || what == "pointer") {
        // wheel_lines is stored one below the number of lines, the way SetPointer stores it: a
        // stored 2 is shown as 3 lines.
        const storage::MouseSettings m = p.GetMouseSettings();
        const desktop::SystemValues d = PointerValues(m);
        Json::Value j;
        j["speed"] = m.mouse_speed;
        j["precision"] = m.pointer_precision != 0;
        j["scroll_page"] = m.scroll_page != 0;
        j["scroll_lines"] = m.wheel_lines + 1;
        j["double_click"] = m.double_click_time;
        j["desktop_speed"] = d.pointer_speed;
        j["double_click_ms"] = d.double_click_ms;
        v["pointer"] = j;
        char line[256];
        // The scroll text is either a literal or the c_str of a temporary std::string. The
        // temporary lives until the end of the full expression, that is, through the snprintf
        // call.
        std::snprintf(line, sizeof line,
                      "pointer speed %d (desktop %d of 20), precision %s, %s, double-click %d "
                      "(%d ms)\n",
                      m.mouse_speed, d.pointer_speed, m.pointer_precision != 0 ? "on" : "off",
                      m.scroll_page != 0
                          ? "one page per notch"
                          : (std::to_string(m.wheel_lines + 1) + " lines per notch").c_str(),
                      m.double_click_time, d.double_click_ms);
        text += line;
    }
    if (all || what == "light") {
        const storage::EffectSettings l = p.GetLightInfo().effect;
        Json::Value j;
        j["mode"] = l.mode;
        const auto names = mouse->ModeValues();
        // A mode name is looked up only for a mode below both the device's mode count and the
        // length of the default light list. Otherwise the name stays empty and only the number is
        // shown.
        std::string name;
        if (l.mode < names.size()) {
            // The effect's language entry, as the lighting panel lists it.
            storage::DataFolders f = mouse->Folders();
            const auto lights =
                storage::ReadDefaultLights(storage::ReadJsonFile(f.DefaultLightList()), 1);
            if (l.mode < lights.size())
                name = lights[l.mode].name;
        }
        j["mode_name"] = name;
        j["brightness"] = l.brightness;
        j["speed"] = l.speed;
        j["direction"] = l.direction;
        j["colour_cycle"] = l.multi_color;
        j["colour"] = Hex(l.red, l.green, l.blue);
        v["light"] = j;
        char line[256];
        std::snprintf(line, sizeof line,
                      "light mode %d %s, brightness %d, speed %d, direction %d, colour cycle %d, "
                      "colour %s\n",
                      l.mode, name.c_str(), l.brightness, l.speed, l.direction, l.multi_color,
                      j["colour"].asCString());
        text += line;
    }
    if (all || what == "keys") {
        Json::Value keys(Json::arrayValue);
        const auto& list = mouse->KeyAssignments();
        // At most kMouseLogicalKeys keys. A key is on the device when the logical key map holds it
        // with a device key other than kNoDeviceKey. Functions are named with the mouse's macro
        // names, so macro keys show their macro.
        for (size_t k = 0; k < list.size() && k < keycodes::kMouseLogicalKeys; ++k) {
            Json::Value j;
            j["key"] = static_cast<int>(k);
            j["name"] = keycodes::kMouseKeyEntries[k];
            j["function"] = CodeName(list[k].current, mouse->MacroNames());
            j["code"] = Hex6(list[k].current);
            const auto it = mouse->LogicalKeyMap().find(static_cast<int>(k));
            j["on_device"] = it != mouse->LogicalKeyMap().end() && it->second != kNoDeviceKey;
            keys.append(j);
            char line[256];
            std::snprintf(line, sizeof line, "key %-2zu %-20s %s (%s)%s\n", k,
                          keycodes::kMouseKeyEntries[k], j["function"].asCString(),
                          j["code"].asCString(), j["on_device"].asBool() ? "" : "  not on device");
            text += line;
        }
        v["keys"] = keys;
    }
    Print(o, v, text);
    return kOk;
}

// "--name value" pairs after the positional arguments.
std::map<std::string, std::string> Flags(const std::vector<std::string>& args, size_t from,
                                         const std::vector<std::string>& with_value,
                                         const std::vector<std::string>& bare) {
    // Reads from index from to the end. A bare flag gets "1", a flag with a value takes the
    // following word, and a repeated flag keeps its last value. Any other word, a stray positional
    // one included, exits with usage status. The words --dpi 800 --enable give --dpi "800" and
    // --enable "1".
    std::map<std::string, std::string> flags;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (std::find(bare.begin(), bare.end(), a) != bare.end()) {
            flags[a] = "1";
        } else if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
            if (i + 1 >= args.size())
                Fail(kUsage, a + " needs a value");
            flags[a] = args[++i];
        } else {
            Fail(kUsage, "unexpected argument '" + a + "' (see 'zepho7ctl set --help')");
        }
    }
    return flags;
}

// The flags every light record shares: brightness, speed, direction, colour cycle, colour.
void SetEffectFlags(const std::map<std::string, std::string>& f, storage::EffectSettings& e) {
    // Only the flags given change e. Brightness and speed are 0..4, direction and colour cycle
    // 0..1. When both spellings of the colour are given, --color is applied last and wins.
    if (f.count("--brightness") != 0)
        e.brightness = static_cast<uint8_t>(NumberOr(f.at("--brightness"), "the brightness", 0, 4));
    if (f.count("--speed") != 0)
        e.speed = static_cast<uint8_t>(NumberOr(f.at("--speed"), "the speed", 0, 4));
    if (f.count("--direction") != 0)
        e.direction = static_cast<uint8_t>(NumberOr(f.at("--direction"), "the direction", 0, 1));
    if (f.count("--colour-cycle") != 0)
        e.multi_color =
            static_cast<uint8_t>(NumberOr(f.at("--colour-cycle"), "the colour cycle", 0, 1));
    for (const char* c : {"--colour", "--color"}) {
        if (f.count(c) != 0) {
            const auto rgb = Colour(f.at(c));
            e.red = rgb[0];
            e.green = rgb[1];
            e.blue = rgb[2];
        }
    }
}

// ---- The mousepad and the headset (--device mousepad|headset) ----

bool ForAccessory(const Options& o) {
    return o.device == "mousepad" || o.device == "headset";
}

// The attached mousepad or headset, opened and read. Exits with a clear message when there is
// none.
std::unique_ptr<CNerioAccessoryDevice> OpenAccessory(const Options& o) {
    // The last configuration slot of the requested kind is used. The device is set up for the
    // catalogue type of that slot's ids with an empty page layout, opened by cable only, and read.
    // A failed read is always a device error; there is no separate unreachable status here.
    const bool pad = o.device == "mousepad";
    const uint16_t kind = pad ? kKindMousePad : kKindHeadset;
    std::optional<InterfaceSlot> chosen;
    for (const InterfaceSlot& s : ScanSlots()) {
        if (s.info.role == kRoleConfiguration && s.info.kind == kind)
            chosen = s;
    }
    if (!chosen)
        Fail(kNoDevice, NoDevice("no " + o.device + " is attached", kind, kind));
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    std::unique_ptr<CNerioAccessoryDevice> device;
    if (pad)
        device = std::make_unique<CNerioMousePadDevice>(folders);
    else
        device = std::make_unique<CNerioHS6533Device>(folders);
    DeviceSetup setup = DeviceSetup::ForType(DeviceTypeForSlot(
        FindSlot(chosen->info.vendor_id, chosen->info.product_id, kind, kRoleConfiguration)));
    setup.page_layout.clear();
    setup.identity = *chosen;
    device->Setup(setup);
    if (!device->Transceiver().OpenLink(LinkMode::kCable, chosen->path))
        Fail(kNoDevice, "cannot open " + chosen->path + " (is the udev rule installed?)");
    if (const int r = device->ReadFromDevice(); r != kResultOk) {
        Fail(kDeviceError, "reading the " + o.device + " failed: " +
                               ResultText(r, device->Transceiver().LastLinkFailure()));
    }
    return device;
}

// Declared ahead because AccessoryGet and AccessorySet hand the headset's audio words over to
// them.
int HeadsetGetAudio(const Options& o);
int HeadsetSetAudio(const Options& o);

int AccessoryGet(const Options& o) {
    // "light" is the default. For the headset, "audio" is handed over before any device is opened.
    const std::string what = o.args.size() > 1 ? o.args[1] : "light";
    if (what == "audio" && o.device == "headset")
        return HeadsetGetAudio(o);
    if (what != "light")
        Fail(kUsage,
             "get takes light for the " + o.device + (o.device == "headset" ? " and audio" : ""));
    auto device = OpenAccessory(o);
    const AccessoryRecord r = device->GetLightRecord();
    namespace rec = accessory_record;
    // Every value comes from the light record that OpenAccessory's read stored, taken by its index
    // in accessory_record.
    Json::Value l;
    l["effect"] = r[rec::kEffect];
    l["brightness"] = r[rec::kBrightness];
    l["speed"] = r[rec::kSpeed];
    l["direction"] = r[rec::kDirection];
    l["colour_cycle"] = r[rec::kMultiColour];
    l["colour"] = Hex(r[rec::kRed], r[rec::kGreen], r[rec::kBlue]);
    Json::Value v;
    v["light"] = l;
    Print(o, v,
          "effect " + std::to_string(r[rec::kEffect]) + "  brightness " +
              std::to_string(r[rec::kBrightness]) + "  speed " + std::to_string(r[rec::kSpeed]) +
              "  direction " + std::to_string(r[rec::kDirection]) + "  colour cycle " +
              std::to_string(r[rec::kMultiColour]) + "  colour " +
              Hex(r[rec::kRed], r[rec::kGreen], r[rec::kBlue]) + "\n");
    return kOk;
}

int AccessorySet(const Options& o) {
    // For the headset every word other than light goes to the audio settings, which check it
    // themselves; a pad accepts only light.
    if (o.args.size() >= 2 && o.args[1] != "light" && o.device == "headset")
        return HeadsetSetAudio(o);
    if (o.args.size() < 2 || o.args[1] != "light")
        Fail(kUsage, "set takes light for the " + o.device);
    const auto f = Flags(o.args, 2,
                         {"--effect", "--brightness", "--speed", "--direction", "--colour-cycle",
                          "--colour", "--color"},
                         {});
    auto device = OpenAccessory(o);
    // The device's record is where the change starts from: the profile follows it.
    const AccessoryRecord now = device->GetLightRecord();
    namespace rec = accessory_record;
    // The profile's light record keeps its other fields, but its effect is replaced by the
    // device's eight values before the flags apply. A value without a flag therefore keeps what
    // the device shows.
    storage::LightRecord r = device->Profile().GetLightInfo();
    storage::EffectSettings& e = r.effect;
    e = {now[rec::kEffect],      now[rec::kBrightness], now[rec::kSpeed], now[rec::kDirection],
         now[rec::kMultiColour], now[rec::kRed],        now[rec::kGreen], now[rec::kBlue]};
    if (f.count("--effect") != 0)
        e.mode =
            static_cast<uint8_t>(NumberOr(f.at("--effect"), "the effect", 0, kAccessoryLastEffect));
    SetEffectFlags(f, e);
    device->Profile().SetLightInfo(r);
    // The profile is saved before the device is written; a failed save exits with nothing written
    // to the device.
    if (!device->Profile().Save())
        Fail(kFileError, "the " + o.device + "'s profile could not be saved");
    static_cast<void>(device->ApplyLightSettings());
    static_cast<void>(device->WriteLightSettings({}));
    // The write reports nothing of its own: what the device holds now tells.
    if (device->ReadLightRecord() != kResultOk || device->GetLightRecord() != [&] {
            AccessoryRecord want = now;
            want[rec::kEffect] = e.mode;
            want[rec::kBrightness] = e.brightness;
            want[rec::kSpeed] = e.speed;
            want[rec::kDirection] = e.direction;
            want[rec::kMultiColour] = e.multi_color;
            want[rec::kRed] = e.red;
            want[rec::kGreen] = e.green;
            want[rec::kBlue] = e.blue;
            return want;
        }()) {
        Fail(kDeviceError, "the " + o.device + " did not take the light record");
    }
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

// ---- The headset's audio (--device headset) ----

constexpr int kBandLimit = 20;  // the panel's band sliders: -20..20

// The headset's audio started as the window starts it. Exits 9 without a working library.
HeadsetAudio& StartAudio(CNerioAccessoryDevice& device) {
    // The cast to the headset class holds because only headset commands come here: AccessoryGet
    // and AccessorySet reach the audio only for --device headset, and CmdEq refuses other devices.
    // Every library state except kReady exits with status 9; Fail does not return, so the cases
    // need no break.
    auto& headset = static_cast<CNerioHS6533Device&>(device);
    headset.StartAudio();
    const std::string library = DefaultAudioLibraryPath().string();
    switch (headset.Audio().State().library) {
        case AudioLibraryState::kMissing:
        case AudioLibraryState::kNotLoaded:
            Fail(kNoAudioLibrary, "the audio library " + library + " is missing or does not load");
        case AudioLibraryState::kSymbolMissing:
            Fail(kNoAudioLibrary, "the audio library " + library + " lacks an entry point");
        case AudioLibraryState::kInitFailed:
            Fail(kNoAudioLibrary, "the audio library did not start (ConfLibInit failed)");
        case AudioLibraryState::kReady:
            break;
    }
    return headset.Audio();
}

void NeedSound(bool present, const std::string& what) {
    // Exits with status 10 when the sound server lacks the named part of the headset.
    if (!present)
        Fail(kNoHeadsetSound,
             "the sound server has no " + what +
                 " of the headset (is it plugged in and the sound server running?)");
}

int CustomEqIndex(const HeadsetAudioState& s, const std::string& name) {
    // Names compare without regard to case and the first match is taken; no match is a usage
    // error.
    for (size_t i = 0; i < s.custom_names.size(); ++i) {
        if (storage::EqualsIgnoreCase(s.custom_names[i], name))
            return static_cast<int>(i);
    }
    Fail(kUsage, "no custom equaliser is named '" + name + "' (see 'get audio')");
}

int HeadsetGetAudio(const Options& o) {
    // Reports the state StartAudio leaves, a missing output or microphone included, instead of
    // failing on it.
    auto device = OpenAccessory(o);
    const HeadsetAudioState& s = StartAudio(*device).State();
    Json::Value v;
    Json::Value bands(Json::arrayValue);
    std::string band_text;
    for (const int b : s.bands) {
        bands.append(b);
        band_text += " " + std::to_string(b);
    }
    Json::Value names(Json::arrayValue);
    std::string name_text;
    for (size_t i = 0; i < s.custom_names.size(); ++i) {
        names.append(s.custom_names[i]);
        name_text += (i == 0 ? "" : ", ") + s.custom_names[i] +
                     (static_cast<int>(i) == s.custom_index ? " (selected)" : "");
    }
    v["output"] = s.has_output;
    v["microphone"] = s.has_input;
    v["eq"] = s.eq_preset;
    v["bands"] = bands;
    v["custom"] = names;
    v["custom_index"] = s.custom_index;
    v["mic_level"] = s.mic_level;
    v["mic_muted"] = s.mic_muted;
    v["monitor"] = s.monitor_present;
    v["monitor_level"] = s.monitor_level;
    v["monitor_muted"] = s.monitor_muted;
    v["voice_supported"] = s.voice_supported;
    v["voice"] = s.voice_enable != 0;
    v["voice_effect"] = s.voice_selection;
    const auto onoff = [](bool muted) { return muted ? std::string(" muted") : std::string(""); };
    std::string text;
    text += "output     " + std::string(s.has_output ? "found" : "not found") + "\n";
    text += "microphone " + std::string(s.has_input ? "found" : "not found") + "\n";
    // kCustomEqPreset is shown as "custom", and any other preset by its number.
    text += "eq         " +
            (s.eq_preset == kCustomEqPreset ? std::string("custom") : std::to_string(s.eq_preset)) +
            "  bands" + band_text + "\n";
    text += "custom     " + (name_text.empty() ? std::string("none") : name_text) + "\n";
    text += "mic        " + std::to_string(s.mic_level) + onoff(s.mic_muted) + "\n";
    text += "monitor    " +
            (s.monitor_present ? std::to_string(s.monitor_level) + onoff(s.monitor_muted)
                               : std::string("not available")) +
            "\n";
    text += "voice      " + std::string(s.voice_enable != 0 ? "on" : "off") + "  effect " +
            std::to_string(s.voice_selection) + (s.voice_supported ? "" : "  (not supported)") +
            "\n";
    Print(o, v, text);
    return kOk;
}

int HeadsetSetAudio(const Options& o) {
    // Callers come here only with at least two arguments. The word and a non-empty value are
    // checked before the headset is opened.
    const std::string& what = o.args[1];
    const std::string value = o.args.size() > 2 ? o.args[2] : "";
    if (what != "eq" && what != "eq-band" && what != "mic" && what != "monitor" && what != "voice")
        Fail(kUsage, "set takes light, eq, eq-band, mic, monitor or voice for the headset");
    if (value.empty())
        Fail(kUsage, "set " + what + " needs a value (see 'zepho7ctl set --help')");
    auto device = OpenAccessory(o);
    HeadsetAudio& audio = StartAudio(*device);
    const HeadsetAudioState& s = audio.State();
    bool done = false;
    // The equaliser needs the output; the microphone, the monitor and the voice changer need the
    // input. Each need is checked only after the audio has started, since the state comes from it.
    if (what == "eq" || what == "eq-band") {
        NeedSound(s.has_output, "output");
        if (what == "eq" && value == "custom") {
            if (o.args.size() < 4)
                Fail(kUsage, "set eq custom needs the custom equaliser's name");
            done = audio.SelectCustomEq(CustomEqIndex(s, o.args[3]));
        } else if (what == "eq") {
            done = audio.SetEqPreset(NumberOr(value, "the equaliser preset", 1, kEqPresets));
        } else {
            if (o.args.size() < 4)
                Fail(kUsage, "set eq-band needs the band (1..10) and its value");
            // Bands are given 1-based and passed 0-based: 'set eq-band 3 -5' calls SetEqBand(2,
            // -5).
            done =
                audio.SetEqBand(NumberOr(value, "the band", 1, kEqBands) - 1,
                                NumberOr(o.args[3], "the band's value", -kBandLimit, kBandLimit));
        }
    } else if (what == "mic" || what == "monitor") {
        NeedSound(s.has_input, "microphone");
        // The monitor needs the microphone and also the output; without the output there is no
        // monitor, and the status is 10.
        if (what == "monitor" && !s.monitor_present)
            Fail(kNoHeadsetSound, "the headset's output is missing, so there is no monitor");
        const bool mic = what == "mic";
        if (value == "mute" || value == "unmute") {
            done = mic ? audio.SetMicrophoneMute(value == "mute")
                       : audio.SetMonitorMute(value == "mute");
        } else {
            const int level = NumberOr(value, "the level", 0, 100);
            done = mic ? audio.SetMicrophoneLevel(level) : audio.SetMonitorLevel(level);
        }
    } else {
        NeedSound(s.has_input, "microphone");
        // on and off switch the changer; any other value must be an effect number
        // 1..kVoiceEffects.
        if (value == "on" || value == "off")
            done = audio.SetVoiceChanger(value == "on");
        else
            done = audio.SetVoiceSelection(NumberOr(value, "the voice effect", 1, kVoiceEffects));
    }
    // Each setter reports whether the change was taken; false exits with status 4.
    if (!done)
        Fail(kDeviceError, "the headset did not take the change (nothing was stored)");
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

int CmdEq(const Options& o) {
    // Only for --device headset; main sends the headset's eq here before its other accessory
    // checks.
    if (o.device != "headset")
        Fail(kUsage, "eq is for the headset (--device headset eq save|delete NAME)");
    if (o.args.size() < 3 || (o.args[1] != "save" && o.args[1] != "delete"))
        Fail(kUsage, "usage: zepho7ctl --device headset eq save|delete NAME");
    auto device = OpenAccessory(o);
    HeadsetAudio& audio = StartAudio(*device);
    // delete looks the curve up by name, case ignored, before removing it.
    const std::string& name = o.args[2];
    if (o.args[1] == "save") {
        // The curve saved is the equaliser's current bands. A result of 0 is taken as the name
        // being in use, and a negative result as the list being full.
        const int saved = audio.SaveCustomEq(name, -1, audio.State().bands);
        if (saved == 0)
            Fail(kUsage, "a custom equaliser named '" + name + "' exists already");
        if (saved < 0)
            Fail(kUsage, "20 custom equalisers are kept; delete one first");
    } else if (!audio.DeleteCustomEq(CustomEqIndex(audio.State(), name))) {
        Fail(kFileError, "the custom equaliser could not be deleted");
    }
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

// ---- The keyboard ----

// Which device the command is for: --device, else the only kind attached, else the mouse.
bool ForKeyboard(const Options& o) {
    // An explicit --device decides, so mousepad and headset are not the keyboard. Without one, the
    // keyboard is chosen only when configuration slots show a keyboard and no mouse; with both or
    // neither, the mouse is used.
    if (!o.device.empty())
        return o.device == "keyboard";
    bool mouse = false;
    bool keyboard = false;
    for (const InterfaceSlot& s : ScanSlots()) {
        if (s.info.role != kRoleConfiguration)
            continue;
        mouse |= s.info.kind == kKindMouse || s.info.kind == kKindMouseReceiver;
        keyboard |= s.info.kind == kKindKeyboard || s.info.kind == kKindKeyboardReceiver;
    }
    return keyboard && !mouse;
}

// ResultText with every "mouse" turned into "keyboard". The search resumes where the replacement
// begins, and "keyboard" contains no "mouse", so it moves on.
std::string KeyboardResult(int r, hid::IoStatus link) {
    std::string text = ResultText(r, link);
    for (size_t at = text.find("mouse"); at != std::string::npos; at = text.find("mouse", at))
        text.replace(at, 5, "keyboard");
    return text;
}

// The attached keyboard, opened (and read). Exits with a clear message when there is none.
std::unique_ptr<CNerioKeyboardDevice> OpenKeyboard(const Options& o, bool read = true) {
    // Picks the slot as OpenMouse does: cable over receiver, otherwise the first found, with
    // --link filtering out the other link.
    std::optional<InterfaceSlot> chosen;
    for (const InterfaceSlot& s : ScanSlots()) {
        if (s.info.role != kRoleConfiguration ||
            (s.info.kind != kKindKeyboard && s.info.kind != kKindKeyboardReceiver)) {
            continue;
        }
        const bool receiver = s.info.kind == kKindKeyboardReceiver;
        if (o.link == (receiver ? "cable" : "receiver"))
            continue;
        if (!chosen || (!receiver && chosen->info.kind == kKindKeyboardReceiver))
            chosen = s;
    }
    if (!chosen)
        Fail(kNoDevice, NoDevice(o.link.empty() ? "no keyboard is attached"
                                                : "no keyboard is attached by " + o.link,
                                 kKindKeyboard, kKindKeyboardReceiver));
    auto keyboard = std::make_unique<CNerioKeyboardDevice>(storage::DataFolders::ForThisRun());
    DeviceSetup setup = DeviceSetup::ForType(1);
    setup.page_layout.clear();
    setup.identity = *chosen;
    keyboard->Setup(setup);
    const bool receiver = chosen->info.kind == kKindKeyboardReceiver;
    if (!keyboard->Transceiver().OpenLink(receiver ? LinkMode::kReceiver : LinkMode::kCable,
                                          chosen->path))
        Fail(kNoDevice, "cannot open " + chosen->path + " (is the udev rule installed?)");
    // Only an unreachable answer stops here. Any other answer of the link query goes on, and when
    // read is set a failing link shows up in the read.
    if (receiver && QueryLink(keyboard->Transceiver()) == kResultUnreachable)
        Fail(kUnreachable,
             "the receiver cannot reach the keyboard (switched off or out of range?)");
    if (read) {
        // The tables are read first, then the light record. The first failure is reported,
        // unreachable with status 3.
        int r = keyboard->ReadFromDevice();
        if (r == kResultOk)
            r = keyboard->ReadLightRecord();
        if (r != kResultOk)
            Fail(r == kResultUnreachable ? kUnreachable : kDeviceError,
                 "reading the keyboard failed: " +
                     KeyboardResult(r, keyboard->Transceiver().LastLinkFailure()));
    }
    return keyboard;
}

void CheckKeyboardWrite(CNerioKeyboardDevice& keyboard, int result, const char* what) {
    if (result == kResultOk)
        return;
    Fail(result == kResultUnreachable ? kUnreachable : kDeviceError,
         std::string(what) +
             " not written: " + KeyboardResult(result, keyboard.Transceiver().LastLinkFailure()));
}

void SaveKeyboardOrFail(CNerioKeyboardDevice& keyboard) {
    // A profile with an empty path cannot be saved; checking it first lets the message say why.
    if (keyboard.Profile().GetProfilePath().empty())
        Fail(kFileError, "cannot save the keyboard profile: it has no valid identifier");
    if (!keyboard.Profile().Save())
        FailFile("cannot save profile");
}

// The macros the keys use, then the key table (whose macro keys point into the macros).
void WriteKeyboardKeys(CNerioKeyboardDevice& keyboard) {
    // A positive result is the number of events to remove and exits with status 5 before the key
    // table. The memory shown is byte 18 of the information block times 128, so 32 gives 4096
    // bytes. A missing library is a file error and any other negative result a write error; only
    // after these is the key table written.
    const int macros = keyboard.WriteMacros(keyboard.ListMacros());
    if (macros > 0)
        Fail(kMacrosTooLarge, "the macros do not fit the keyboard's macro memory (" +
                                  std::to_string(keyboard.DeviceInfoBlock()[18] * 128) +
                                  " bytes): remove " + std::to_string(macros) +
                                  " events; nothing was written");
    if (macros == kKeyboardMacroLibraryMissing)
        FailFile("cannot read the macro library");
    if (macros < 0)
        CheckKeyboardWrite(keyboard, macros, "macros");
    CheckKeyboardWrite(keyboard, keyboard.WriteCurrentKeyAssignments(0), "key table");
}

// A number in range is the key index. Otherwise each key's factory code is looked up in the key
// table, and the first key whose entry equals the text is taken.
int ParseKeyboardKey(const std::string& text) {
    if (const auto n = Number(text)) {
        if (*n >= 0 && *n < kKeyboardKeys)
            return *n;
    }
    for (int j = 0; j < kKeyboardKeys; ++j) {
        const int row =
            keycodes::FindKeyByCode(keycodes::kKeyboardFactoryCodes[static_cast<size_t>(j)]);
        if (row >= 0 && text == keycodes::KeyTable()[static_cast<size_t>(row)].entry)
            return j;
    }
    Fail(kUsage, "unknown keyboard key '" + text +
                     "' (0..169 or a name shown by 'zepho7ctl --device keyboard get keys')");
}

int KbInfo(const Options& o) {
    // Opened without the full read. ReadFromDevice fills the information block and its result is
    // ignored, so the block is printed as it stands.
    auto keyboard = OpenKeyboard(o, false);
    static_cast<void>(keyboard->ReadFromDevice());
    const auto& b = keyboard->DeviceInfoBlock();
    Json::Value v;
    v["product_id"] = b[0] | b[1] << 8;
    v["firmware"] = b[2] | b[3] << 8;
    v["keys"] = b[5];
    // The key count is byte 5; the macro memory is byte 18 times 128 bytes.
    v["macro_memory"] = b[18] * 128;
    v["link"] = keyboard->Transceiver().IsWireless() ? "receiver" : "cable";
    char text[256];
    std::snprintf(text, sizeof text,
                  "product    %04x, firmware %04x, by %s\nkeys       %d\nmacro memory %d bytes\n",
                  v["product_id"].asInt(), v["firmware"].asInt(), v["link"].asCString(), b[5],
                  b[18] * 128);
    Print(o, v, text);
    return kOk;
}

int KbGet(const Options& o) {
    const std::string what = o.args.size() > 1 ? o.args[1] : "all";
    if (what != "keys" && what != "light" && what != "settings" && what != "all")
        Fail(kUsage, "get takes keys, light, settings or all for the keyboard");
    auto keyboard = OpenKeyboard(o);
    Json::Value v;
    std::string text;
    // The light record shown is the one OpenKeyboard read from the keyboard.
    if (what == "light" || what == "all") {
        const storage::LightRecord r = keyboard->GetLightRecord();
        const storage::EffectSettings& e = r.effect;
        Json::Value l;
        l["effect"] = e.mode;
        l["brightness"] = e.brightness;
        l["speed"] = e.speed;
        l["direction"] = e.direction;
        l["colour_cycle"] = e.multi_color;
        l["colour"] = Hex(e.red, e.green, e.blue);
        l["preset"] = r.zzcc_led_mode;
        l["colour_group"] = r.custom_group;
        v["light"] = l;
        text += "effect " + std::to_string(e.mode) + "  brightness " +
                std::to_string(e.brightness) + "  speed " + std::to_string(e.speed) +
                "  direction " + std::to_string(e.direction) + "  colour cycle " +
                std::to_string(e.multi_color) + "  colour " + Hex(e.red, e.green, e.blue) +
                "  preset " + std::to_string(r.zzcc_led_mode) + "  colour group " +
                std::to_string(r.custom_group) + "\n";
    }
    if (what == "settings" || what == "all") {
        const storage::KeyboardSettings s = keyboard->Settings();
        Json::Value j;
        j["polling"] = s.polling_rate;
        j["win_lock"] = s.win_flag;
        j["w_flag"] = s.w_flag;
        j["six_key"] = s.key6_flag;
        j["repeat_rate"] = s.repeat;
        j["repeat_delay"] = s.repeat_delay;
        v["settings"] = j;
        text += "polling " + std::to_string(s.polling_rate) + "  win-lock " +
                std::to_string(s.win_flag) + "  w-flag " + std::to_string(s.w_flag) + "  six-key " +
                std::to_string(s.key6_flag) + "  repeat rate " + std::to_string(s.repeat) +
                "  repeat delay " + std::to_string(s.repeat_delay) + "\n";
    }
    if (what == "keys" || what == "all") {
        Json::Value keys(Json::arrayValue);
        const auto& list = keyboard->KeyAssignments();
        // Keys whose position map entry is kNoPosition are not on this keyboard and are left out.
        // name is the key's default function, named without macros.
        for (int j = 0; j < kKeyboardKeys; ++j) {
            if (keyboard->PositionMap()[static_cast<size_t>(j)] == kNoPosition)
                continue;
            const storage::KeyEntry& k = list[static_cast<size_t>(j)];
            const std::string own = CodeName(k.default_code, {});
            const std::string current = CodeName(k.current, keyboard->MacroNames());
            Json::Value e;
            e["key"] = j;
            e["name"] = own;
            e["function"] = current;
            e["code"] = Hex6(k.current);
            keys.append(e);
            text += std::to_string(j) + "  " + own + "  " + current + "\n";
        }
        v["keys"] = keys;
    }
    Print(o, v, text);
    return kOk;
}

// Changes only the profile's light record. The effect is taken as any 0..255 and the preset as
// 0..3; KbSet saves and writes.
void KbSetLight(const Options& o, CNerioKeyboardDevice& keyboard) {
    const auto f = Flags(o.args, 2,
                         {"--effect", "--brightness", "--speed", "--direction", "--colour-cycle",
                          "--colour", "--color", "--preset"},
                         {});
    storage::LightRecord r = keyboard.Profile().GetLightInfo();
    storage::EffectSettings& e = r.effect;
    if (f.count("--effect") != 0)
        e.mode = static_cast<uint8_t>(NumberOr(f.at("--effect"), "the effect", 0, 255));
    SetEffectFlags(f, e);
    if (f.count("--preset") != 0)
        r.zzcc_led_mode = static_cast<uint8_t>(NumberOr(f.at("--preset"), "the preset", 0, 3));
    keyboard.Profile().SetLightInfo(r);
}

void KbSetSettings(const Options& o, CNerioKeyboardDevice& keyboard) {
    const auto f = Flags(
        o.args, 2,
        {"--polling", "--win-lock", "--w-flag", "--six-key", "--repeat-rate", "--repeat-delay"},
        {});
    storage::KeyboardSettings s = keyboard.Settings();
    // A setting changes only when its flag is given; every range starts at 0.
    const auto set = [&f](const char* name, const char* what, int high, uint16_t& value) {
        if (f.count(name) != 0)
            value = static_cast<uint16_t>(NumberOr(f.at(name), what, 0, high));
    };
    set("--polling", "the polling rate index", 3, s.polling_rate);
    set("--win-lock", "the Win-key lock", 1, s.win_flag);
    set("--w-flag", "the W flag", 1, s.w_flag);
    set("--six-key", "the six-key flag", 1, s.key6_flag);
    set("--repeat-rate", "the repeat rate", 255, s.repeat);
    set("--repeat-delay", "the repeat delay index", 3, s.repeat_delay);
    keyboard.SetSettings(s);
}

int KbSet(const Options& o) {
    // The word, and the arguments of key, are checked before the keyboard is opened.
    if (o.args.size() < 2)
        Fail(kUsage, "set needs what to set (see 'zepho7ctl set --help')");
    const std::string& what = o.args[1];
    if (what != "light" && what != "settings" && what != "key")
        Fail(kUsage, "set takes light, settings or key for the keyboard");
    if (what == "key" && o.args.size() < 4)
        Fail(kUsage, "set key: missing argument (see 'zepho7ctl set --help')");
    auto keyboard = OpenKeyboard(o);
    if (what == "light") {
        KbSetLight(o, *keyboard);
    } else if (what == "settings") {
        KbSetSettings(o, *keyboard);
    } else {
        // The function is parsed against the key's entry before the position check, so a bad
        // function is reported first. A key not on this keyboard is refused before anything
        // changes.
        const int key = ParseKeyboardKey(o.args[2]);
        const FunctionCode code =
            ParseFunction(o.args[3], keyboard->KeyAssignments()[static_cast<size_t>(key)]);
        if (keyboard->PositionMap()[static_cast<size_t>(key)] == kNoPosition)
            Fail(kUsage, "the keyboard has no key " + std::to_string(key));
        static_cast<void>(keyboard->SetKeyAssignment(key, code));
    }
    // The profile is saved before the keyboard is written. key then writes the macros and the key
    // table; light and settings both end with the light-record write.
    SaveKeyboardOrFail(*keyboard);
    if (what == "key") {
        WriteKeyboardKeys(*keyboard);
    } else {
        static_cast<void>(keyboard->ApplyLightSettings());
        CheckKeyboardWrite(*keyboard, keyboard->WriteLightSettings({}), "light record");
    }
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

int KbApply(const Options& o) {
    // Reads the device first, ignoring the result, then writes the profile's light record, macros
    // and key table, in that order.
    auto keyboard = OpenKeyboard(o, false);
    static_cast<void>(keyboard->ReadFromDevice());
    CheckKeyboardWrite(*keyboard, keyboard->WriteLightSettings({}), "light record");
    WriteKeyboardKeys(*keyboard);
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

int KbMacrosWrite(const Options& o) {
    // Handles results as WriteKeyboardKeys does, but without the memory size in the message and
    // without the key table. The JSON lists the macro numbers written.
    auto keyboard = OpenKeyboard(o);
    const std::vector<int> macros = keyboard->ListMacros();
    const int r = keyboard->WriteMacros(macros);
    if (r > 0)
        Fail(kMacrosTooLarge, "the macros do not fit the keyboard's macro memory: remove " +
                                  std::to_string(r) + " events; nothing was written");
    if (r == kKeyboardMacroLibraryMissing)
        FailFile("cannot read the macro library");
    if (r < 0)
        CheckKeyboardWrite(*keyboard, r, "macros");
    Json::Value v(Json::arrayValue);
    for (const int m : macros)
        v.append(m);
    Print(o, v, "wrote " + std::to_string(v.size()) + " macros\n");
    return kOk;
}

int CmdColours(const Options& o) {
    // Keyboard only: the command has no variant in the table, so even with --device mouse it opens
    // the keyboard.
    const std::string what = o.args.size() > 1 ? o.args[1] : "";
    if (what != "group" && what != "fill" && what != "set" && what != "get")
        Fail(kUsage, "colours takes group N, fill on|off, set KEY or get");
    auto keyboard = OpenKeyboard(o);
    if (what == "get") {
        Json::Value v(Json::arrayValue);
        std::string text;
        const auto colours = keyboard->CustomColours();
        // Lists the keys whose LED map entry is not kNoPosition, each with its colour as RRGGBB.
        for (size_t k = 0; k < colours.size(); ++k) {
            if (keyboard->LedMap()[k] == kNoPosition)
                continue;
            const std::string hex = Hex(colours[k].red, colours[k].green, colours[k].blue);
            Json::Value e;
            e["key"] = static_cast<int>(k);
            e["colour"] = hex;
            v.append(e);
            text += std::to_string(k) + "  " + hex + "\n";
        }
        Print(o, v, text);
        return kOk;
    }
    if (o.args.size() < 3)
        Fail(kUsage, "colours " + what + ": missing argument");
    int result = kResultOk;
    if (what == "group") {
        // The group is read as 0..255 and then checked against kColourGroups, so a large number
        // gets the message naming the groups the keyboard holds. The selection is saved in the
        // profile before the group's colours are loaded and written.
        const int group = NumberOr(o.args[2], "the colour group", 0, 255);
        if (group >= kColourGroups)
            Fail(kUsage, "the keyboard holds colour groups 0 to " +
                             std::to_string(kColourGroups - 1) + " only");
        static_cast<void>(keyboard->SelectCustomGroup(group));
        SaveKeyboardOrFail(*keyboard);
        result = keyboard->LoadCustomColours();
    } else if (what == "fill") {
        if (o.args[2] != "on" && o.args[2] != "off")
            Fail(kUsage, "colours fill takes on or off");
        result = keyboard->FillCustomColours(o.args[2] == "on");
    } else {
        // Painting one key needs the keyboard to show the per-key effect; the check uses the light
        // record OpenKeyboard read.
        if (keyboard->GetLightRecord().effect.mode != kKeyboardCustomColours)
            Fail(kUsage,
                 "colours set works in effect 20 (per-key colours) only; the keyboard "
                 "shows effect " +
                     std::to_string(keyboard->GetLightRecord().effect.mode) +
                     " (zepho7ctl --device keyboard set light --effect 20)");
        result = keyboard->PaintCustomKey(ParseKeyboardKey(o.args[2]));
    }
    CheckKeyboardWrite(*keyboard, result, "colours");
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

// Runs `command` and gives its standard output; empty when it could not be run.
std::string Output(const std::string& command) {
    // Runs the command through the shell with popen and collects its output in 256-byte pieces;
    // the command's exit status is not looked at.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    return out;
}

constexpr const char* kBusName = "io.zepho7.Zepho7";
// Passed verbatim as the first argument of the window's Post method.
constexpr const char* kLightControlRequest = "{4695579F-999A-41d4-9FAF-EFFCE93EBF17}";

bool WindowRunning() {
    // True only when dbus-send reports that the bus name has an owner. If dbus-send cannot run,
    // the output is empty and the window counts as not running.
    const std::string reply =
        Output(std::string("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                           "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:") +
               kBusName + " 2>/dev/null");
    return reply.find("boolean true") != std::string::npos;
}

// Set by CmdAnimate's SIGINT and SIGTERM handlers. It is atomic because the handler and the frame
// loop share it.
std::atomic<bool> g_interrupted{false};

int CmdAnimate(const Options& o) {
    // Flags start at index 1, as animate has no positional word. The seconds must be 1..86400;
    // leaving them out gives 0, which runs until a signal.
    const auto f = Flags(o.args, 1, {"--effect", "--seconds"}, {});
    if (f.count("--effect") == 0)
        Fail(kUsage, "animate needs --effect 29 or 30");
    const int effect =
        NumberOr(f.at("--effect"), "the effect", kKeyboardMusic, kKeyboardExternalColour);
    const int seconds =
        f.count("--seconds") != 0 ? NumberOr(f.at("--seconds"), "the seconds", 1, 86400) : 0;
    // The running window drives the lighting, so animate refuses instead of streaming alongside
    // it.
    if (WindowRunning())
        Fail(kUsage,
             "the Zepho7 window is running and drives the keyboard's lighting; "
             "close it first");
    auto keyboard = OpenKeyboard(o);
    if (keyboard->Transceiver().IsWireless())
        Fail(kUsage, "animate streams by cable only; the keyboard is attached by its receiver");
    // The profile's effect, with its mode replaced, is given to the keyboard's light parameters
    // only; the profile is not saved.
    storage::LightRecord r = keyboard->Profile().GetLightInfo();
    r.effect.mode = static_cast<uint8_t>(effect);
    keyboard->SetLightParameters(r.effect);
    std::signal(SIGINT, [](int) { g_interrupted.store(true); });
    std::signal(SIGTERM, [](int) { g_interrupted.store(true); });
    // Effect 29 reads 25 levels per line from standard input, without waiting for them.
    if (effect == kKeyboardMusic)
        ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    // pending holds bytes read but not yet ended by a newline, so a line split across reads is
    // parsed whole.
    std::string pending;
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (!g_interrupted.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (seconds != 0 && now - start >= std::chrono::seconds(seconds))
            break;
        if (effect == kKeyboardMusic) {
            char buffer[1024];
            // stdin is non-blocking for effect 29, so with no input waiting the read returns at
            // once and the frame is still drawn.
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, static_cast<size_t>(n));
            for (size_t eol = pending.find('\n'); eol != std::string::npos;
                 eol = pending.find('\n')) {
                std::vector<int32_t> levels;
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                // Numbers are read with strtol, which skips white space, until kSpectrumBands are
                // held or a non-number stops it: "10 20 x 30" gives 10 and 20. Each line, even an
                // empty one, is passed on.
                for (size_t at = 0; at < line.size() && levels.size() < kSpectrumBands;) {
                    char* end = nullptr;
                    const long v = std::strtol(line.c_str() + at, &end, 10);
                    if (end == line.c_str() + at)
                        break;
                    levels.push_back(static_cast<int32_t>(v));
                    at = static_cast<size_t>(end - line.c_str());
                }
                keyboard->OnAudioLevels(levels, 0);
            }
        }
        {
            // Milliseconds since the start. The animation turns five times per frame, at ms to
            // ms+4, under the effect-state lock. The lock is released at the end of this block,
            // before the frame is streamed.
            const uint32_t ms = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            auto lock = keyboard->LockEffectState();
            for (int pass = 0; pass < 5; ++pass)
                static_cast<void>(
                    keyboard->Animation().Turn(ms + static_cast<uint32_t>(pass), {}, {}));
        }
        keyboard->StreamLightFrame();
        ++frames;
        // The schedule is absolute: each frame is due 5 ms after the previous due time, so delays
        // do not add up. After a late frame, sleep_until returns at once until the loop has caught
        // up.
        next += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(next);
    }
    // Gives the keyboard's worker up to 2 s to finish frames still queued; the result is ignored.
    static_cast<void>(keyboard->Worker().WaitIdle(std::chrono::seconds(2)));
    Json::Value v;
    v["frames"] = static_cast<Json::UInt64>(frames);
    Print(o, v, "streamed " + std::to_string(frames) + " frames\n");
    return kOk;
}

int CmdLightControl(const Options& o) {
    const std::string what = o.args.size() > 1 ? o.args[1] : "";
    if (what != "on" && what != "off")
        Fail(kUsage, "light-control takes on or off");
    // A running window gets the request over the session bus with the values 1 and on or off.
    // Without a window only 'on' is possible, and it is sent straight to the keyboard.
    const int on = what == "on" ? 1 : 0;
    if (WindowRunning()) {
        const std::string command =
            std::string("dbus-send --session --print-reply --dest=") + kBusName +
            " /io/zepho7/Zepho7 io.zepho7.Zepho7.Post string:" + kLightControlRequest +
            " int32:1 int32:" + std::to_string(on) + " >/dev/null 2>&1";
        // A non-zero status from the shell command counts as the window not taking the request.
        if (std::system(command.c_str()) != 0)
            Fail(kDeviceError, "the running window did not take the request");
        Print(o, Json::Value("ok"), "done (told the running window)\n");
        return kOk;
    }
    if (on == 0)
        Fail(kUsage, "no Zepho7 window is running: there is nothing to leave the lighting from");
    auto keyboard = OpenKeyboard(o, false);
    CheckKeyboardWrite(*keyboard, CmdLightControlNotice(keyboard->Transceiver()),
                       "light-control notice");
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

// ---- set ----

void NeedArguments(const Options& o, size_t n) {
    // Reads o.args[1], so callers must already have checked that there are two arguments; CmdSet
    // does.
    if (o.args.size() < n)
        Fail(kUsage, "set " + o.args[1] + ": missing argument (see 'zepho7ctl set --help')");
}

void SetDpi(const Options& o, CNerioMouseDevice& mouse) {
    storage::CMouseProfiledata& p = mouse.Profile();
    // The stage is 0..kDpiStages-1, and its flags follow from index 3.
    const int n = NumberOr(o.args[2], "the stage", 0, kDpiStages - 1);
    const auto f = Flags(o.args, 3, {"--dpi", "--colour", "--color"}, {"--enable", "--disable"});
    std::vector<storage::DpiStage> stages = p.GetDpiStages();
    // A stage beyond the profile's list is added default-constructed, together with any stages
    // missing before it.
    stages.resize(std::max<size_t>(stages.size(), static_cast<size_t>(n) + 1));
    storage::DpiStage& s = stages[static_cast<size_t>(n)];
    if (f.count("--dpi") != 0) {
        // Any DPI from 0 to 1000000 is converted to a slider position and capped at the sensor's
        // max_slider.
        const int dpi = NumberOr(f.at("--dpi"), "the DPI", 0, 1000000);
        s.dpi_x = static_cast<uint16_t>(
            std::min<int>(DpiToSlider(mouse.Info(), dpi), mouse.Info().max_slider));
    }
    for (const char* c : {"--colour", "--color"}) {
        if (f.count(c) != 0) {
            const auto rgb = Colour(f.at(c));
            s.red = rgb[0];
            s.green = rgb[1];
            s.blue = rgb[2];
        }
    }
    if (f.count("--enable") != 0)
        s.active = 1;
    // --disable is checked against the stages as edited so far. With --enable and --disable
    // together, the disable is checked and, when allowed, wins.
    if (f.count("--disable") != 0) {
        switch (CanSwitchOffDpiStage(stages, n, p.GetActiveDpiStage())) {
            case DpiStageOff::kAllowed:
                break;
            case DpiStageOff::kActiveStage:
                Fail(kUsage, "the active stage cannot be switched off");
            case DpiStageOff::kLastEnabled:
                Fail(kUsage, "the last enabled stage cannot be switched off");
        }
        s.active = 0;
    }
    // All stages are written back to the profile at once.
    p.SetDpiStages(stages);
}

void SetActiveStage(const Options& o, CNerioMouseDevice& mouse) {
    storage::CMouseProfiledata& p = mouse.Profile();
    const int n = NumberOr(o.args[2], "the stage", 0, kDpiStages - 1);
    // Only an enabled stage may become the active one.
    if (!CanActivateDpiStage(p.GetDpiStages(), n))
        Fail(kUsage, "stage " + std::to_string(n) + " is not enabled");
    p.SetActiveDpiStage(n);
}

void SetRate(const Options& o, CNerioMouseDevice& mouse) {
    storage::CMouseProfiledata& p = mouse.Profile();
    storage::MouseSettings m = p.GetMouseSettings();
    m.report_stage = static_cast<uint16_t>(NumberOr(o.args[2], "the report rate stage", 0, 4));
    p.SetMouseSettings(m);
}

// So --audio-mode takes 0..kAudioModes-1, that is 0..6.
constexpr int kAudioModes = 7;  // the mouse's music effects, 0 off

// "--audio-colour fg|bg RRGGBB" takes two words: taken out of `args` into the music colours.
std::vector<std::string> TakeAudioColours(const std::vector<std::string>& args,
                                          storage::AudioLightRecord& audio) {
    // Goes through every word, the command words included, and removes each --audio-colour or
    // --audio-color with its two following words, setting the foreground or background colour.
    // "set light --audio-colour bg 000000 --mode 3" leaves "set light --mode 3" and a black
    // background. A flag without both words exits with usage status.
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--audio-colour" && args[i] != "--audio-color") {
            rest.push_back(args[i]);
            continue;
        }
        if (i + 2 >= args.size() || (args[i + 1] != "fg" && args[i + 1] != "bg"))
            Fail(kUsage, args[i] + " needs fg or bg and a colour RRGGBB");
        const auto rgb = Colour(args[i + 2]);
        const bool foreground = args[i + 1] == "fg";
        (foreground ? audio.fg_red : audio.bk_red) = rgb[0];
        (foreground ? audio.fg_green : audio.bk_green) = rgb[1];
        (foreground ? audio.fg_blue : audio.bk_blue) = rgb[2];
        i += 2;
    }
    return rest;
}

void SetLight(const Options& o, CNerioMouseDevice& mouse) {
    storage::CMouseProfiledata& p = mouse.Profile();
    storage::AudioLightRecord audio = p.GetAudioLight();
    const storage::AudioLightRecord audio_before = audio;
    const auto f = Flags(TakeAudioColours(o.args, audio), 2,
                         {"--mode", "--brightness", "--speed", "--direction", "--colour-cycle",
                          "--colour", "--color", "--audio-mode", "--audio-seven"},
                         {});
    if (f.count("--audio-mode") != 0)
        audio.audio_mode = static_cast<uint8_t>(
            NumberOr(f.at("--audio-mode"), "the audio mode", 0, kAudioModes - 1));
    if (f.count("--audio-seven") != 0)
        audio.seven_color =
            static_cast<uint8_t>(NumberOr(f.at("--audio-seven"), "the seven-colour flag", 0, 1));
    // The audio record is written back only when an audio flag changed it.
    if (audio != audio_before)
        p.SetAudioLight(audio);
    storage::LightRecord record = p.GetLightInfo();
    storage::EffectSettings& l = record.effect;
    const auto custom = storage::ReadCustomLights(p.LoadLightListFile(), 1);
    // The highest mode is kMouseFirstSequence plus the number of custom lights minus one; with two
    // custom lights it is kMouseFirstSequence + 1.
    const int modes = kMouseFirstSequence + static_cast<int>(custom.size()) - 1;
    if (f.count("--mode") != 0)
        l.mode = static_cast<uint8_t>(NumberOr(f.at("--mode"), "the mode", 0, modes));
    SetEffectFlags(f, l);
    p.SetLightInfo(record);
}

void SetKey(const Options& o, CNerioMouseDevice& mouse) {
    // The key is parsed before the function's presence is checked, so a bad key is reported first.
    const int key = ParseKey(o.args[2]);
    NeedArguments(o, 4);
    const FunctionCode code =
        ParseFunction(o.args[3], mouse.KeyAssignments()[static_cast<size_t>(key)]);
    // A macro number must exist in the mouse's macro list; ParseSelection bounded it only to
    // 0..255.
    if (keycodes::IsMacroCode(code) && code.code1 >= static_cast<int>(mouse.MacroNames().size())) {
        Fail(kUsage,
             "there is no macro " + std::to_string(code.code1) + " (see 'zepho7ctl macros list')");
    }
    static_cast<void>(mouse.SetKeyAssignment(key, code));
    // Macros the mouse would refuse leave the profile as it was too.
    MacrosOrFail(mouse, mouse.CheckMacros(mouse.ListMacros()));
}

void SetPointer(const Options& o, CNerioMouseDevice& mouse) {
    storage::CMouseProfiledata& p = mouse.Profile();
    const auto f = Flags(o.args, 2, {"--speed", "--precision", "--scroll-lines", "--double-click"},
                         {"--scroll-page", "--apply"});
    storage::MouseSettings m = p.GetMouseSettings();
    if (f.count("--speed") != 0)
        m.mouse_speed = static_cast<uint16_t>(
            NumberOr(f.at("--speed"), "the pointer speed", 0, desktop::kPointerSpeedSliderMax));
    if (f.count("--precision") != 0) {
        const std::string& v = f.at("--precision");
        if (v != "on" && v != "off")
            Fail(kUsage, "--precision takes on or off");
        m.pointer_precision = v == "on" ? 1 : 0;
    }
    if (f.count("--scroll-lines") != 0 && f.count("--scroll-page") != 0)
        Fail(kUsage, "--scroll-lines and --scroll-page exclude each other");
    if (f.count("--scroll-lines") != 0) {
        m.wheel_lines =
            static_cast<uint16_t>(NumberOr(f.at("--scroll-lines"), "the wheel lines", 1, 20) - 1);
        m.scroll_page = 0;
    }
    if (f.count("--scroll-page") != 0)
        m.scroll_page = 1;
    if (f.count("--double-click") != 0)
        m.double_click_time = static_cast<uint16_t>(
            NumberOr(f.at("--double-click"), "the double-click setting", 0, kDoubleClickSliderMax));
    // Checked before anything is kept: --apply needs a display to apply to.
    if (f.count("--apply") != 0 && std::getenv("DISPLAY") == nullptr)
        Fail(kUsage, "--apply needs an X display, and DISPLAY is not set");
    // Only the settings record changes here. CmdSet saves the profile, and ApplyPointer writes the
    // desktop after that.
    p.SetMouseSettings(m);
}

// After the profile was saved: the desktop too, when asked.
void ApplyPointer(const Options& o, CNerioMouseDevice& mouse) {
    // Looks for --apply among all words; SetPointer's Flags already accepted it as a bare flag.
    if (std::find(o.args.begin(), o.args.end(), "--apply") == o.args.end())
        return;
    const desktop::SystemValues v = PointerValues(mouse.Profile().GetMouseSettings());
    const desktop::ApplyResult pointer =
        desktop::ApplyPointer({}, v.pointer_speed, v.pointer_precision);
    // A pointer failure exits with status 7 though the profile is already saved. A double-click
    // failure is only printed as a warning, and the command still ends with status 0.
    if (!pointer.ok)
        Fail(kDesktopError, "the pointer settings were kept but not applied: " + pointer.error);
    const desktop::ApplyResult click = desktop::ApplyDoubleClick(v.double_click_ms);
    if (!click.ok)
        std::fprintf(stderr, "zepho7ctl: %s\n", click.error.c_str());
}

// What 'set' changes: one row per setting, for the command, its checks and its help.
struct SetCommand {
    const char* what;
    const char* arguments;  // a line break continues them under the first one
    // The words after WHAT that must be there before the mouse is opened.
    size_t required;
    // Changes the current profile (not saved yet), or exits with the reason it cannot.
    void (*change)(const Options&, CNerioMouseDevice&);
    // After the profile is saved: the macros and the key table, or else the settings block.
    bool key_table;
    size_t help_column;  // where the help starts on the usage line
    const char* help;    // a line break continues it at the same column
    // Kept in the profile only: the mouse is not written.
    bool profile_only = false;
    // After the profile is saved (may be empty).
    void (*after_save)(const Options&, CNerioMouseDevice&) = nullptr;
};

// This order is the order of the help and of the 'set takes' message. CmdSet needs 2 + required
// words before it opens the mouse: 'set dpi' alone fails, 'set dpi 2' passes. Only key writes the
// key table, and only pointer stays in the profile, with ApplyPointer after the save.
constexpr SetCommand kSetCommands[] = {
    {"dpi", "STAGE [--dpi N] [--enable|--disable] [--colour RRGGBB]", 1, SetDpi, false, 67,
     "stage 0..5"},
    {"active-stage", "STAGE", 1, SetActiveStage, false, 65, "stage 0..5"},
    {"rate", "N", 1, SetRate, false, 46, "report rate stage 0..4"},
    {"light",
     "[--mode N] [--brightness 0..4] [--speed 0..4] [--direction 0|1]\n"
     "[--colour-cycle 0|1] [--colour RRGGBB] [--audio-mode 0..6]\n"
     "[--audio-colour fg|bg RRGGBB] [--audio-seven 0|1]",
     0, SetLight, false, 0, ""},
    {"key", "KEY FUNCTION", 1, SetKey, true, 27,
     "KEY: 0..10 or a key name (mouse_key_left ...);\n"
     "FUNCTION: a function name (see 'zepho7ctl functions'),\n"
     "macro:N[:MODE], default, or a code 0xTTAABB;\n"
     "the macros the keys use go first, then the key table,\n"
     "and macros the mouse would refuse change nothing"},
    {"pointer",
     "[--speed 0..9] [--precision on|off] [--scroll-lines 1..20|--scroll-page]\n"
     "[--double-click 0..9] [--apply]",
     0, SetPointer, false, 0, "", true, ApplyPointer},
};

// `text` with each line after the first indented by `indent` spaces.
std::string Indented(std::string_view text, size_t indent) {
    // Every line break in text is followed by indent spaces, so continuation lines start under the
    // given column.
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out.append(indent, ' ');
    }
    return out;
}

std::string SetHelp() {
    std::string text = "Changes the current profile, saves it, then writes the mouse:\n";
    for (const SetCommand& c : kSetCommands) {
        // Each row is "  set WHAT " and the arguments, their later lines lined up under the first.
        // Then comes the help, padded to help_column as measured on the arguments' last line, with
        // at least one space.
        std::string line = "  set " + std::string(c.what) + " ";
        line += Indented(c.arguments, line.size());
        if (*c.help != '\0') {
            // Without a line break, rfind gives npos and the unsigned arithmetic wraps to the
            // whole length. "  set rate N" is 12 characters, so with help_column 46 the help gets
            // 34 spaces.
            const size_t last_line = line.size() - line.rfind('\n') - 1;
            line.append(c.help_column > last_line ? c.help_column - last_line : 1, ' ');
            line += Indented(c.help, c.help_column);
        }
        text += line + "\n";
    }
    return text +
           "The DPI value is converted to the sensor's slider position as the\n"
           "performance panel does; the active stage cannot be switched off.\n"
           "The pointer settings stay in the profile (the mouse is not written);\n"
           "--apply also gives the pointer speed and precision to the X server and\n"
           "the double-click time to GSettings where the desktop has it.\n\n"
           "For the keyboard (--device keyboard), then its light record or key table:\n"
           "  set light [--effect N] [--preset 0..3] [--brightness 0..4] [--speed 0..4]\n"
           "            [--direction 0|1] [--colour-cycle 0|1] [--colour RRGGBB]\n"
           "  set settings [--polling 0..3] [--win-lock 0|1] [--w-flag 0|1] [--six-key 0|1]\n"
           "               [--repeat-rate N] [--repeat-delay 0..3]\n"
           "  set key KEY FUNCTION   KEY is 0..169 or its name ('get keys')\n\n"
           "For the headset (--device headset), its audio (see also 'get audio', 'eq'):\n"
           "  set eq 1..12 | custom NAME    an equaliser preset or an own curve\n"
           "  set eq-band 1..10 -20..20     one band (the equaliser becomes custom)\n"
           "  set mic 0..100|mute|unmute    the microphone's level and mute\n"
           "  set monitor 0..100|mute|unmute  hearing the microphone in the headset\n"
           "  set voice on|off|1..4         the voice changer and its effect\n";
}

// Reached when main did not choose the keyboard's set.
int CmdSet(const Options& o) {
    if (o.args.size() < 2)
        Fail(kUsage, "set needs what to set (see 'zepho7ctl set --help')");
    const std::string& what = o.args[1];
    const auto command = std::find_if(std::begin(kSetCommands), std::end(kSetCommands),
                                      [&](const SetCommand& c) { return what == c.what; });
    // settings exists only for the keyboard, and arriving here means the keyboard's set was not
    // chosen.
    if (what == "settings")
        Fail(kNoDevice, "set settings is for the keyboard, and no keyboard is attached");
    // The headset's audio words get their own message. If a headset is attached, --device headset
    // was left out (usage status); if not, there is no device.
    if (what == "eq" || what == "eq-band" || what == "mic" || what == "monitor" ||
        what == "voice") {
        for (const InterfaceSlot& s : ScanSlots()) {
            if (s.info.role == kRoleConfiguration && s.info.kind == kKindHeadset)
                Fail(kUsage, "set " + what +
                                 " is for the headset: zepho7ctl --device headset set " + what +
                                 " ...");
        }
        Fail(kNoDevice, "set " + what + " is for the headset, and no headset is attached");
    }
    if (command == std::end(kSetCommands)) {
        std::string names;
        // Builds "dpi, active-stage, rate, light, key or pointer": commas between names, " or "
        // before the last.
        for (size_t i = 0; i < std::size(kSetCommands); ++i) {
            names += i == 0 ? "" : i + 1 == std::size(kSetCommands) ? " or " : ", ";
            names += kSetCommands[i].what;
        }
        Fail(kUsage, "set takes " + names);
    }
    // All arguments are checked before the device is opened. The row then changes the profile, the
    // profile is saved, and only then is the mouse written, so a failed write leaves the profile
    // saved.
    NeedArguments(o, 2 + command->required);
    auto mouse = OpenMouse(o);
    command->change(o, *mouse);
    SaveOrFail(*mouse);
    if (command->profile_only) {
        // Nothing of it is on the mouse.
    } else if (command->key_table) {
        WriteKeysAndMacrosOrFail(*mouse);
    } else {
        // For every row that is neither profile-only nor key, the light settings are applied
        // (result ignored) and the settings block is written.
        static_cast<void>(mouse->ApplyLightSettings());
        WriteSettings(*mouse);
    }
    if (command->after_save != nullptr)
        command->after_save(o, *mouse);
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

int CmdFunctions(const Options& o) {
    // The names come sorted, as the map orders them. The JSON object maps each name to its code;
    // the selection forms appear in the plain text only.
    Json::Value v;
    std::string text;
    for (const auto& [name, code] : FunctionNames()) {
        v[name] = Hex6(code);
        text += name + "  " + Hex6(code) + "\n";
    }
    text +=
        "macro:N[:MODE]  a macro of the library (MODE 0..3)\n"
        "macro:N:cycle:COUNT  a macro played COUNT times\n"
        "swing:left|right:COUNT[:DELAY[:SPEED]]  repeated sideways movement (delay, speed 0..15)\n"
        "wheel:up|down:COUNT[:DELAY[:SPEED]]  repeated wheel steps\n"
        "fire:INTERVAL:COUNT  repeated left click\n"
        "gun:N  recoil pattern N (0..3)\n"
        "ctrl|shift|alt|super+KEY  a keyboard key with one modifier, e.g. shift+keyboard_key_A\n"
        "default  the key's own function\n";
    Print(o, v, text);
    return kOk;
}

// ---- The macro library and a macro's events (files only; no device is needed) ----

void NeedMacroArguments(const Options& o, size_t n, const char* usage) {
    // n counts the command word too: 'macros show N' needs 3 words.
    if (o.args.size() < n)
        Fail(kUsage, std::string("usage: zepho7ctl macros ") + usage);
}

bool HasFlag(const Options& o, const char* flag) {
    return std::find(o.args.begin(), o.args.end(), flag) != o.args.end();
}

int MacroNumber(const storage::MacroLibrary& library, const std::string& text) {
    // An empty library is refused before the range check, since its range would be 0 to -1.
    if (library.Count() == 0)
        Fail(kUsage, "the macro library is empty");
    return NumberOr(text, "the macro number", 0, library.Count() - 1);
}

// One event of `macros edit ... insert`: a button command of the panel's menu ("left_click",
// "back_down", ...), "key:NAME:down|up" or "move:left|right|up|down:DISTANCE".
void InsertEditEvent(storage::MacroEventList& list, const std::string& text) {
    // The forms are tried in turn: key:NAME:down|up with the first keyboard row of that name; move
    // with one of four directions (index 0..3 in the order listed) and a distance 0..255; and
    // BUTTON_WHAT, split at the first underscore. Anything matching none of them, a move with an
    // unknown direction included, ends in the usage error.
    static const std::pair<const char*, int> kButtons[] = {
        {"left", storage::mouse_button::kLeft},
        {"right", storage::mouse_button::kRight},
        {"middle", storage::mouse_button::kMiddle},
        {"back", storage::mouse_button::kBack},
        {"forward", storage::mouse_button::kForward}};
    const std::vector<std::string> f = Fields(text);
    if (f[0] == "key" && f.size() == 3 && (f[2] == "down" || f[2] == "up")) {
        for (const keycodes::KeyCodeEntry& e : keycodes::KeyTable()) {
            if (f[1] != e.entry || e.code.type != keycodes::type::kKeyboard)
                continue;
            // A row with only code1 set is a modifier and records its code1 bit; any other key
            // records its code2 usage. The delay is the list's fixed delay.
            const bool modifier = e.code.code1 != 0 && e.code.code2 == 0;
            list.InsertEvent(storage::MakeEvent(
                f[2] == "down",
                modifier ? storage::event_type::kModifier : storage::event_type::kKey,
                modifier ? e.code.code1 : e.code.code2, list.FixedDelay()));
            return;
        }
        Fail(kUsage, "unknown key '" + f[1] + "' (see 'zepho7ctl functions')");
    }
    if (f[0] == "move" && f.size() == 3) {
        static const char* kDirections[] = {"left", "right", "up", "down"};
        for (int d = 0; d < 4; ++d) {
            if (f[1] == kDirections[d]) {
                list.InsertMovement(d, NumberOr(f[2], "the distance", 0, 255));
                return;
            }
        }
    }
    const size_t underscore = text.find('_');
    if (f.size() == 1 && underscore != std::string::npos) {
        const std::string button = text.substr(0, underscore);
        const std::string what = text.substr(underscore + 1);
        for (const auto& [name, bit] : kButtons) {
            if (button == name && (what == "down" || what == "up" || what == "click")) {
                // "left_click" passes press false and click true; "back_down" is a press of the
                // back button.
                list.InsertButton(bit, what == "down", what == "click");
                return;
            }
        }
    }
    Fail(kUsage, "unknown event '" + text +
                     "' (left|right|middle|back|forward_down|up|click, key:NAME:down|up, "
                     "move:left|right|up|down:DISTANCE)");
}

std::string DescribeEvent(const storage::MacroRow& row) {
    // Events without a name are shown by their type and button numbers.
    const storage::EventFields f = storage::FieldsOf(row.event);
    const std::string name = storage::EventNameEntry(f);
    return std::string(f.down ? "down" : "up") + "  " +
           (name.empty() ? "type " + std::to_string(f.type) + " button " + std::to_string(f.button)
                         : name) +
           "  " + std::to_string(row.delay) + " ms";
}

int CmdMacroLibrary(const Options& o, const std::string& what) {
    // --device keyboard picks the keyboard's library; any other device, or none, picks the
    // mouse's.
    const bool keyboard = o.device == "keyboard";
    const std::string_view type = keyboard ? storage::kKeyboardType : storage::kMouseType;
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    storage::MacroLibrary library(folders.UserFolder(type));
    if (what == "add") {
        const std::string name = library.AddMacro();
        // An empty name means the add failed: a full library is a usage error, anything else a
        // file error.
        if (name.empty()) {
            if (library.Count() >= storage::MacroLibrary::kMaxMacros)
                Fail(kUsage, "the library already holds 50 macros");
            FailFile("cannot add a macro");
        }
        const int n = library.Count() - 1;
        std::string shown = name;
        // A name given renames the macro just added. If the rename fails, the macro stays under
        // its generated name and the message says so.
        if (o.args.size() > 2) {
            if (library.RenameMacro(n, o.args[2]) != storage::MacroRenameResult::kRenamed)
                Fail(kUsage, "macro " + std::to_string(n) + " was added as " + name + ", but '" +
                                 o.args[2] + "' is taken or blank");
            shown = o.args[2];
        }
        Json::Value v;
        v["number"] = n;
        v["name"] = shown;
        Print(o, v, "added macro " + std::to_string(n) + " " + shown + "\n");
        return kOk;
    }
    if (what == "rename") {
        NeedMacroArguments(o, 4, "rename N NAME");
        const int n = MacroNumber(library, o.args[2]);
        // Every result other than the three named is a file error.
        switch (library.RenameMacro(n, o.args[3])) {
            case storage::MacroRenameResult::kRenamed:
                Print(o, Json::Value("ok"), "done\n");
                return kOk;
            case storage::MacroRenameResult::kDuplicate:
                Fail(kUsage, "a macro is already named '" + o.args[3] + "'");
            case storage::MacroRenameResult::kBlank:
                Fail(kUsage, "a macro name cannot be blank");
            default:
                FailFile("cannot rename the macro");
        }
    }
    if (what == "delete") {
        NeedMacroArguments(o, 3, "delete N [--force]");
        const int n = MacroNumber(library, o.args[2]);
        // The current profile is loaded from the list's selected entry to see whether its keys
        // play macro n. With --force, DeleteMacroEverywhere goes on and renumbers the macro keys
        // of every profile.
        storage::ProfileList list(keyboard ? storage::kind::kKeyboard : storage::kind::kMouse,
                                  folders.UserFolder(type), folders.DefaultProfile(type));
        if (!list.InitProfiles())
            FailFile("cannot load the profile list");
        std::vector<std::filesystem::path> profiles;
        for (int i = 0; i < list.GetProfileCount(); ++i)
            profiles.push_back(list.GetProfilePathAt(i));
        std::unique_ptr<storage::CBasicProfiledata> current;
        if (keyboard)
            current = std::make_unique<storage::CKeyboardProfiledata>();
        else
            current = std::make_unique<storage::CMouseProfiledata>();
        const std::filesystem::path path = list.GetProfilePathAt(list.GetSelectedIndex());
        current->SetDefaultProfilePath(folders.DefaultProfile(type));
        current->SetProfilePath(path);
        current->LoadSection(path);
        if (storage::KeysUseMacro(current->GetKeyList(), n) && !HasFlag(o, "--force"))
            Fail(kUsage, "keys of the current profile play macro " + std::to_string(n) +
                             "; with --force they get their own function back");
        if (!storage::DeleteMacroEverywhere(library, *current, profiles, n))
            FailFile("cannot delete the macro; nothing was changed");
        Print(o, Json::Value("ok"),
              "deleted; the keys on later macros were renumbered in every profile\n");
        return kOk;
    }
    if (what == "import") {
        NeedMacroArguments(o, 3, "import FILE");
        const std::filesystem::path source = o.args[2];
        // The file must read as a JSON object with an Events array before the library's size is
        // checked.
        const storage::ReadResult read = storage::ReadJsonFileStatus(source);
        if (read.status != storage::ReadStatus::kOk || !read.value.isObject() ||
            !read.value["Events"].isArray())
            Fail(kFileError, "cannot import " + source.string() + ": not a macro file" +
                                 (read.reason.empty() ? "" : " (" + read.reason + ")"));
        if (library.Count() >= storage::MacroLibrary::kMaxMacros)
            Fail(kUsage, "the library already holds 50 macros");
        const std::string name = library.ImportMacro(source);
        if (name.empty())
            FailFile("cannot import the macro");
        Print(o, Json::Value(name),
              "imported as macro " + std::to_string(library.Count() - 1) + " " + name + "\n");
        return kOk;
    }
    if (what == "export") {
        NeedMacroArguments(o, 4, "export N FILE");
        if (!library.ExportMacro(MacroNumber(library, o.args[2]), o.args[3]))
            FailFile("cannot export the macro");
        Print(o, Json::Value("ok"), "done\n");
        return kOk;
    }
    // Only show and edit remain of the words CmdMacros passes here.
    NeedMacroArguments(o, 3, "show|edit N ...");
    const int n = MacroNumber(library, o.args[2]);
    storage::MacroEventList list;
    std::filesystem::path set_aside;
    // A damaged events file is set aside and the list starts from what could be loaded; the place
    // it was moved to is printed.
    list.Load(library.OpenEvents(n, &set_aside));
    if (!set_aside.empty())
        std::fprintf(stderr, "zepho7ctl: the macro file was damaged; it is kept as %s\n",
                     set_aside.c_str());
    if (what == "edit") {
        NeedMacroArguments(o, 5,
                           "edit N delay ROW MS | delete ROW | move ROW top|up|down|bottom "
                           "| insert ROW EVENT");
        const std::string& op = o.args[3];
        // insert accepts rows 0..max(Count-1, 0), so row 0 of an empty macro works. The other
        // steps accept 0..Count-1, which admits no row at all for an empty macro.
        const int last = std::max(list.Count() - 1, 0);
        const int row = NumberOr(o.args[4], "the row", 0, op == "insert" ? last : list.Count() - 1);
        // Each step works on the selected row.
        list.Select(row);
        if (op == "delay" && o.args.size() > 5) {
            list.SetDelay(row, NumberOr(o.args[5], "the delay", 0, storage::kMaxMacroDelay));
        } else if (op == "delete") {
            list.DeleteSelected();
        } else if (op == "move" && o.args.size() > 5) {
            const std::string& to = o.args[5];
            // An unknown target exits inside the conditional; a known one the list cannot carry
            // out fails with the row named.
            if (!(to == "top"      ? list.MoveTop()
                  : to == "up"     ? list.MoveUp()
                  : to == "down"   ? list.MoveDown()
                  : to == "bottom" ? list.MoveBottom()
                                   : (Fail(kUsage, "move takes top, up, down or bottom"), false)))
                Fail(kUsage, "row " + o.args[4] + " cannot move " + to);
        } else if (op == "insert" && o.args.size() > 5) {
            if (list.Count() >= storage::kMaxMacroRows)
                Fail(kUsage, "a macro holds at most 4000 events");
            InsertEditEvent(list, o.args[5]);
        } else {
            Fail(kUsage,
                 "edit takes delay ROW MS, delete ROW, move ROW top|up|down|bottom or "
                 "insert ROW EVENT");
        }
        // Each successful step is saved at once, and the list is printed after it, as for show.
        if (!library.SaveEvents(n, list.Events()))
            FailFile("cannot save the macro");
    }
    Json::Value v(Json::arrayValue);
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        const storage::MacroRow& r = list.Rows()[static_cast<size_t>(i)];
        Json::Value e = r.event;
        e["Delay"] = std::to_string(r.delay);
        v.append(e);
        text += std::to_string(i) + "  " + DescribeEvent(r) + "\n";
    }
    if (list.Count() == 0)
        text = "the macro has no events\n";
    Print(o, v, text);
    return kOk;
}

// The key a recording ends with: "keyboard_key_Esc" or just "Esc" (any case); only keys the
// hook can report, so keys with a scan code.
int StopKeyRow(const std::string& name) {
    // Matches without regard to case either the whole entry or the entry without its 13-character
    // "keyboard_key_" prefix, so "esc" finds "keyboard_key_Esc". Rows without a scan code are
    // skipped, and the first match wins.
    const auto keys = keycodes::KeyTable();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string entry = keys[i].entry;
        const std::string bare = entry.rfind("keyboard_key_", 0) == 0 ? entry.substr(13) : entry;
        if (keys[i].has_scan_code && (strcasecmp(name.c_str(), entry.c_str()) == 0 ||
                                      strcasecmp(name.c_str(), bare.c_str()) == 0))
            return static_cast<int>(i);
    }
    Fail(kUsage,
         "unknown key '" + name + "' for --until-key (names as 'zepho7ctl functions' lists them)");
}

// Set by the sigaction handler CmdMacrosRecord installs.
std::atomic<bool> g_record_interrupted{false};

int CmdMacrosRecord(const Options& o) {
    if (o.args.size() < 3)
        Fail(kUsage, "macros record needs a NAME (see 'zepho7ctl macros --help')");
    const std::string name = o.args[2];
    storage::TimingRule rule = storage::TimingRule::kRecordTime;
    int constant_ms = storage::kDefaultFixedDelay;
    int stop_row = -1;
    int seconds = 0;
    // The options start after the name, at index 3; each option with a value takes the next word.
    for (size_t i = 3; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        const bool has_value = i + 1 < o.args.size();
        if (a == "--timing" && has_value) {
            const std::string t = o.args[++i];
            if (t == "record") {
                rule = storage::TimingRule::kRecordTime;
            } else if (t == "ignore") {
                rule = storage::TimingRule::kIgnoreTime;
            } else if (t.rfind("constant=", 0) == 0 && Number(t.substr(9)).value_or(-1) >= 0) {
                rule = storage::TimingRule::kConstantTime;
                constant_ms = *Number(t.substr(9));
            } else {
                Fail(kUsage, "--timing takes record, constant=MS or ignore");
            }
        } else if (a == "--until-key" && has_value) {
            stop_row = StopKeyRow(o.args[++i]);
        } else if (a == "--seconds" && has_value) {
            seconds = NumberOr(o.args[++i], "--seconds", 1, 3600);
        } else {
            Fail(kUsage, "unexpected argument '" + a + "' (see 'zepho7ctl macros --help')");
        }
    }
    // Under the keyboard grab Ctrl+C never reaches the terminal: an end must be given.
    if ((stop_row < 0) == (seconds == 0))
        Fail(kUsage, "macros record needs one of --until-key KEY or --seconds S");
    // The library is the keyboard's with --device keyboard and the mouse's otherwise. A duplicate
    // name, case ignored, and a full library are refused before the hook is installed.
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    storage::MacroLibrary library(
        folders.UserFolder(o.device == "keyboard" ? storage::kKeyboardType : storage::kMouseType));
    for (const std::string& existing : library.Names()) {
        if (strcasecmp(existing.c_str(), name.c_str()) == 0)
            Fail(kUsage, "a macro named '" + name + "' exists already");
    }
    if (library.Count() >= storage::MacroLibrary::kMaxMacros)
        Fail(kUsage, "the macro library holds 50 macros already");

    // The hook's events come to this thread through a queue.
    std::mutex mutex;
    // The hook's first callback queues tasks here, and the loop below runs each queued task on
    // this thread.
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    // The events are taken as the macro panel takes them: the same list, rules and memories.
    storage::MacroEventList recorder;
    bool stop = false;
    // Without a stop key the index is clamped to 0, but the sink tests stop_row first, so that row
    // is never matched.
    const keycodes::KeyCodeEntry& stop_key =
        keycodes::KeyTable()[static_cast<size_t>(std::max(stop_row, 0))];
    input::CDeviceHook hook(
        [&](std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
            ready.notify_one();
        },
        input::HookSink{[&](input::HookMessage, const input::KeyEvent& e) {
                            // The stop key is matched by scan code and extended flag; every event
                            // after it is ignored.
                            if (stop_row >= 0 && e.scan_code == stop_key.scan_code &&
                                e.extended == stop_key.extended) {
                                stop = true;  // the stop key is not part of the macro
                                return;
                            }
                            if (!stop)
                                static_cast<void>(recorder.RecordKey(
                                    storage::RecordPlace::kAppend,
                                    {e.key_message, e.scan_code, e.extended, e.time_ms}));
                        },
                        [&](input::HookMessage, const input::MouseEvent& e) {
                            if (!stop)
                                static_cast<void>(recorder.RecordMouse(
                                    storage::RecordPlace::kAppend,
                                    {e.mouse_message, e.extra_button, e.time_ms, false}));
                        }});
    // When no hook is installed nothing was recorded; the failure names the reason, with status 7.
    if (hook.InstallHooks(input::kHookRecord) == 0) {
        switch (hook.LastFailure()) {
            case input::CDeviceHook::Failure::kNoDisplay:
                Fail(kDesktopError,
                     "macros record needs an X display (DISPLAY is not set or "
                     "cannot be opened); nothing was recorded");
            case input::CDeviceHook::Failure::kNoXInput2:
                Fail(kDesktopError, "the X server offers no XInput 2; nothing was recorded");
            default:
                Fail(kDesktopError, "another program holds the keyboard; nothing was recorded");
        }
    }
    // The fixed delay is set only for the constant rule, and the recording starts at the hook's
    // current time.
    if (rule == storage::TimingRule::kConstantTime)
        static_cast<void>(recorder.SetFixedDelay(constant_ms));
    recorder.StartRecording(rule, hook.CurrentTime());
    // SIGINT and SIGTERM end the recording the same way; the keyboard is always given back.
    struct sigaction action {};
    // A lambda without captures converts to the plain function pointer sa_handler needs. It only
    // sets the flag, and the loop sees it within 50 ms.
    action.sa_handler = [](int) { g_record_interrupted = true; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fprintf(stderr, "zepho7ctl: recording; %s\n",
                 stop_row >= 0 ? ("press " + std::string(stop_key.entry + 13) + " to stop").c_str()
                               : ("for " + std::to_string(seconds) + " s").c_str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Ends on the stop key, a signal or the deadline. Waiting at most 50 ms lets the loop see a
    // signal or the deadline even when no events come.
    while (!stop && !g_record_interrupted &&
           (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        std::unique_lock lock(mutex);
        ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks.empty(); });
        // The lock is released while a task runs, so the hook can queue more tasks meanwhile.
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    // The hooks are removed before anything is saved, so the keyboard is given back even when
    // saving fails.
    hook.RemoveHooks();

    // The macro is added first and then renamed; a refused name deletes it again, leaving the
    // library's macros as they were.
    const std::string added = library.AddMacro();
    const int index = library.Count() - 1;
    if (added.empty())
        FailFile("cannot add a macro to the library");
    if (library.RenameMacro(index, name) != storage::MacroRenameResult::kRenamed) {
        static_cast<void>(library.DeleteMacro(index));
        Fail(kUsage, "'" + name + "' cannot name a macro");
    }
    const int events = recorder.Count();
    if (!library.SaveEvents(index, recorder.Events()))
        FailFile("cannot save macro " + name);
    Json::Value v;
    v["number"] = index;
    v["name"] = name;
    v["events"] = events;
    Print(o, v,
          "recorded " + std::to_string(events) + " events into macro " + std::to_string(index) +
              " '" + name + "'" + (g_record_interrupted ? " (interrupted)" : "") + "\n");
    return kOk;
}

int CmdMacros(const Options& o) {
    // An empty word is refused too: the list has to be asked for by name.
    const std::string what = o.args.size() > 1 ? o.args[1] : "";
    if (what == "record")
        return CmdMacrosRecord(o);
    if (what == "write") {
        auto mouse = OpenMouse(o);
        WriteMacrosOrFail(*mouse);
        Json::Value v(Json::arrayValue);
        for (int m : mouse->ListMacros())
            v.append(m);
        Print(o, v, "wrote " + std::to_string(v.size()) + " macros\n");
        return kOk;
    }
    if (what == "add" || what == "rename" || what == "delete" || what == "show" ||
        what == "import" || what == "export" || what == "edit")
        return CmdMacroLibrary(o, what);
    if (what != "list")
        Fail(kUsage,
             "macros takes list, write, add, rename, delete, show, import, export, edit or record");
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    // list always reads the mouse's library. A missing library file shows as empty; any other read
    // problem exits as a file error.
    storage::MacroLibrary library(folders.UserFolder(storage::kMouseType));
    // A damaged library must not pass for an empty one.
    if (const auto read = storage::ReadJsonFileStatus(library.LibraryPath());
        read.status != storage::ReadStatus::kOk && read.status != storage::ReadStatus::kMissing)
        FailFile("cannot read the macro library");
    Json::Value v(Json::arrayValue);
    std::string text;
    const auto entries = library.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        Json::Value j;
        j["number"] = static_cast<int>(i);
        j["name"] = entries[i].name;
        // The event count is the size of the macro as encoded.
        j["events"] = static_cast<int>(library.EncodeMacro(static_cast<int>(i)).size());
        v.append(j);
        text += std::to_string(i) + "  " + entries[i].name + "  " +
                std::to_string(j["events"].asInt()) + " events\n";
    }
    if (entries.empty())
        text = "the macro library is empty\n";
    Print(o, v, text);
    return kOk;
}

int CmdRecoil(const Options& o) {
    if (o.args.size() < 2 || o.args[1] != "write")
        Fail(kUsage, "recoil takes write");
    auto mouse = OpenMouse(o);
    // InitShoot first creates the recoil files from the defaults where needed; only then is the
    // data written.
    storage::RecoilData recoil(mouse->Folders().UserFolder(storage::kMouseType),
                               mouse->Folders().DefaultData());
    if (!recoil.InitShoot())
        FailFile("cannot create the recoil files from the defaults");
    CheckWrite(*mouse, mouse->WriteRecoilData(), "recoil data");
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

void ApplyProfile(CNerioMouseDevice& mouse) {
    // The settings block first, then the macros and the key table.
    WriteSettings(mouse);
    WriteKeysAndMacrosOrFail(mouse);
}

int CmdApply(const Options& o) {
    // Opened without OpenMouse's read. The device settings are read here and the profile is
    // loaded; after the light settings are read, the profile is loaded again. That read fills the
    // settings mirror WriteSettings takes the screen size from.
    auto mouse = OpenMouse(o, false);
    if (mouse->ReadDeviceSettings() != kResultOk)
        Fail(kDeviceError, "reading the mouse failed");
    mouse->LoadProfile();
    // The settings mirror gives the screen size the mouse holds.
    static_cast<void>(mouse->ReadLightSettings());
    mouse->LoadProfile();
    ApplyProfile(*mouse);
    Print(o, Json::Value("ok"), "done\n");
    return kOk;
}

// After the profile list changed the current profile: the mouse gets it, when attached.
void ApplySelectedIfAttached(const Options& o) {
    // Only an attached device is written; with none, the profile change stands alone and the
    // command succeeds. A failed write still exits with an error after the file change was made.
    if (ForKeyboard(o)) {
        bool keyboard = false;
        for (const InterfaceSlot& s : ScanSlots())
            keyboard |= s.info.role == kRoleConfiguration &&
                        (s.info.kind == kKindKeyboard || s.info.kind == kKindKeyboardReceiver);
        if (!keyboard)
            return;
        auto device = OpenKeyboard(o, false);
        static_cast<void>(device->ReadFromDevice());
        CheckKeyboardWrite(*device, device->WriteLightSettings({}), "light record");
        WriteKeyboardKeys(*device);
        return;
    }
    bool attached = false;
    for (const InterfaceSlot& s : ScanSlots())
        attached |= s.info.role == kRoleConfiguration &&
                    (s.info.kind == kKindMouse || s.info.kind == kKindMouseReceiver);
    if (!attached)
        return;
    // Reads the device settings and loads the profile as CmdApply does, but without its
    // light-settings read.
    auto mouse = OpenMouse(o, false);
    if (mouse->ReadDeviceSettings() != kResultOk)
        Fail(kDeviceError, "reading the mouse failed");
    mouse->LoadProfile();
    ApplyProfile(*mouse);
}

// Without the default data a new or missing profile would start empty, and the device would be
// written with disabled stages and zero rates: such commands refuse instead.
void RequireDefaultData() {
    // main calls this for every command that may write. It refuses when no default data folder is
    // found, or when the mouse's default profile cannot be read or has no object as Device element
    // 0. The check is the same for keyboard commands.
    const std::filesystem::path folder = storage::LocateDefaultDataFolder();
    if (folder.empty()) {
        std::string places;
        for (const std::filesystem::path& p : storage::DefaultDataCandidates())
            places += (places.empty() ? "" : ", ") + p.string();
        Fail(kFileError, "the default data cannot be found (looked in " + places +
                             "); set ZEPHO7_DATA_DIR to the DefaultData folder; nothing was "
                             "written");
    }
    const std::filesystem::path profile =
        storage::DataFolders(folder, {}).DefaultProfile(storage::kMouseType);
    const storage::ReadResult read = storage::ReadJsonFileStatus(profile);
    if (read.status != storage::ReadStatus::kOk ||
        !storage::Element(storage::Member(read.value, "Device"), 0).isObject()) {
        Fail(kFileError, "the default profile " + profile.string() + " cannot be read (" +
                             (read.reason.empty() ? "no device section" : read.reason) +
                             "); nothing was written");
    }
}

// ---- profile ----

// A profile action's arguments and the list it works on.
struct ProfileCall {
    // Refers to the caller's options, list and word; count is the number of profiles before the
    // action runs.
    const Options& o;
    storage::ProfileList& list;
    const std::string& what;
    int count;  // profiles before the action

    // The profile number at argument `at`.
    int Index(size_t at) const {
        // The number must be 0..count-1; a missing one is a usage error naming the action.
        if (o.args.size() <= at)
            Fail(kUsage, "profile " + what + " needs a profile number");
        return NumberOr(o.args[at], "the profile number", 0, count - 1);
    }
};

// What an action leaves to do: the line that says it is done, and whether the mouse gets the
// now current profile.
struct ProfileOutcome {
    // The default outcome prints "done" and writes nothing to the device.
    std::string done = "done\n";
    bool apply = false;
};

std::optional<ProfileOutcome> ProfileListAction(const ProfileCall& c) {
    // Prints its own answer and returns nullopt, so CmdProfile adds nothing; the selected profile
    // is marked "* ".
    Json::Value v(Json::arrayValue);
    std::string text;
    const auto entries = c.list.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        Json::Value j;
        j["number"] = static_cast<int>(i);
        j["name"] = entries[i].name;
        j["uuid"] = entries[i].uuid;
        j["selected"] = static_cast<int>(i) == c.list.GetSelectedIndex();
        v.append(j);
        text += (j["selected"].asBool() ? "* " : "  ") + std::to_string(i) + "  " +
                entries[i].name + "\n";
    }
    Print(c.o, v, text);
    return std::nullopt;
}

std::optional<ProfileOutcome> ProfileSelect(const ProfileCall& c) {
    // Selecting changes the current profile, so the device gets written.
    if (!c.list.SelectProfile(c.Index(2)))
        FailFile("cannot select the profile");
    return ProfileOutcome{.apply = true};
}

std::optional<ProfileOutcome> ProfileAdd(const ProfileCall& c) {
    // Refused at kMaxProfiles, before anything is created.
    if (c.count >= storage::ProfileList::kMaxProfiles)
        Fail(kUsage, "no profile added: there are already " + std::to_string(c.count) +
                         " profiles (at most " +
                         std::to_string(storage::ProfileList::kMaxProfiles) + ")");
    // As the window does: the mouse keeps its profile, so the list keeps naming it.
    const int n = c.list.AddProfile(true);
    if (n < 0)
        FailFile("cannot add a profile");
    return ProfileOutcome{.done = "added profile " + std::to_string(n) + "\n"};
}

std::optional<ProfileOutcome> ProfileCopy(const ProfileCall& c) {
    // The copy is added to the list; the current profile and the device stay as they were.
    const int n = c.list.CopyProfile(c.Index(2));
    if (n < 0)
        FailFile("cannot copy the profile");
    return ProfileOutcome{.done = "copied to profile " + std::to_string(n) + "\n"};
}

std::optional<ProfileOutcome> ProfileRename(const ProfileCall& c) {
    // The number is checked before the name.
    const int n = c.Index(2);
    if (c.o.args.size() < 4)
        Fail(kUsage, "profile rename needs a new name");
    const std::string& name = c.o.args[3];
    switch (c.list.RenameProfile(n, name)) {
        case storage::RenameResult::kRenamed:
            break;
        case storage::RenameResult::kNameInUse:
            Fail(kUsage, "another profile is called '" + name + "'");
        case storage::RenameResult::kBlank:
            Fail(kUsage, "a profile name cannot be blank");
        case storage::RenameResult::kNoProfile:
            Fail(kUsage, "there is no such profile");
        case storage::RenameResult::kWriteFailed:
            FailFile("cannot rename the profile");
    }
    return ProfileOutcome{};
}

std::optional<ProfileOutcome> ProfileDelete(const ProfileCall& c) {
    const int n = c.Index(2);
    // Whether the deleted profile was selected is decided before the delete shifts the numbers.
    const bool was_selected = n == c.list.GetSelectedIndex();
    if (c.count <= 1)
        Fail(kUsage, "the last profile cannot be deleted");
    // DeleteProfile returns the profile to select next. It is selected, and written to the device,
    // only when the deleted profile was the selected one.
    const int next = c.list.DeleteProfile(n);
    if (next < 0)
        FailFile("cannot delete the profile");
    if (!was_selected)
        return ProfileOutcome{};
    if (!c.list.SelectProfile(next))
        FailFile("cannot select the profile");
    return ProfileOutcome{.apply = true};
}

std::optional<ProfileOutcome> ProfileReset(const ProfileCall& c) {
    const int n = c.Index(2);
    if (!c.list.ResetProfile(n))
        FailFile("cannot reset the profile");
    // Only resetting the selected profile writes the device.
    return ProfileOutcome{.apply = n == c.list.GetSelectedIndex()};
}

std::optional<ProfileOutcome> ProfileExport(const ProfileCall& c) {
    const int n = c.Index(2);
    if (c.o.args.size() < 4)
        Fail(kUsage, "profile export needs a file name");
    if (!c.list.ExportProfile(n, c.o.args[3]))
        FailFile("cannot export the profile");
    return ProfileOutcome{};
}

std::optional<ProfileOutcome> ProfileImport(const ProfileCall& c) {
    if (c.o.args.size() < 3)
        Fail(kUsage, "profile import needs a file name");
    const std::string& file = c.o.args[2];
    // Each import status has its own message; the unreadable and write failures carry storage's
    // reason.
    const storage::ImportResult r = c.list.ImportProfile(file);
    switch (r.status) {
        case storage::ImportStatus::kImported:
            break;
        case storage::ImportStatus::kUnreadable:
            FailFile("cannot import");
        case storage::ImportStatus::kNotAProfile:
            Fail(kFileError, "cannot import: " + file + " is not a profile");
        case storage::ImportStatus::kWrongKind:
            Fail(kFileError, "cannot import: " + file + " is a profile of another device");
        case storage::ImportStatus::kWriteFailed:
            FailFile("cannot write the imported profile");
    }
    return ProfileOutcome{.done = "imported as profile " + std::to_string(r.index) + " '" + r.name +
                                  "'\n"};
}

// The profile bar's actions: one row per action, for the command, its usage and whether it
// needs the default data.
struct ProfileAction {
    const char* what;
    const char* arguments;
    bool writes;  // may write a profile file or the mouse
    // Exits with the reason when the action cannot be done; empty when it printed its own
    // answer.
    std::optional<ProfileOutcome> (*run)(const ProfileCall&);
};

// WritesProfileOrDevice reads writes before the action runs: list and export touch neither a
// profile file nor the device.
constexpr ProfileAction kProfileActions[] = {
    {"list", "", false, ProfileListAction},
    {"select", "N", true, ProfileSelect},
    {"add", "", true, ProfileAdd},
    {"copy", "N", true, ProfileCopy},
    {"rename", "N NAME", true, ProfileRename},
    {"delete", "N", true, ProfileDelete},
    {"reset", "N", true, ProfileReset},
    {"export", "N FILE", false, ProfileExport},
    {"import", "FILE", true, ProfileImport},
};

const ProfileAction* FindProfileAction(std::string_view what) {
    for (const ProfileAction& a : kProfileActions) {
        if (what == a.what)
            return &a;
    }
    return nullptr;
}

// "zepho7ctl profile list | select N | ...", wrapped under the first action.
std::string ProfileUsage() {
    // Items are "WHAT ARGS |", with no bar after the last. An item stays on the current line
    // unless that line already holds one and a space plus the item would pass 72 characters. A new
    // line is indented by the length of "zepho7ctl profile ".
    constexpr size_t kWidth = 72;
    const std::string head = "zepho7ctl profile ";
    std::string usage = head;
    size_t line_start = 0;
    for (size_t i = 0; i < std::size(kProfileActions); ++i) {
        const ProfileAction& a = kProfileActions[i];
        std::string item = a.what;
        if (*a.arguments != '\0')
            item += std::string(" ") + a.arguments;
        if (i + 1 < std::size(kProfileActions))
            item += " |";
        if (usage.size() > line_start + head.size() &&
            usage.size() - line_start + 1 + item.size() > kWidth) {
            usage += "\n";
            line_start = usage.size();
            usage.append(head.size(), ' ');
        } else if (usage.size() > line_start + head.size()) {
            usage += " ";
        }
        usage += item;
    }
    return usage;
}

int CmdProfile(const Options& o) {
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    // The kind comes from ForKeyboard, since profile has no keyboard variant in the table; a
    // keyboard selects the keyboard's profile list.
    const bool keyboard = ForKeyboard(o);
    const std::string_view type = keyboard ? storage::kKeyboardType : storage::kMouseType;
    storage::ProfileList list(keyboard ? storage::kind::kKeyboard : storage::kind::kMouse,
                              folders.UserFolder(type), folders.DefaultProfile(type));
    if (!list.InitProfiles())
        FailFile("cannot load the profile list");
    const std::string what = o.args.size() > 1 ? o.args[1] : "list";
    const ProfileAction* action = FindProfileAction(what);
    if (action == nullptr)
        Fail(kUsage, "unknown profile command '" + what + "' (see 'zepho7ctl profile --help')");
    const std::optional<ProfileOutcome> outcome =
        action->run(ProfileCall{o, list, what, list.GetProfileCount()});
    if (!outcome)
        return kOk;
    // An action that changed the current profile writes it to the attached device before "done" is
    // printed.
    if (outcome->apply)
        ApplySelectedIfAttached(o);
    Print(o, Json::Value("ok"), outcome->done);
    return kOk;
}

// "light same-mode": the mouse takes its effect's shared equivalent (breathing, steady, flash,
// colour cycle or off), as the window's same-mode button gives it to every device.
int CmdLight(const Options& o) {
    if (o.args.size() < 2 || o.args[1] != "same-mode")
        Fail(kUsage, "light takes same-mode");
    auto mouse = OpenMouse(o);
    storage::CMouseProfiledata& p = mouse->Profile();
    storage::LightRecord record = p.GetLightInfo();
    // Only a mode with a shared effect is converted. The new mode is the mouse's mode for that
    // effect, saved and written like any light change.
    const auto shared = devices::SyncEffectForMode(devices::PageList::kMouse, record.effect.mode);
    if (!shared)
        Fail(kUsage, "light mode " + std::to_string(record.effect.mode) +
                         " has no shared effect (breathing, steady, flash, colour cycle, off); "
                         "nothing was changed");
    record.effect.mode = devices::ModeForSyncEffect(devices::PageList::kMouse, *shared);
    p.SetLightInfo(record);
    SaveOrFail(*mouse);
    static_cast<void>(mouse->ApplyLightSettings());
    WriteSettings(*mouse);
    Json::Value v;
    v["mouse"] = record.effect.mode;
    Print(o, v, "mouse: light mode " + std::to_string(record.effect.mode) + "\n");
    return kOk;
}

// ---- Updates ----

std::string UpdateStateText(const update::TargetResult& t) {
    // Unreachable comes before a failure, and a failure before the version comparison.
    if (t.info.unreachable)
        return "unreachable";
    if (!t.info.failure.empty())
        return "no answer";
    return t.info.status == update::kStateNewer ? "update available" : "up to date";
}

int CmdUpdate(const Options& o) {
    // One row per target, built from the versions of the attached devices. An unset service URL
    // only gets a warning; each query is still made.
    const std::vector<UpdateQueryEntry> targets =
        update::UpdateTargets(update::AttachedProductVersions(ScanSlots()));
    update::HttpClient client;
    const std::string base = update::UpdateServiceBaseUrl();
    if (base.empty())
        std::fprintf(stderr, "zepho7ctl: no update service is configured (set %s)\n",
                     update::kUpdateUrlVariable);
    Json::Value out(Json::arrayValue);
    std::string text = "target     current    offered    state\n";
    bool any_answer = false;
    for (const UpdateQueryEntry& row : targets) {
        const update::TargetResult t =
            update::MakeTargetResult(row, update::QueryUpdate(client, base, row));
        // One target with an answer is enough for status 0. With no answers, or no targets at all,
        // the status is 8.
        any_answer = any_answer || t.info.failure.empty();
        Json::Value v;
        v["name"] = t.shown_name;
        v["current"] = t.current_version_text;
        v["offered"] = t.info.offered_version_text;
        v["state"] = t.info.status;
        v["state_text"] = UpdateStateText(t);
        v["download_path"] = t.info.download_path;
        if (!t.info.failure.empty())
            v["error"] = t.info.failure;
        out.append(v);
        char line[512];
        // A failure is appended in parentheses; its temporary string lives until snprintf returns.
        std::snprintf(
            line, sizeof line, "%-10s %-10s %-10s %s%s\n", t.shown_name.c_str(),
            t.current_version_text.c_str(),
            t.info.offered_version_text.empty() ? "-" : t.info.offered_version_text.c_str(),
            UpdateStateText(t).c_str(),
            t.info.failure.empty() ? "" : (" (" + t.info.failure + ")").c_str());
        text += line;
    }
    Print(o, out, text);
    return any_answer ? kOk : kServiceUnreachable;
}

// ---- Music styles ----

// "AudioFile.json" of the window: the four styles the music lighting's analysis uses.
int CmdMusic(const Options& o) {
    const storage::DataFolders folders = storage::DataFolders::ForThisRun();
    // The user's file, with the default one to fall back on. The record is loaded first and
    // printed at the end, changed or not.
    storage::AudioFile file(folders.UserData() / storage::kAudioFileName,
                            folders.DefaultData() / storage::kAudioFileName);
    storage::AudioStyleRecord record = file.Load();
    const std::string what = o.args.size() > 1 ? o.args[1] : "get";
    if (what == "set") {
        const std::optional<int> style = o.args.size() > 2 ? Number(o.args[2]) : std::nullopt;
        if (!style || *style < 1 || *style > storage::kAudioStyles)
            Fail(kUsage, "music set takes a STYLE of 1 to 4");
        // STYLE is 1-based: style 2 edits index 1.
        const size_t s = static_cast<size_t>(*style - 1);
        for (size_t i = 3; i < o.args.size(); ++i) {
            const std::string& a = o.args[i];
            // --levels takes exactly three following numbers, 0..kAudioLevelMax.
            if (a == "--levels" && i + 3 < o.args.size()) {
                for (size_t l = 0; l < 3; ++l) {
                    const std::optional<int> v = Number(o.args[i + 1 + l]);
                    if (!v || *v < 0 || *v > storage::kAudioLevelMax)
                        Fail(kUsage, "--levels takes three numbers of 0 to 9");
                    record.levels[s][l] = static_cast<uint8_t>(*v);
                }
                i += 3;
            } else if (a == "--name" && i + 1 < o.args.size()) {
                record.names[s] = o.args[++i];
            } else if (a == "--current") {
                record.current = static_cast<uint8_t>(s);
            } else {
                Fail(kUsage, "music set STYLE [--levels A B C] [--name NAME] [--current]");
            }
        }
        // Saved only after every option has been accepted.
        if (!file.Save(record))
            FailFile("cannot write the music styles");
    } else if (what != "get") {
        Fail(kUsage, "music takes get or set");
    }
    Json::Value out;
    // current is stored 0-based and shown 1-based.
    out["current"] = record.current + 1;
    std::string text;
    for (int s = 0; s < storage::kAudioStyles; ++s) {
        const auto& l = record.levels[static_cast<size_t>(s)];
        Json::Value v;
        v["style"] = s + 1;
        v["name"] = record.names[static_cast<size_t>(s)];
        for (int level : l)
            v["levels"].append(level);
        out["styles"].append(v);
        text += (s == record.current ? "* " : "  ") + std::to_string(s + 1) + " " +
                std::to_string(l[0]) + " " + std::to_string(l[1]) + " " + std::to_string(l[2]) +
                "  " + record.names[static_cast<size_t>(s)] + "\n";
    }
    Print(o, out, "style levels (sensitivity, decay, threshold)  name\n" + text);
    return kOk;
}

// ---- The command table and its help ----

// One row per command: its handler, and the usage and help 'COMMAND --help' shows.
struct Command {
    // name is matched against args[0], and run is the handler used unless main picks the keyboard
    // one.
    std::string name;
    int (*run)(const Options&);
    std::string usage;
    std::string text;
    int (*keyboard)(const Options&) = nullptr;  // the command for the keyboard, if it has one
};

const std::vector<Command>& Commands() {
    // Built once, on first use, which is when SetHelp and ProfileUsage run. The order is the order
    // of the help's command list.
    static const std::vector<Command> commands = {
        {"list", CmdList, "zepho7ctl list [--all]",
         "Lists the attached supported devices: kind, link (cable or receiver),\n"
         "whether the device answers, and the mouse's battery level.\n"
         "--all: every HID node (hidraw, and the simulator's) with its ids and interface,\n"
         "whether Zepho7 supports it and whether this user can open it; a permission\n"
         "problem is named with the command that fixes it.\n",
         nullptr},
        {"info", CmdInfo, "zepho7ctl info",
         "Shows the device-information block: product, firmware, key count, macro\n"
         "memory, and the mouse's sensor, DPI range and step.\n",
         KbInfo},
        {"get", CmdGet, "zepho7ctl get [dpi|rate|light|keys|pointer|all]",
         "Reads the mouse (its settings block into the current profile, as the window\n"
         "does on arrival) and shows the DPI stages, active stage, report rate, lighting,\n"
         "key assignments and desktop pointer settings of the current profile. For the\n"
         "keyboard: get [keys|light|settings|all] reads its tables and light record.\n",
         KbGet},
        {"set", CmdSet, "zepho7ctl set WHAT ...", SetHelp(), KbSet},
        {"functions", CmdFunctions, "zepho7ctl functions",
         "Lists the function names 'set key' accepts.\n", nullptr},
        {"macros", CmdMacros,
         "zepho7ctl macros list | write | add [NAME] | rename N NAME | delete N [--force] |\n"
         "  show N | import FILE | export N FILE | edit N OPERATION |\n"
         "  record NAME [--timing record|constant=MS|ignore] (--until-key KEY | --seconds S)",
         "list: the macro library with event counts and the keys that use each macro.\n"
         "record: records keys and mouse buttons as macro NAME until KEY is pressed (KEY\n"
         "itself is left out) or for S seconds; other programs get no keys meanwhile, so\n"
         "Ctrl+C cannot stop it. Timing: the real gaps (default), a constant delay, or none.\n"
         "Needs an X display.\n"
         "write: writes the macros used by the keys to the mouse; when they do not fit,\n"
         "says how many events must go and writes nothing.\n"
         "add, rename, delete, show, import, export: the library as the macro panel keeps it\n"
         "(--device keyboard: the keyboard's). delete renumbers the macro keys of every\n"
         "profile; it is refused while keys of the current profile play the macro, unless\n"
         "--force gives those keys their own function back.\n"
         "edit N delay ROW MS | delete ROW | move ROW top|up|down|bottom | insert ROW EVENT:\n"
         "one editing step, saved at once; insert puts EVENT after ROW (first when the\n"
         "macro is empty), EVENT "
         "being left|right|middle|back|forward_down|up|click, key:NAME:down|up or\n"
         "move:left|right|up|down:DISTANCE.\n",
         [](const Options& o) {
             // For the keyboard only write needs a handler of its own; every other macros word
             // uses the shared one.
             return o.args.size() > 1 && o.args[1] == "write" ? KbMacrosWrite(o) : CmdMacros(o);
         }},
        {"recoil", CmdRecoil, "zepho7ctl recoil write",
         "Writes the four recoil files (ShootData_0..3.Shoot) to the mouse; missing\n"
         "files are first copied from the defaults.\n",
         nullptr},
        {"light", CmdLight, "zepho7ctl light same-mode",
         "Gives the mouse the shared equivalent of its light effect (breathing, steady,\n"
         "flash, colour cycle or off), as the window's same-lighting button does for\n"
         "every device; an effect without one changes nothing.\n",
         nullptr},
        {"apply", CmdApply, "zepho7ctl apply",
         "Writes the whole current profile to the mouse: settings block, macros, key\n"
         "table. Macros the mouse refuses stop the write before the key table. For the\n"
         "keyboard: light record, macros, key table.\n",
         KbApply},
        {"profile", CmdProfile, ProfileUsage(),
         "The mouse profiles (the window's profile bar). N is the position shown by\n"
         "'profile list'. select, and reset of the selected profile, also write the\n"
         "profile to the mouse when one is attached.\n",
         nullptr},
        {"colours", CmdColours, "zepho7ctl colours group N | fill on|off | set KEY | get",
         "The keyboard's per-key colours (effect 20). group N: use colour group N (0..3)\n"
         "and write its colours; fill on|off: every key the light colour, or black; set\n"
         "KEY: one key the light colour (effect 20 only); get: the group's colours.\n",
         nullptr},
        {"animate", CmdAnimate, "zepho7ctl animate --effect 29|30 [--seconds S]",
         "Streams the keyboard's music (29) or external-colour (30) effect every 5 ms\n"
         "until Ctrl+C (or S seconds). Effect 29 reads 25 levels (0..2000) per line from\n"
         "standard input. By cable only, and not while the window runs.\n",
         nullptr},
        {"light-control", CmdLightControl, "zepho7ctl light-control on|off",
         "Gives the lighting back to Zepho7 (on) or leaves it to another program (off),\n"
         "through the running window; without one, 'on' tells the keyboard itself.\n",
         nullptr},
        {"music", CmdMusic,
         "zepho7ctl music get | set STYLE [--levels A B C] [--name NAME] [--current]",
         "The music lighting's four styles (AudioFile.json, as the window's music window\n"
         "keeps them): get shows them, the current one marked; set changes style 1..4:\n"
         "its three levels (0..9: sensitivity, decay, threshold), its name, and makes it\n"
         "the current one. A running window takes the change at its next start.\n",
         nullptr},
        {"udev-rules", CmdUdevRules, "zepho7ctl udev-rules [--modaliases]",
         "Prints the udev rule that lets the user at the seat open the supported devices\n"
         "(TAG+=\"uaccess\" on their hidraw nodes), made from the program's device list.\n"
         "--modaliases: their USB ids as modalias patterns instead.\n",
         nullptr},
        {"hid", CmdHid, "zepho7ctl hid describe FILE|NODE",
         "The top-level collections of a HID report descriptor: usage page, usage,\n"
         "report ids and the input, output and feature report lengths. FILE holds the\n"
         "descriptor as hexadecimal text or raw bytes; NODE is a hidraw node (its\n"
         "descriptor comes from sysfs, so no access to the node is needed) or a simulator\n"
         "socket. Attach the output to a report about a device Zepho7 does not recognise.\n",
         nullptr},
        {"autostart", CmdAutostart, "zepho7ctl autostart on|off|status",
         "Starts Zepho7 with the desktop, minimised to the notification area (on), or no\n"
         "longer (off): the entry $XDG_CONFIG_HOME/autostart/zepho7.desktop.\n",
         nullptr},
        {"eq", CmdEq, "zepho7ctl --device headset eq save|delete NAME",
         "The headset's own equaliser curves (the voice panel's custom list): save keeps\n"
         "the equaliser's current bands as NAME, delete removes NAME and its curve.\n",
         nullptr},
        {"update", CmdUpdate, "zepho7ctl update",
         "Asks the update service whether newer software or firmware exists for the\n"
         "program and each attached device: current and offered version and state.\n"
         "The service is ZEPHO7_UPDATE_URL (a base URL ending in /api/) or the build's.\n"
         "Exits 8 when no target got an answer from the service.\n",
         nullptr},
    };
    return commands;
}

const Command* FindCommand(std::string_view name) {
    // Exact match on the name; nullptr for an unknown command.
    for (const Command& c : Commands()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "usage: zepho7ctl [--json] [--link cable|receiver] COMMAND [ARGS]\n"
                 "       zepho7ctl COMMAND --help\n\n"
                 "Configures Zepho7 peripherals from the command line. Uses the same profiles\n"
                 "as the window ($XDG_DATA_HOME/Zepho7); ZEPHO7_SIM_DIR adds the devices of\n"
                 "zepho7-sim, whose profiles are kept apart from yours, in\n"
                 "$XDG_RUNTIME_DIR/zepho7-sim-data/Zepho7, as the window keeps them.\n"
                 "Exit status: 0 done, 1 usage, 2 no device, 3 not reachable\n"
                 "through the receiver, 4 device error, 5 macros too large, 6 file error,\n"
                 "7 desktop settings not applied, 8 update service unreachable,\n"
                 "9 the headset's audio library missing or broken, 10 no sound device\n"
                 "of the headset.\n\n"
                 "Commands:\n");
    // The command list is each row's usage line, in table order.
    for (const Command& c : Commands())
        std::fprintf(out, "  %s\n", c.usage.c_str());
    std::fprintf(out,
                 "\nOptions:\n  --json     JSON output\n"
                 "  --link L   use the device by cable or through its receiver\n"
                 "  --device D mouse, keyboard, mousepad or headset (default: the only kind\n"
                 "             attached, else the mouse)\n"
                 "  --version  print the version and exit\n"
                 "  -h, --help this text; COMMAND --help: the command's\n");
}

bool HelpFor(const std::string& command) {
    // Prints a known command's usage and text; false lets the caller report an unknown one.
    const Command* c = FindCommand(command);
    if (c == nullptr)
        return false;
    std::printf("usage: %s\n\n%s", c->usage.c_str(), c->text.c_str());
    return true;
}

// Whether a command may write a profile file or the device; those need the default data.
bool WritesProfileOrDevice(const Options& o) {
    // For profile and macros the action word decides: an unknown profile action counts as writing,
    // and of the macros words only write does. get is on the list because, as its help says,
    // reading the mouse stores the settings block in the current profile.
    const std::string& command = o.args[0];
    const std::string what = o.args.size() > 1 ? o.args[1] : "";
    if (command == "profile") {
        // An unknown action is refused after this check.
        const ProfileAction* action = FindProfileAction(what.empty() ? "list" : what);
        return action == nullptr || action->writes;
    }
    if (command == "macros")
        return what == "write";
    return command == "set" || command == "get" || command == "apply" || command == "recoil" ||
           command == "colours" || command == "eq";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    // Global options may stand anywhere, and every other word goes to args in order. --version
    // answers at once, even after other words.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            std::printf("zepho7ctl %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
            return kOk;
        } else if (a == "--link") {
            // --link and --device must be followed by one of their values; anything else is a
            // usage error.
            if (i + 1 >= argc ||
                (std::string(argv[i + 1]) != "cable" && std::string(argv[i + 1]) != "receiver")) {
                Fail(kUsage, "--link takes cable or receiver");
            }
            o.link = argv[++i];
        } else if (a == "--device") {
            if (i + 1 >= argc ||
                (std::string(argv[i + 1]) != "mouse" && std::string(argv[i + 1]) != "keyboard" &&
                 std::string(argv[i + 1]) != "mousepad" && std::string(argv[i + 1]) != "headset")) {
                Fail(kUsage, "--device takes mouse, keyboard, mousepad or headset");
            }
            o.device = argv[++i];
        } else {
            o.args.push_back(a);
        }
    }
    // No command, or 'help'. 'help COMMAND' shows that command's help. Otherwise the general help
    // goes to standard output with status 0 when asked for, and to standard error with status 1
    // when the line held no command.
    if (o.args.empty() || o.args[0] == "help") {
        if (o.args.size() > 1 && HelpFor(o.args[1]))
            return kOk;
        PrintHelp(help || !o.args.empty() ? stdout : stderr);
        return help || !o.args.empty() ? kOk : kUsage;
    }
    const std::string command = o.args[0];
    // 'COMMAND --help' shows that command's help; an unknown command is a usage error.
    if (help) {
        if (HelpFor(command))
            return kOk;
        Fail(kUsage, "unknown command '" + command + "' (see 'zepho7ctl --help')");
    }
    const Command* it = FindCommand(command);
    if (it == nullptr)
        Fail(kUsage, "unknown command '" + command + "' (see 'zepho7ctl --help')");
    // The default data is checked before the device kind, so an accessory command refused just
    // below still needs the data when it counts as writing.
    if (WritesProfileOrDevice(o))
        RequireDefaultData();
    const bool headset_eq = command == "eq" && o.device == "headset";
    // A pad or headset accepts get, set and list, and the headset also eq; anything else is
    // refused before any device is opened.
    if (ForAccessory(o) && command != "get" && command != "set" && command != "list" &&
        !headset_eq) {
        Fail(kUsage, command + " is not for the " + o.device + " (get and set are)");
    }
    // Dispatch order: the headset's eq, then the accessory's get and set (list stays shared), then
    // the keyboard handler when the command has one and ForKeyboard picks the keyboard, else the
    // default handler. ForKeyboard scans only for commands that have a keyboard handler.
    const int code = headset_eq ? CmdEq(o)
                     : ForAccessory(o) && command != "list"
                         ? (command == "get" ? AccessoryGet(o) : AccessorySet(o))
                     : it->keyboard != nullptr && ForKeyboard(o) ? it->keyboard(o)
                                                                 : it->run(o);
    // Prints repairs storage made during a command that succeeded.
    TellDataNotices();
    return code;
}
