/*
 * Turns the input hook's key and mouse events into rows of a macro. Take filters each event as it
 * arrives into events_, keeping last_pressed_ and last_mouse_message_ so that a held key or a
 * repeated mouse message is stored once. Rows converts the stored list afterwards into JSON event
 * texts with Type, Button, Action and Delay. A key's row is found in the key table through its
 * scan code, and a mouse button through MouseButtonOf. Take and Rows both use these lookups, so
 * the messages accepted are the ones that can be encoded.
 */
#include "cli/macro_record.h"

#include <json/value.h>

#include <algorithm>

#include "keycodes/keycodes.h"
#include "storage/json_file.h"

namespace zepho7::cli {

namespace {

// The macro event types written under "Type": 9 for a modifier, 10 for any other key and 1 for a
// mouse button. kMaxDelay caps a delay to the largest 16-bit unsigned value.
constexpr int kTypeModifier = 9;
constexpr int kTypeKey = 10;
constexpr int kTypeMouseButton = 1;
constexpr std::uint32_t kMaxDelay = 65535;

// Both the plain and the system key-down count as a press; every other key message is taken as a
// release.
bool IsPress(std::uint32_t message) {
    return message == input::kKeyDown || message == input::kSystemKeyDown;
}

// Type and button of a mouse message; false for messages a macro does not hold.
bool MouseButtonOf(const input::MouseEvent& e, int& button, bool& press) {
    // Left, right and middle give the button values 1, 2 and 4, and extra buttons 1 and 2 give 8
    // and 16. Any other extra button, and every message not listed, is refused.
    switch (e.mouse_message) {
        case input::kLeftButtonDown:
            button = 1;
            press = true;
            return true;
        case input::kLeftButtonUp:
            button = 1;
            press = false;
            return true;
        case input::kRightButtonDown:
            button = 2;
            press = true;
            return true;
        case input::kRightButtonUp:
            button = 2;
            press = false;
            return true;
        case input::kMiddleButtonDown:
            button = 4;
            press = true;
            return true;
        case input::kMiddleButtonUp:
            button = 4;
            press = false;
            return true;
        case input::kExtraButtonDown:
        case input::kExtraButtonUp:
            if (e.extra_button != 1 && e.extra_button != 2)
                return false;
            button = e.extra_button == 1 ? 8 : 16;
            press = e.mouse_message == input::kExtraButtonDown;
            return true;
        default:
            return false;
    }
}

}  // namespace

void MacroRecorder::Take(const input::KeyEvent& key) {
    // A key without a key-table row is dropped, and so is any key once kMaxEvents events are held.
    // A second press of the row last pressed is auto-repeat. Releasing that row clears
    // last_pressed_, but releasing another key leaves it: after press A, press B, release A, a
    // further press of B is still dropped.
    const int row = keycodes::FindKeyByScanCode(static_cast<uint8_t>(key.scan_code), key.extended);
    if (row < 0 || events_.size() >= kMaxEvents)
        return;
    if (IsPress(key.key_message)) {
        if (row == last_pressed_)
            return;  // auto-repeat
        last_pressed_ = row;
    } else if (row == last_pressed_) {
        last_pressed_ = -1;
    }
    events_.push_back({true, key, {}});
}

void MacroRecorder::Take(const input::MouseEvent& mouse) {
    int button = 0;
    bool press = false;
    // Only messages MouseButtonOf knows are kept, and a message equal to the last kept one is
    // dropped. Down, down, up therefore keeps down and up.
    if (!MouseButtonOf(mouse, button, press) || events_.size() >= kMaxEvents ||
        mouse.mouse_message == last_mouse_message_)
        return;
    last_mouse_message_ = mouse.mouse_message;
    events_.push_back({false, {}, mouse});
}

std::vector<storage::MacroEventRow> MacroRecorder::Rows(const MacroTiming& timing) const {
    // One row per kept event. A key's table row is looked up again by scan code; Take stored only
    // keys whose lookup succeeded, so the index is never negative.
    std::vector<storage::MacroEventRow> rows;
    rows.reserve(events_.size());
    for (size_t i = 0; i < events_.size(); ++i) {
        const RecordedEvent& e = events_[i];
        Json::Value event;
        bool press = false;
        std::uint32_t time = 0;
        if (e.is_key) {
            const auto& row = keycodes::KeyTable()[static_cast<size_t>(keycodes::FindKeyByScanCode(
                static_cast<uint8_t>(e.key.scan_code), e.key.extended))];
            // Modifiers carry their bit, every other key its usage.
            const bool modifier = row.code.code1 != 0;
            event["Type"] = modifier ? kTypeModifier : kTypeKey;
            event["Button"] = modifier ? row.code.code1 : row.code.code2;
            press = IsPress(e.key.key_message);
            time = e.key.time_ms;
        } else {
            int button = 0;
            MouseButtonOf(e.mouse, button, press);
            event["Type"] = kTypeMouseButton;
            event["Button"] = button;
            time = e.mouse.time_ms;
        }
        event["Action"] = press ? "down" : "up";
        std::uint32_t delay = 0;
        if (timing.rule == MacroTiming::Rule::kConstant) {
            // The constant is clamped to 0..65535: -5 becomes 0 and 70000 becomes 65535.
            delay = static_cast<std::uint32_t>(std::clamp(timing.constant_ms, 0, 65535));
        } else if (timing.rule == MacroTiming::Rule::kRecord && i + 1 < events_.size()) {
            // The gap runs to the next event's time and is capped at kMaxDelay. With this event at
            // 4294967290 and the next at 5, the difference is 11. The last event, and every event
            // under kIgnore, keeps 0.
            const RecordedEvent& next = events_[i + 1];
            // Unsigned difference: the server's clock may wrap.
            delay =
                std::min((next.is_key ? next.key.time_ms : next.mouse.time_ms) - time, kMaxDelay);
        }
        // The delay is stored as text inside the event, and the same text goes with the row.
        event["Delay"] = std::to_string(delay);
        rows.push_back({storage::ToStyledText(event), std::to_string(delay)});
    }
    return rows;
}

}  // namespace zepho7::cli
