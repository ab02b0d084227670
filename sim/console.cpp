/*
 * Runs text commands against a Simulator. Execute splits a line on whitespace, finds the
 * lowercased first word in the kCommands table and calls that handler with a Context holding the
 * simulator, the two output sinks and the console's list of watch ids. Each handler checks its
 * words and calls the simulator. It returns a ConsoleAnswer whose text ends in a newline, starts
 * with "error: " on failure, and can carry a quit flag or a new watch id. Help() builds its text
 * from the same table. Every watch a command starts is recorded in watches_ and ended by
 * "unwatch", EndWatch or the destructor.
 */
#include "sim/console.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zepho7::sim {

namespace {

// Also sets the order of the lines that "stats" prints.
constexpr Model kModels[] = {Model::Mouse, Model::Keyboard, Model::MousePad, Model::Headset};
// Matched through RegionName; kRegionList and the dump help text list the same names by hand.
constexpr RegionId kRegions[] = {
    RegionId::Info,  RegionId::Keys,   RegionId::Light, RegionId::LightFrame, RegionId::Stream,
    RegionId::Macro, RegionId::Recoil, RegionId::Power, RegionId::Attrs,      RegionId::Chip};

struct FaultName {
    const char* name;
    FaultKind kind;
};
// The KIND words of "fault", compared after lowercasing.
constexpr FaultName kFaultNames[] = {
    {"silence", FaultKind::Silence},
    {"echo", FaultKind::WrongEcho},
    {"rejected", FaultKind::StatusRejected},
    {"failed", FaultKind::StatusFailed},
    {"unreachable", FaultKind::ReceiverUnreachable},
    {"delay", FaultKind::Delay},
    {"unplug", FaultKind::UnplugMidTransfer},
    {"badsum", FaultKind::BadReplyChecksum},
};

// Runs of whitespace separate words, and leading or trailing blanks are dropped: "  plug  mouse "
// gives {"plug", "mouse"}, and a blank line gives no words. The unsigned char cast keeps isspace
// defined for bytes above 127.
std::vector<std::string> Split(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) != 0) {
            ++i;
        }
        size_t j = i;
        while (j < line.size() && std::isspace(static_cast<unsigned char>(line[j])) == 0) {
            ++j;
        }
        if (j > i) {
            std::string w(line.substr(i, j - i));
            words.push_back(std::move(w));
        }
        i = j;
    }
    return words;
}

// Lowercases byte by byte through unsigned char, for the same reason as Split.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The input is lowercased before comparing, so only a model whose ModelName is all lowercase can
// ever match.
std::optional<Model> ParseModel(const std::string& word) {
    for (Model m : kModels) {
        if (Lower(word) == ModelName(m)) {
            return m;
        }
    }
    return std::nullopt;
}

std::optional<Link> ParseLink(const std::string& word) {
    const std::string w = Lower(word);
    if (w == "cable") {
        return Link::Cable;
    }
    if (w == "receiver") {
        return Link::Receiver;
    }
    return std::nullopt;
}

// Decimal, or hexadecimal with 0x; `hex` makes hexadecimal the default.
std::optional<long> ParseNumber(std::string_view text, bool hex = false) {
    int base = hex ? 16 : 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

struct Target {
    Model model;
    Link link;
};

// "mouse" means the mouse over the cable, and "keyboard:receiver" the keyboard over its receiver.
// A receiver for any other model is an error. On failure, error holds the message for the caller.
std::optional<Target> ParseTarget(const std::string& word, std::string& error) {
    const size_t colon = word.find(':');
    const auto model = ParseModel(word.substr(0, colon));
    if (!model) {
        error =
            "unknown device '" + word.substr(0, colon) + "' (mouse, keyboard, mousepad, headset)";
        return std::nullopt;
    }
    Link link = Link::Cable;
    if (colon != std::string::npos) {
        const auto l = ParseLink(word.substr(colon + 1));
        if (!l) {
            error = "unknown link '" + word.substr(colon + 1) + "' (cable, receiver)";
            return std::nullopt;
        }
        link = *l;
    }
    if (link == Link::Receiver && *model != Model::Mouse && *model != Model::Keyboard) {
        error = "only the mouse and the keyboard have a receiver";
        return std::nullopt;
    }
    return Target{*model, link};
}

std::string TargetName(const Target& t) {
    return std::string(ModelName(t.model)) + ":" + LinkName(t.link);
}

// Ok adds the closing newline, and Error also adds the "error: " prefix.
ConsoleAnswer Ok(std::string text) {
    return {std::move(text) + "\n"};
}
ConsoleAnswer Error(const std::string& text) {
    return {"error: " + text + "\n"};
}

// Sixteen bytes to a row, each row headed by its offset from base in at least four hex digits.
// With base 0x20 and 20 bytes, rows "0020:" (16 bytes) and "0030:" (4 bytes) result. No bytes
// gives "(empty)".
std::string HexDump(const std::vector<uint8_t>& bytes, size_t base) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < bytes.size(); i += 16) {
        std::snprintf(buf, sizeof buf, "%04zx:", base + i);
        out += buf;
        for (size_t j = i; j < std::min(i + 16, bytes.size()); ++j) {
            std::snprintf(buf, sizeof buf, " %02x", bytes[j]);
            out += buf;
        }
        out += '\n';
    }
    if (out.empty()) {
        out = "(empty)\n";
    }
    return out;
}

