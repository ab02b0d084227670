/*
 * Holds a macro as a list of JSON event rows and edits it: recording, inserting, moving and
 * deleting rows. Each event object has an "Action" of "down" or "up", a numeric "Type" and
 * "Button", and a "Delay" kept as a decimal string. MacroEventList keeps each row's delay in a
 * separate int that Events() writes back into the objects. Every change that alters rows or the
 * selection is reported to the observer, when one is set, after the change is made. Recording
 * turns key and mouse input into event rows, drops repeats, and times each row with the active
 * TimingRule.
 */
#include "storage/macro_events.h"

#include <algorithm>

#include "keycodes/keycodes.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace {

// Limits every delay to 0..kMaxMacroDelay, so negative or oversized input never reaches a
// document.
int HeldDelay(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxMacroDelay));
}

struct MouseName {
    int button;
    const char* entry;
};
constexpr MouseName kMouseNames[] = {
    {mouse_button::kLeft, "mouse_key_left"},       {mouse_button::kRight, "mouse_key_right"},
    {mouse_button::kMiddle, "mouse_key_middle"},   {mouse_button::kBack, "mouse_key_back"},
    {mouse_button::kForward, "mouse_key_forward"},
};

}  // namespace

// Reads the action, type and button of an event; a non-object gives the defaults. Any action other
// than exactly "down" counts as up, and a missing or non-numeric Type or Button reads as 0.
EventFields FieldsOf(const Json::Value& event) {
    EventFields f;
    if (!event.isObject())
        return f;
    const Json::Value& action = event["Action"];
    f.down = action.isString() && action.asString() == "down";
    f.type = static_cast<int>(IntMember(event, "Type"));
    f.button = static_cast<int>(IntMember(event, "Button"));
    return f;
}

// Delay is stored as a clamped decimal string, matching what DelayOfEvent and Events() read and
// write.
Json::Value MakeEvent(bool down, int type, int button, int delay) {
    Json::Value event(Json::objectValue);
    event["Action"] = down ? "down" : "up";
    event["Type"] = type;
    event["Button"] = button;
    event["Delay"] = std::to_string(HeldDelay(delay));
    return event;
}

// Returns the key table entry that names an event, or "" when nothing matches. For keys and
// modifiers, the code splits the table at row 8: plain keys must come from row 8 on and modifiers
// from rows 0 to 7. For movement, the down action names left or up.
std::string EventNameEntry(const EventFields& f) {
    switch (f.type) {
        case event_type::kKey: {
            const int row = keycodes::FindKeyByModifierUsage(0, static_cast<uint8_t>(f.button));
            return row >= 8 ? keycodes::KeyTable()[static_cast<size_t>(row)].entry : "";
        }
        case event_type::kModifier: {
            const int row = keycodes::FindKeyByModifierUsage(static_cast<uint8_t>(f.button), 0);
            return row >= 0 && row < 8 ? keycodes::KeyTable()[static_cast<size_t>(row)].entry : "";
        }
        case event_type::kMouseButton:
            for (const MouseName& m : kMouseNames) {
                if (m.button == f.button)
                    return m.entry;
            }
            return "";
        case event_type::kMoveHorizontal:
            return f.down ? "mouse_move_to_left_text" : "mouse_move_to_right_text";
        case event_type::kMoveVertical:
            return f.down ? "mouse_move_to_up_text" : "mouse_move_to_down_text";
        default:
            return "";
    }
}

// A string Delay is parsed with ParseDecimal, so " 250ms" gives 250. An integral Delay is used as
// it is, and any other type gives 0; every result is then clamped.
int DelayOfEvent(const Json::Value& event) {
    if (!event.isObject())
        return 0;
    const Json::Value& v = event["Delay"];
    long long delay = 0;
    if (v.isString())
        delay = ParseDecimal(v.asString());
    else if (v.isIntegral())
        delay = v.asLargestInt();
    return HeldDelay(delay);
}

