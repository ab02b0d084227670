// `zepho7ctl macros record`: a macro recorded from the keyboard and mouse through the input hook
// (the keyboard held back from other programs meanwhile), stored in the macro library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/hook_events.h"
#include "storage/macro_library.h"

namespace zepho7::cli {

// The three timing rules of a recording.
struct MacroTiming {
    enum class Rule { kRecord, kConstant, kIgnore };
    Rule rule = Rule::kRecord;
    int constant_ms = 50;  // kConstant; above 65535 counts as 65535
};

// One recorded event: a key (scan code and flag) or a mouse button, with the server's time.
struct RecordedEvent {
    bool is_key = true;
    input::KeyEvent key;
    input::MouseEvent mouse;
};

// Takes the hook's events as the macro panel does: a key held down (auto-repeat) and the same
// mouse message twice in a row count once, keys outside the key table and other mouse messages
// are left out, at most 4000 events.
class MacroRecorder {
  public:
    static constexpr size_t kMaxEvents = 4000;
    void Take(const input::KeyEvent& key);
    void Take(const input::MouseEvent& mouse);
    [[nodiscard]] const std::vector<RecordedEvent>& Events() const { return events_; }
    // The rows to save: the event JSON texts and their delays under `timing`. With the
    // recording rule each delay is the time to the next event (the last 0).
    [[nodiscard]] std::vector<storage::MacroEventRow> Rows(const MacroTiming& timing) const;

  private:
    std::vector<RecordedEvent> events_;
    int last_pressed_ = -1;  // key-table row of the key last pressed and not released
    std::uint32_t last_mouse_message_ = 0;
};

}  // namespace zepho7::cli