std::optional<RegionId> ParseRegion(const std::string& word) {
    const auto region = std::find_if(std::begin(kRegions), std::end(kRegions),
                                     [&](RegionId r) { return Lower(word) == RegionName(r); });
    if (region == std::end(kRegions)) {
        return std::nullopt;
    }
    return *region;
}

constexpr const char* kRegionList =
    "info, keys, light, frame, stream, macro, recoil, power, attrs, chip";

// A model, or an answer saying what was wrong.
std::optional<Model> ModelOr(const std::string& word, ConsoleAnswer& error) {
    const auto m = ParseModel(word);
    if (!m) {
        error = Error("unknown device '" + word + "' (mouse, keyboard, mousepad, headset)");
    }
    return m;
}

// What a command works with.
struct Context {
    Simulator& sim;
    const std::function<void(std::string_view)>& traffic_sink;
    const LineSink& watch_sink;
    std::vector<uint64_t>& watches;
};
using Words = std::vector<std::string>;

// "ADDR [LEN]" of a region, as dump, watch and poke take them.
struct Range {
    size_t address = 0;
    size_t length = 0;  // 0: to the end
};
// ADDR is w[from] and LEN is w[from+1], both given in decimal or 0x-hex. ADDR must be below the
// region size, or equal 0 for an empty region. With size 64, "0x3f" is accepted and "0x40"
// refused. LEN must be positive, but is not checked against the size here. A missing ADDR means 0,
// and a missing LEN means 0, up to the end.
std::optional<Range> ParseRange(const Words& w, size_t from, size_t size, bool with_length,
                                ConsoleAnswer& error) {
    Range r;
    if (w.size() > from) {
        const auto a = ParseNumber(w[from]);
        if (!a || *a < 0 || static_cast<size_t>(*a) >= std::max<size_t>(size, 1)) {
            error = Error("address out of range (region size " + std::to_string(size) + ")");
            return std::nullopt;
        }
        r.address = static_cast<size_t>(*a);
    }
    if (with_length && w.size() > from + 1) {
        const auto l = ParseNumber(w[from + 1]);
        if (!l || *l <= 0) {
            error = Error("bad length '" + w[from + 1] + "'");
            return std::nullopt;
        }
        r.length = static_cast<size_t>(*l);
    }
    return r;
}

// ---- the commands ----

ConsoleAnswer RunHelp(Context&, const Words&);

ConsoleAnswer RunQuit(Context&, const Words&) {
    // The true marks the answer that ends the console.
    return {"bye\n", true};
}