// Each pair of messages maps to one button, and the first message of the pair is the press. The
// last pair covers both extra buttons, so extra_button picks back (1) or forward (2), and any
// other value yields no button.
std::optional<MouseButtonEvent> MouseButtonOf(uint32_t message, int extra_button) {
    switch (message) {
        case 0x201:
        case 0x202:
            return MouseButtonEvent{mouse_button::kLeft, message == 0x201};
        case 0x204:
        case 0x205:
            return MouseButtonEvent{mouse_button::kRight, message == 0x204};
        case 0x207:
        case 0x208:
            return MouseButtonEvent{mouse_button::kMiddle, message == 0x207};
        case 0x20B:
        case 0x20C:
            if (extra_button == 1)
                return MouseButtonEvent{mouse_button::kBack, message == 0x20B};
            if (extra_button == 2)
                return MouseButtonEvent{mouse_button::kForward, message == 0x20B};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// An out-of-range row clears the selection; the observer hears only real changes.
void MacroEventList::Select(int row) {
    const int wanted = row >= 0 && row < Count() ? row : -1;
    if (wanted == selected_)
        return;
    selected_ = wanted;
    if (observer_ != nullptr)
        observer_->SelectionChanged(selected_);
}

// Non-object entries are kept as rows with delay 0 so row numbers match the array, but Events()
// drops them. A non-array loads as an empty list.
void MacroEventList::Load(const Json::Value& events) {
    rows_.clear();
    if (events.isArray()) {
        rows_.reserve(events.size());
        for (const Json::Value& e : events)
            rows_.push_back({e, DelayOfEvent(e)});
    }
    selected_ = -1;
    if (observer_ != nullptr)
        observer_->RowsReset();
}

void MacroEventList::Clear() {
    Load(Json::Value(Json::arrayValue));
}

Json::Value MacroEventList::Events() const {
    Json::Value events(Json::arrayValue);
    for (const MacroRow& r : rows_) {
        if (!r.event.isObject())
            continue;
        Json::Value e = r.event;
        e["Delay"] = std::to_string(r.delay);
        events.append(std::move(e));
    }
    return events;
}

// Returns false for a row outside the list; otherwise the clamped delay updates both the row and
// its object.
bool MacroEventList::SetDelay(int row, long long delay) {
    if (row < 0 || row >= Count())
        return false;
    SetRowDelay(row, HeldDelay(delay));
    return true;
}

void MacroEventList::SetRowDelay(int row, int delay) {
    MacroRow& r = rows_[static_cast<size_t>(row)];
    r.delay = delay;
    if (r.event.isObject())
        r.event["Delay"] = std::to_string(delay);
    if (observer_ != nullptr)
        observer_->RowChanged(row);
}

void MacroEventList::StartRecording(TimingRule rule, uint32_t now_ms) {
    rule_ = rule;
    last_event_ms_ = now_ms;
}

int MacroEventList::SetFixedDelay(long long typed) {
    fixed_delay_ = HeldDelay(typed);
    return fixed_delay_;
}

// With kRecordTime the result is the time since the last recorded event, and that time becomes the
// new reference. Example: last 0xFFFFFF00, now 0x100 gives 512 despite the wrap.
int MacroEventList::NextDelay(uint32_t now_ms) {
    switch (rule_) {
        case TimingRule::kConstantTime:
            return fixed_delay_;
        case TimingRule::kIgnoreTime:
            return 0;
        case TimingRule::kRecordTime:
        default: {
            // Unsigned difference: the server clock may wrap.
            const uint32_t elapsed = now_ms - last_event_ms_;
            last_event_ms_ = now_ms;
            return static_cast<int>(std::min<uint32_t>(elapsed, kMaxMacroDelay));
        }
    }
}

// The caller must pass 0 <= at <= Count(). A selection at or past `at` shifts down so it keeps
// pointing to the same row.
void MacroEventList::InsertRow(int at, MacroRow row) {
    rows_.insert(rows_.begin() + at, std::move(row));
    if (selected_ >= at)
        ++selected_;
    if (observer_ != nullptr)
        observer_->RowInserted(at);
}

bool MacroEventList::AddRecorded(RecordPlace place, bool down, int type, int button,
                                 uint32_t now_ms) {
    // Replace changes only the Type and Button of the selected row, keeping its action and delay;
    // a non-object row is rebuilt first.
    if (place == RecordPlace::kReplace) {
        if (selected_ < 0)
            return false;
        MacroRow& r = rows_[static_cast<size_t>(selected_)];
        if (!r.event.isObject())
            r.event = MakeEvent(down, type, button, r.delay);
        r.event["Type"] = type;
        r.event["Button"] = button;
        if (observer_ != nullptr)
            observer_->RowChanged(selected_);
        return true;
    }
    // Every place except kAppend needs a selected row, and no place may go past kMaxMacroRows.
    if (place != RecordPlace::kAppend && selected_ < 0)
        return false;
    if (Count() >= kMaxMacroRows)
        return false;
    // NextDelay runs here, before the insert, so the timing reference moves even when the new row
    // gets no elapsed time.
    const int d = NextDelay(now_ms);
    const int base = rule_ == TimingRule::kConstantTime ? fixed_delay_ : 0;
    int at = Count();
    if (place == RecordPlace::kBefore)
        at = selected_;
    else if (place == RecordPlace::kAfter)
        at = selected_ + 1;
    const bool only_row = rows_.empty();
    InsertRow(at, {MakeEvent(down, type, button, base), base});
    // A row that becomes the first row starts the macro, so its own delay is 0.
    if (only_row || at == 0) {
        SetRowDelay(at, 0);
    }
    // The elapsed time goes on the row just before the new one. Example: 3 rows, row 1 selected,
    // kAfter: the new row lands at 2 and row 1 gets d. An append made while previous_event_ is
    // false leaves the earlier row's delay as it was.
    if (!only_row && at > 0 && (previous_event_ || place != RecordPlace::kAppend))
        SetRowDelay(at - 1, d);
    previous_event_ = true;
    // Before: the row that was selected (now one further down) stays selected; otherwise the
    // new row is.
    if (place != RecordPlace::kBefore)
        Select(at);
    return true;
}

// key_memory_ keeps one entry per RecordPlace. A second press of the same scan code and extended
// flag with no release between is dropped as auto-repeat. Messages 0x100 and 0x104 count as
// presses and all others as releases.
bool MacroEventList::RecordKey(RecordPlace place, const KeyInput& key) {
    const bool down = key.key_message == 0x100 || key.key_message == 0x104;
    auto& memory = key_memory_[static_cast<size_t>(place)];
    const std::pair<uint16_t, bool> id{key.scan_code, key.extended};
    if (down) {
        if (memory == id)
            return false;  // auto-repeat
        memory = id;
    } else if (memory == id) {
        memory.reset();
    }
    // Scan codes above 0xFF are rejected after the memory update, so their repeat state is still
    // tracked.
    if (key.scan_code > 0xFF)
        return false;
    const int row = keycodes::FindKeyByScanCode(static_cast<uint8_t>(key.scan_code), key.extended);
    if (row < 0)
        return false;
    const keycodes::FunctionCode code = keycodes::KeyTable()[static_cast<size_t>(row)].code;
    // A keyboard entry with a non-zero code1 is recorded as a modifier with code1 as its button;
    // otherwise it is a key with code2.
    const bool modifier = code.type == keycodes::type::kKeyboard && code.code1 != 0;
    return AddRecorded(place, down, modifier ? event_type::kModifier : event_type::kKey,
                       modifier ? code.code1 : code.code2, key.time_ms);
}

bool MacroEventList::RecordMouse(RecordPlace place, const MouseInput& mouse) {
    const auto button = MouseButtonOf(mouse.mouse_message, mouse.extra_button);
    if (!button)
        return false;
    if (button->button == mouse_button::kLeft && mouse.on_stop_button)
        return false;  // the click that ends the recording
    // Only an exact repeat of the last message with the same extra button is dropped. A release
    // replaces the memory, so press, release, press all record.
    auto& memory = mouse_memory_[static_cast<size_t>(place)];
    // The extra buttons share their messages: the button's number tells them apart.
    const std::pair<uint32_t, int> id{mouse.mouse_message, mouse.extra_button};
    if (memory == id)
        return false;
    memory = id;
    return AddRecorded(place, button->down, event_type::kMouseButton, button->button,
                       mouse.time_ms);
}

// Puts the event after the selection, or at 1 when rows exist but none is selected. Example: 4
// rows with no selection gives at = max(-1,0)+1 = 1. The new row becomes the selection.
bool MacroEventList::InsertEvent(Json::Value event) {
    const int at = rows_.empty() ? 0 : std::max(selected_, 0) + 1;
    const int delay = DelayOfEvent(event);
    InsertRow(at, {std::move(event), delay});
    Select(at);
    return true;
}

bool MacroEventList::InsertButton(int button, bool down, bool click) {
    // A click is two rows, press then release. The release follows the press because the first
    // insert selects the press row.
    if (click) {
        InsertEvent(MakeEvent(true, event_type::kMouseButton, button, fixed_delay_));
        return InsertEvent(MakeEvent(false, event_type::kMouseButton, button, fixed_delay_));
    }
    return InsertEvent(MakeEvent(down, event_type::kMouseButton, button, fixed_delay_));
}

bool MacroEventList::InsertMovement(int direction, long long distance) {
    if (direction < 0 || direction > 3)
        return false;
    const int type = direction < 2 ? event_type::kMoveHorizontal : event_type::kMoveVertical;
    // Left and up are the "down" actions.
    const bool down = direction == 0 || direction == 2;
    // Only the low 8 bits of distance are kept: 300 becomes 44 and -1 becomes 255.
    return InsertEvent(MakeEvent(
        down, type, static_cast<int>(static_cast<uint64_t>(distance) & 0xFF), fixed_delay_));
}

// Callers must check that a row is selected and that `to` is in range. Clearing selected_ first
// stops InsertRow from shifting it, and Select(to) then always reports the new selection.
bool MacroEventList::MoveTo(int to) {
    const int from = selected_;
    MacroRow row = std::move(rows_[static_cast<size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    selected_ = -1;
    if (observer_ != nullptr)
        observer_->RowRemoved(from);
    InsertRow(to, std::move(row));
    Select(to);
    return true;
}

bool MacroEventList::MoveTop() {
    return selected_ > 0 && MoveTo(0);
}

bool MacroEventList::MoveUp() {
    return selected_ > 0 && MoveTo(selected_ - 1);
}

bool MacroEventList::MoveDown() {
    return selected_ >= 0 && selected_ + 1 < Count() && MoveTo(selected_ + 1);
}

bool MacroEventList::MoveBottom() {
    // Count() - 1 is worked out before the removal, so after the removal it is the end of the
    // shorter list.
    return selected_ >= 0 && selected_ + 1 < Count() && MoveTo(Count() - 1);
}

bool MacroEventList::DeleteSelected() {
    if (selected_ < 0)
        return false;
    const int row = selected_;
    rows_.erase(rows_.begin() + row);
    selected_ = -1;
    if (observer_ != nullptr) {
        observer_->RowRemoved(row);
        observer_->SelectionChanged(-1);
    }
    return true;
}

// Clear resets rows and selection through Load. The extra SelectionChanged(-1) is sent even when
// the list was already empty, and the return value tells whether anything was removed.
bool MacroEventList::DeleteAll() {
    const bool had_rows = !rows_.empty();
    Clear();
    if (observer_ != nullptr)
        observer_->SelectionChanged(-1);
    return had_rows;
}

}  // namespace zepho7::storage