// The information bytes "plug" takes, their limits and where they go.
struct InfoOption {
    const char* name;
    long low;
    long high;
    long unit;  // the value must be a multiple of it
    void (*store)(DeviceInfo& info, long value);
};
// macro-memory is given in bytes and stored in 128-byte units: 1024 stores 8, and the top, 0xFF *
// 128 = 32640, stores 255.
constexpr InfoOption kInfoOptions[] = {
    {"sensor", 0, 0xFFFF, 1, [](DeviceInfo& i, long v) { i.sensor = static_cast<uint16_t>(v); }},
    {"dpi-step", 0, 0xFF, 1, [](DeviceInfo& i, long v) { i.dpi_step = static_cast<uint8_t>(v); }},
    {"max-slider", 0, 0xFFFF, 1,
     [](DeviceInfo& i, long v) { i.max_slider = static_cast<uint16_t>(v); }},
    {"min-dpi", 0, 0xFFFF, 1,
     [](DeviceInfo& i, long v) { i.lowest_dpi = static_cast<uint16_t>(v); }},
    {"keys", 0, 0xFF, 1, [](DeviceInfo& i, long v) { i.key_count = static_cast<uint8_t>(v); }},
    {"macro-memory", 0, 0xFF * 128, 128,
     [](DeviceInfo& i, long v) { i.macro_units = static_cast<uint8_t>(v / 128); }},
};

ConsoleAnswer RunPlug(Context& c, const Words& w) {
    std::string error;
    // The target is parsed only when a second word exists; the usage error is still checked first.
    const auto t = w.size() >= 2 ? ParseTarget(w[1], error) : std::nullopt;
    if (w.size() < 2) {
        return Error("usage: plug DEV[:LINK] [INFO=N ...]");
    }
    if (!t) {
        return Error(error);
    }
    DeviceInfo info;
    bool with_info = false;
    // Each word after the target must be KEY=N with a known key. A repeated key overwrites the
    // earlier value, since both store into the same field.
    for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        const std::string key = Lower(w[i].substr(0, eq));
        const auto option = std::find_if(std::begin(kInfoOptions), std::end(kInfoOptions),
                                         [&](const InfoOption& o) { return key == o.name; });
        if (eq == std::string::npos || option == std::end(kInfoOptions)) {
            return Error("bad option '" + w[i] +
                         "' (sensor, dpi-step, max-slider, min-dpi, keys, macro-memory)");
        }
        const auto value = ParseNumber(w[i].substr(eq + 1));
        // For example, macro-memory=100 fails with "macro-memory must be a multiple of 128 from 0
        // to 32640".
        if (!value || *value < option->low || *value > option->high || *value % option->unit != 0) {
            return Error(
                std::string(option->name) + " must be " +
                (option->unit > 1 ? "a multiple of " + std::to_string(option->unit) + " " : "") +
                "from " + std::to_string(option->low) + " to " + std::to_string(option->high));
        }
        option->store(info, *value);
        with_info = true;
    }
    // Checked only after every option has parsed, so a bad option is reported first.
    if (c.sim.IsPlugged(t->model, t->link)) {
        return Error(TargetName(*t) + " is already plugged");
    }
    // Without any INFO option, the Plug overload without a DeviceInfo is called.
    const bool plugged =
        with_info ? c.sim.Plug(t->model, t->link, info) : c.sim.Plug(t->model, t->link);
    if (!plugged) {
        return Error("cannot create the sockets of " + TargetName(*t));
    }
    return Ok("plugged " + TargetName(*t));
}

ConsoleAnswer RunUnplug(Context& c, const Words& w) {
    if (w.size() != 2) {
        return Error("usage: unplug DEV[:LINK]");
    }
    std::string error;
    const auto t = ParseTarget(w[1], error);
    if (!t) {
        return Error(error);
    }
    if (!c.sim.Unplug(t->model, t->link)) {
        return Error(TargetName(*t) + " is not plugged");
    }
    return Ok("unplugged " + TargetName(*t));
}

ConsoleAnswer RunLink(Context& c, const Words& w) {
    if (w.size() != 2 || (Lower(w[1]) != "on" && Lower(w[1]) != "off")) {
        return Error("usage: link on|off");
    }
    const bool on = Lower(w[1]) == "on";
    c.sim.SetReceiverLinked(on);
    return Ok(on ? "receiver linked to the mouse" : "receiver lost the mouse");
}

// Four hex digits at least: 0x401 prints as "0x0401".
std::string Code(uint16_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", code);
    return buf;
}

// The actions "press" takes: name, whether it needs a number, the firmware's action.
struct ActionName {
    const char* name;
    bool takes_number;
    DeviceAction action;
};
constexpr ActionName kActions[] = {
    {"dpi-up", false, DeviceAction::DpiUp},         {"dpi-down", false, DeviceAction::DpiDown},
    {"dpi-cycle", false, DeviceAction::DpiCycle},   {"block", true, DeviceAction::Block},
    {"block-next", false, DeviceAction::BlockNext}, {"key", true, DeviceAction::Key},
};

ConsoleAnswer RunPress(Context& c, const Words& w) {
    if (w.size() < 3 || w.size() > 4) {
        return Error("usage: press DEV[:LINK] ACTION [N]");
    }
    std::string error;
    const auto t = ParseTarget(w[1], error);
    if (!t) {
        return Error(error);
    }
    // Without a link the device picks its own, as it does when a button is pressed.
    const std::optional<Link> link =
        w[1].find(':') != std::string::npos ? std::optional<Link>(t->link) : std::nullopt;
    const auto action = std::find_if(std::begin(kActions), std::end(kActions),
                                     [&](const ActionName& a) { return Lower(w[2]) == a.name; });
    if (action == std::end(kActions)) {
        return Error("unknown action '" + w[2] +
                     "' (dpi-up, dpi-down, dpi-cycle, block N, block-next, key N)");
    }
    // The number is required exactly for block and key: "block" alone or "dpi-up 3" is refused.
    if (action->takes_number != (w.size() == 4)) {
        return Error(std::string(action->name) +
                     (action->takes_number ? " needs a number" : " takes no number"));
    }
    long value = 0;
    if (action->takes_number) {
        const auto n = ParseNumber(w[3]);
        if (!n || *n < 0 || *n > 255) {
            return Error("bad number '" + w[3] + "'");
        }
        value = *n;
    }
    const PressResult r = c.sim.Press(t->model, action->action, static_cast<int>(value), link);
    std::string what = std::string(ModelName(t->model)) + " " + action->name +
                       (action->takes_number ? " " + std::to_string(value) : "");
    // Three outcomes after a press: the device had no such action, nothing changed, or a
    // notification code was made, then either sent on a link or not sent.
    if (!r.done) {
        return Error(t->model == Model::Mouse ? "the mouse has no " + what.substr(6)
                                              : "only the mouse has device actions");
    }
    if (!r.notification) {
        return Ok(what + ": nothing changed");
    }
    if (!r.sent_on) {
        return Ok(what + ": " + Code(*r.notification) + " not sent (no link carries it)");
    }
    return Ok(what + ": sent " + Code(*r.notification) + " by " + LinkName(*r.sent_on));
}

ConsoleAnswer RunNotify(Context& c, const Words& w) {
    if (w.size() != 3) {
        return Error("usage: notify DEV[:LINK] CODE");
    }
    std::string error;
    const auto t = ParseTarget(w[1], error);
    if (!t) {
        return Error(error);
    }
    // Hexadecimal by default: "401" means 0x401, and "0x401" is also accepted.
    const auto code = ParseNumber(w[2], true);
    if (!code || *code < 0 || *code > 0xFFFF) {
        return Error("bad notification code '" + w[2] + "' (hex, up to 0xFFFF)");
    }
    if (!c.sim.SendNotification(t->model, t->link, static_cast<uint16_t>(*code))) {
        return Error(TargetName(*t) + " is not plugged or has no notification collection");
    }
    return Ok("sent " + Code(static_cast<uint16_t>(*code)) + " to " + TargetName(*t));
}

ConsoleAnswer RunBattery(Context& c, const Words& w) {
    if (w.size() < 3 || w.size() > 4) {
        return Error("usage: battery DEV PERCENT [CHARGING]");
    }
    ConsoleAnswer error;
    const auto m = ModelOr(w[1], error);
    if (!m) {
        return error;
    }
    const auto percent = ParseNumber(w[2]);
    if (!percent || *percent < 0 || *percent > 100) {
        return Error("battery level must be 0..100");
    }
    // With no fourth word the charging state is 0.
    long charging = 0;
    if (w.size() == 4) {
        const auto ch = ParseNumber(w[3]);
        if (!ch || *ch < 0 || *ch > 2) {
            return Error("charging state must be 0, 1 or 2");
        }
        charging = *ch;
    }
    c.sim.Device(*m).SetPowerStatus(static_cast<uint8_t>(*percent), static_cast<uint8_t>(charging));
    c.sim.CheckWatches(*m);
    return Ok(std::string(ModelName(*m)) + " battery " + std::to_string(*percent) +
              "%, charging state " + std::to_string(charging));
}

ConsoleAnswer RunFault(Context& c, const Words& w) {
    if (w.size() < 3) {
        return Error("usage: fault DEV KIND [skip=N] [count=N] [delay=MS] [link=LINK]");
    }
    ConsoleAnswer error;
    const auto m = ModelOr(w[1], error);
    if (!m) {
        return error;
    }
    const auto kind = std::find_if(std::begin(kFaultNames), std::end(kFaultNames),
                                   [&](const FaultName& f) { return Lower(w[2]) == f.name; });
    if (kind == std::end(kFaultNames)) {
        return Error("unknown fault '" + w[2] +
                     "' (silence, echo, rejected, failed, unreachable, delay, unplug, badsum)");
    }
    // Options left out keep the values of this initializer.
    Fault fault{kind->kind, 0, 1, 0, std::nullopt};
    for (size_t i = 3; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        const std::string key = Lower(w[i].substr(0, eq));
        // A word without '=' gets an empty value, which fails as a number, or as a link for
        // "link".
        const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        if (key == "link") {
            const auto l = ParseLink(value);
            if (!l) {
                return Error("link must be cable or receiver");
            }
            fault.link = *l;
            continue;
        }
        const auto number = ParseNumber(value);
        // Values from -1 to 1000000 parse; each key then applies its own limit. skip needs >= 0,
        // count must not be 0 (-1 is allowed), and delay needs >= 0, so "count=0" and "skip=-1"
        // are refused.
        if (!number || *number < -1 || *number > 1000000) {
            return Error("bad option '" + w[i] + "'");
        }
        const int n = static_cast<int>(*number);
        if (key == "skip" && n >= 0) {
            fault.skip = n;
        } else if (key == "count" && n != 0) {
            fault.count = n;
        } else if (key == "delay" && n >= 0) {
            fault.delay_ms = n;
        } else {
            return Error("bad option '" + w[i] + "' (skip=N, count=N or -1, delay=MS, link=)");
        }
    }
    if (fault.kind == FaultKind::Delay && fault.delay_ms == 0) {
        return Error("a delay fault needs delay=MS");
    }
    c.sim.InjectFault(*m, fault);
    return Ok(std::string("fault ") + kind->name + " set on " + ModelName(*m));
}

ConsoleAnswer RunClear(Context& c, const Words& w) {
    if (w.size() != 2) {
        return Error("usage: clear DEV");
    }
    ConsoleAnswer error;
    const auto m = ModelOr(w[1], error);
    if (!m) {
        return error;
    }
    c.sim.ClearFaults(*m);
    return Ok(std::string("faults of ") + ModelName(*m) + " cleared");
}

// DEV REGION, then a range from word 3 on.
struct Area {
    Model model;
    RegionId region;
    Range range;
};
// Callers have already checked that w has at least three words. The range is checked against this
// model's size of the chosen region.
std::optional<Area> ParseArea(Context& c, const Words& w, bool with_length, ConsoleAnswer& error) {
    const auto m = ModelOr(w[1], error);
    if (!m) {
        return std::nullopt;
    }
    const auto region = ParseRegion(w[2]);
    if (!region) {
        error = Error("unknown region '" + w[2] + "' (" + kRegionList + ")");
        return std::nullopt;
    }
    const auto range = ParseRange(w, 3, c.sim.Device(*m).RegionSize(*region), with_length, error);
    if (!range) {
        return std::nullopt;
    }
    return Area{*m, *region, *range};
}

ConsoleAnswer RunDump(Context& c, const Words& w) {
    if (w.size() < 3 || w.size() > 5) {
        return Error("usage: dump DEV REGION [ADDR [LEN]]");
    }
    ConsoleAnswer error;
    const auto a = ParseArea(c, w, true, error);
    if (!a) {
        return error;
    }
    const auto bytes =
        c.sim.Device(a->model).ReadRegion(a->region, a->range.address, a->range.length);
    return {HexDump(bytes, a->range.address)};
}

// The headset's last output reports (12 make one LED frame), oldest first, one a line.
ConsoleAnswer RunReports(Context& c, const Words& w) {
    if (w.size() > 2)
        return Error("usage: reports [N]");
    // Defaults to 12. From 30 stored reports, N = 12 prints reports 18 to 29.
    const auto n = w.size() == 2 ? ParseNumber(w[1]) : std::optional<long>(12);
    if (!n || *n < 1 || *n > static_cast<long>(Simulator::kHeadsetReportLogSize))
        return Error("N is 1..1024");
    const auto reports = c.sim.HeadsetReports();
    const size_t from = reports.size() > static_cast<size_t>(*n) ? reports.size() - *n : 0;
    std::string text;
    // Room for " xx" and the terminating zero.
    char hex[4];
    for (size_t i = from; i < reports.size(); ++i) {
        for (size_t b = 0; b < reports[i].size(); ++b) {
            std::snprintf(hex, sizeof hex, b == 0 ? "%02x" : " %02x", reports[i][b]);
            text += hex;
        }
        text += '\n';
    }
    return {text.empty() ? "no reports\n" : text};
}

ConsoleAnswer RunPoke(Context& c, const Words& w) {
    if (w.size() < 5) {
        return Error("usage: poke DEV REGION ADDR BYTE...");
    }
    ConsoleAnswer error;
    // Only the first four words go to ParseArea, so BYTE words are not read as a length.
    const auto a = ParseArea(c, Words(w.begin(), w.begin() + 4), false, error);
    if (!a) {
        return error;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 4; i < w.size(); ++i) {
        // Bytes are hexadecimal by default: "ff" is 255, and "0x10" is 16.
        const auto b = ParseNumber(w[i], true);
        if (!b || *b < 0 || *b > 0xFF) {
            return Error("bad byte '" + w[i] + "' (hexadecimal, 00..ff)");
        }
        bytes.push_back(static_cast<uint8_t>(*b));
    }
    if (!c.sim.Poke(a->model, a->region, a->range.address, bytes)) {
        return Error("the bytes do not fit the region (size " +
                     std::to_string(c.sim.Device(a->model).RegionSize(a->region)) + ")");
    }
    char at[16];
    std::snprintf(at, sizeof at, "%04zx", a->range.address);
    return Ok("poked " + std::to_string(bytes.size()) + " bytes into " + ModelName(a->model) + " " +
              RegionName(a->region) + " at " + at);
}

ConsoleAnswer RunWatch(Context& c, const Words& w) {
    if (w.size() < 3 || w.size() > 5) {
        return Error("usage: watch DEV REGION [ADDR [LEN]]");
    }
    ConsoleAnswer error;
    const auto a = ParseArea(c, w, true, error);
    if (!a) {
        return error;
    }
    const size_t size = c.sim.Device(a->model).RegionSize(a->region);
    // The end is checked here because ParseRange does not check it. With size 64, address 0x30 and
    // length 0x20, 32 exceeds the 16 remaining bytes. ParseRange keeps the address no larger than
    // the size, so the subtraction stays non-negative.
    if (a->range.length > size - a->range.address) {
        return Error("the range goes beyond the region (size " + std::to_string(size) + ")");
    }
    // Uses the sink given to Execute, otherwise the traffic sink, otherwise a no-op, so Watch
    // always gets a callable sink.
    LineSink sink = c.watch_sink ? c.watch_sink : LineSink(c.traffic_sink);
    if (!sink) {
        sink = [](std::string_view) {};  // a console that prints nothing
    }
    const uint64_t id =
        c.sim.Watch(a->model, a->region, a->range.address, a->range.length, std::move(sink));
    // An id of 0 means the simulator started no watch.
    if (id == 0) {
        return Error("cannot watch that range");
    }
    c.watches.push_back(id);
    // With size 64, address 0x30 and no LEN, length is 16 and the range prints as "0030..003f".
    const size_t length = a->range.length == 0 ? size - a->range.address : a->range.length;
    const auto now = c.sim.Device(a->model).ReadRegion(a->region, a->range.address, length);
    char range[40];
    std::snprintf(range, sizeof range, "%04zx..%04zx", a->range.address,
                  a->range.address + length - 1);
    ConsoleAnswer answer = Ok("watch " + std::to_string(id) + " on " + ModelName(a->model) + " " +
                              RegionName(a->region) + " " + range + "\n" +
                              WatchLine(a->model, a->region, a->range.address, now));
    // Passes the new id back so the caller can end this watch later through EndWatch.
    answer.watch = id;
    return answer;
}

// Only ids that this console started can be ended here; "all" ends every one of them.
ConsoleAnswer RunUnwatch(Context& c, const Words& w) {
    if (w.size() != 2) {
        return Error("usage: unwatch ID|all");
    }
    if (Lower(w[1]) == "all") {
        for (const uint64_t id : c.watches) {
            c.sim.Unwatch(id);
        }
        c.watches.clear();
        return Ok("every watch ended");
    }
    const auto id = ParseNumber(w[1]);
    // A non-number or an id that is not in the list gives the same "no watch" error.
    const auto it = id ? std::find(c.watches.begin(), c.watches.end(), static_cast<uint64_t>(*id))
                       : c.watches.end();
    if (it == c.watches.end()) {
        return Error("no watch " + w[1]);
    }
    c.sim.Unwatch(*it);
    c.watches.erase(it);
    return Ok("watch " + w[1] + " ended");
}

// One line per model in kModels order. plugged lists the connected links, comma-separated, or "no"
// when there are none.
ConsoleAnswer RunStats(Context& c, const Words&) {
    std::string out;
    char buf[256];
    for (Model m : kModels) {
        const FirmwareCounters counters = c.sim.Device(m).Counters();
        std::string plugged;
        for (Link l : {Link::Cable, Link::Receiver}) {
            if (c.sim.IsPlugged(m, l)) {
                plugged += plugged.empty() ? "" : ",";
                plugged += LinkName(l);
            }
        }
        std::snprintf(buf, sizeof buf,
                      "%-8s plugged=%s requests=%llu bad_checksums=%llu rejected=%llu "
                      "sessions=%llu frames=%llu notices=%llu faults=%zu\n",
                      ModelName(m), plugged.empty() ? "no" : plugged.c_str(),
                      static_cast<unsigned long long>(c.sim.RequestCount(m)),
                      static_cast<unsigned long long>(counters.bad_checksums),
                      static_cast<unsigned long long>(counters.rejected),
                      static_cast<unsigned long long>(counters.sessions_begun),
                      static_cast<unsigned long long>(counters.stream_frames),
                      static_cast<unsigned long long>(counters.light_notices),
                      c.sim.ActiveFaults(m));
        out += buf;
    }
    out += std::string("receiver ") + (c.sim.ReceiverLinked() ? "linked" : "not linked") + "\n";
    return {out};
}

ConsoleAnswer RunTraffic(Context& c, const Words& w) {
    if (w.size() != 2 || (Lower(w[1]) != "on" && Lower(w[1]) != "off")) {
        return Error("usage: traffic on|off");
    }
    const bool on = Lower(w[1]) == "on";
    // Off passes nullptr, so the simulator gets no sink at all.
    c.sim.SetTraffic(on ? c.traffic_sink : nullptr);
    return Ok(on ? "traffic on" : "traffic off");
}

// Every command: name, usage, help (more lines after '\n'), handler. Help() is made from it.
struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    ConsoleAnswer (*run)(Context&, const Words&);
};
// Order here is the order of the help text; FindCommand searches it from the top.
constexpr Command kCommands[] = {
    {"plug", "plug DEV[:LINK] [INFO=N ...]",
     "plug a device: DEV mouse|keyboard|mousepad|\n"
     "headset, LINK cable|receiver (receiver: mouse\n"
     "only); INFO sets information bytes first:\n"
     "sensor, dpi-step, max-slider, min-dpi, keys,\n"
     "macro-memory (bytes, a multiple of 128)",
     RunPlug},
    {"unplug", "unplug DEV[:LINK]", "unplug it: connections close, sockets go", RunUnplug},
    {"link", "link on|off", "whether the mouse answers through its receiver", RunLink},
    {"press", "press DEV[:LINK] ACTION [N]",
     "a button on the device: dpi-up, dpi-down,\n"
     "dpi-cycle, block N, block-next, key N (what\n"
     "device key N does); changes the memory and\n"
     "notifies (by LINK when given)",
     RunPress},
    {"notify", "notify DEV[:LINK] CODE",
     "send a notification CODE (hex), e.g. 0x401;\nthe memory stays as it is", RunNotify},
    {"battery", "battery DEV PERCENT [CHARGING]", "power status (charging 0, 1 or 2)", RunBattery},
    {"fault", "fault DEV KIND [OPTION ...]",
     "KIND silence|echo|rejected|failed|unreachable|\n"
     "delay|unplug|badsum; OPTION skip=N, count=N\n"
     "(-1: until cleared), delay=MS, link=LINK",
     RunFault},
    {"clear", "clear DEV", "remove the device's faults", RunClear},
    {"dump", "dump DEV REGION [ADDR [LEN]]",
     "hex dump of a REGION: info|keys|light|frame|\nstream|macro|recoil|power|attrs|chip", RunDump},
    {"reports", "reports [N]",
     "the headset's last N output reports (default\n12, one LED frame), oldest first", RunReports},
    {"poke", "poke DEV REGION ADDR BYTE...", "write bytes (hex) into a region; nothing is\nsent",
     RunPoke},
    {"watch", "watch DEV REGION [ADDR [LEN]]",
     "a time-stamped line (CLOCK_MONOTONIC seconds)\n"
     "each time the range changes; through --send\n"
     "until interrupted",
     RunWatch},
    {"unwatch", "unwatch ID|all", "end a watch", RunUnwatch},
    {"stats", "stats", "requests and bad checksums per device", RunStats},
    {"traffic", "traffic on|off", "print every request and reply", RunTraffic},
    {"help", "help", "this text", RunHelp},
    {"quit", "quit", "stop the simulator (also: exit)", RunQuit},
};

// Defined after kCommands because Help() reads the table; the earlier declaration lets the table
// name it.
ConsoleAnswer RunHelp(Context&, const Words&) {
    return {Console::Help()};
}

const Command* FindCommand(const std::string& name) {
    // "exit" is an alias for "quit". The name arrives already lowercased from Execute.
    const std::string n = name == "exit" ? "quit" : name;
    for (const Command& c : kCommands) {
        if (c.name == n) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

Console::Console(Simulator& simulator, std::function<void(std::string_view)> traffic_sink)
    : sim_(simulator), traffic_sink_(std::move(traffic_sink)) {}

// Ends every watch still in watches_ with the simulator.
Console::~Console() {
    for (const uint64_t id : watches_) {
        sim_.Unwatch(id);
    }
}

// Usage starts at column 2 and help at column 31. A usage line longer than 30 characters goes on a
// line of its own: "  battery DEV PERCENT [CHARGING]" is 32 characters, so its help starts on the
// next line. Each extra help line is indented by 31 spaces, and an empty help still prints one
// line because of `first`.
std::string Console::Help() {
    constexpr size_t kColumn = 31;
    std::string out = "commands:\n";
    for (const Command& c : kCommands) {
        std::string line = "  " + std::string(c.usage);
        std::string_view help = c.help;
        bool first = true;
        while (!help.empty() || first) {
            const size_t nl = help.find('\n');
            const std::string_view part = help.substr(0, nl);
            if (line.size() + 1 > kColumn) {
                out += line + "\n";
                line.clear();
            }
            line.resize(kColumn, ' ');
            out += line + std::string(part) + "\n";
            line.clear();
            help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
            first = false;
        }
    }
    return out;
}

// A blank line gives a default answer and runs nothing. The command word is matched in any case,
// but the error repeats it as typed.
ConsoleAnswer Console::Execute(std::string_view line, LineSink watch_sink) {
    const std::vector<std::string> w = Split(line);
    if (w.empty()) {
        return {};
    }
    const Command* command = FindCommand(Lower(w[0]));
    if (command == nullptr) {
        return Error("unknown command '" + w[0] + "' (try help)");
    }
    // Built again for each call; RunWatch keeps only its own copy of the watch sink.
    Context context{sim_, traffic_sink_, watch_sink, watches_};
    return command->run(context, w);
}

// Passes the id to the simulator even when it is not in watches_, and std::erase drops every
// matching entry.
void Console::EndWatch(uint64_t id) {
    sim_.Unwatch(id);
    std::erase(watches_, id);
}

}  // namespace zepho7::sim
