// The event list of the macro being edited, and the recorder that fills it: rows hold the event
// object (the authority for "Action", "Type" and "Button") and its delay. Recording, inserting,
// replacing, reordering and deleting follow one set of rules whether the window's macro panel or
// zepho7ctl drives them; the panel mirrors the rows through an observer.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zepho7::storage {

inline constexpr int kMaxMacroRows = 4000;
inline constexpr int kMaxMacroDelay = 65535;
inline constexpr int kDefaultFixedDelay = 50;

// How a recorded event's delay is found: the time to the next event, a fixed delay, or none.
enum class TimingRule : int { kRecordTime = 1, kConstantTime = 2, kIgnoreTime = 3 };

// Where a recorded event goes: appended, before or after the selected row, or in place of it.
enum class RecordPlace : int { kAppend = 0, kBefore = 1, kAfter = 2, kReplace = 3 };

// Event kinds ("Type").
namespace event_type {
inline constexpr int kMouseButton = 1;
inline constexpr int kMoveHorizontal = 4;
inline constexpr int kMoveVertical = 5;
inline constexpr int kModifier = 9;
inline constexpr int kKey = 10;
}  // namespace event_type

// Mouse buttons ("Button" of type 1).
namespace mouse_button {
inline constexpr int kLeft = 1;
inline constexpr int kRight = 2;
inline constexpr int kMiddle = 4;
inline constexpr int kBack = 8;
inline constexpr int kForward = 16;
}  // namespace mouse_button

struct MacroRow {
    Json::Value event;  // an object; anything else is left out when saved
    int delay = 0;      // 0..65535
};

// Plain values of the event: "down" counts as a press, anything else as a release.
struct EventFields {
    bool down = false;
    int type = 0;
    int button = 0;
};
[[nodiscard]] EventFields FieldsOf(const Json::Value& event);
[[nodiscard]] Json::Value MakeEvent(bool down, int type, int button, int delay);
// The language entry that names an event (a key-table name, a mouse button or a movement);
// empty when there is none.
[[nodiscard]] std::string EventNameEntry(const EventFields& fields);
// The delay a macro file's "Delay" shows as: decimal, 65535 and above as 65535, not a number 0.
[[nodiscard]] int DelayOfEvent(const Json::Value& event);

// A key event as the input hook reports it: key message (0x100/0x104 press), set-1 scan code.
struct KeyInput {
    uint32_t key_message = 0;
    uint16_t scan_code = 0;
    bool extended = false;
    uint32_t time_ms = 0;
};
// A mouse button event: 0x201..0x20C, the extra button's number for 0x20B/0x20C.
struct MouseInput {
    uint32_t mouse_message = 0;
    int extra_button = 0;
    uint32_t time_ms = 0;
    bool on_stop_button = false;  // the point lies on the panel's stop button
};

// The button a mouse message names: (type-1 button, press), or empty for other messages.
struct MouseButtonEvent {
    int button = 0;
    bool down = false;
};
[[nodiscard]] std::optional<MouseButtonEvent> MouseButtonOf(uint32_t mouse_message,
                                                            int extra_button);

// What changes the list's owner mirrors.
class MacroRowsObserver {
  public:
    virtual ~MacroRowsObserver() = default;
    virtual void RowInserted(int row) = 0;
    virtual void RowRemoved(int row) = 0;
    virtual void RowChanged(int row) = 0;  // its event or delay
    virtual void RowsReset() = 0;
    virtual void SelectionChanged(int row) = 0;  // -1: none
};

class MacroEventList {
  public:
    void SetObserver(MacroRowsObserver* observer) { observer_ = observer; }

    [[nodiscard]] const std::vector<MacroRow>& Rows() const noexcept { return rows_; }
    [[nodiscard]] int Count() const noexcept { return static_cast<int>(rows_.size()); }
    [[nodiscard]] int Selected() const noexcept { return selected_; }
    // -1 or a row out of range clears the selection.
    void Select(int row);

    // The rows of a macro file's "Events".
    void Load(const Json::Value& events);
    void Clear();
    // "Events" for the file: every object row with its delay as decimal text.
    [[nodiscard]] Json::Value Events() const;
    // A typed delay, held to 0..65535; false for a row out of range.
    bool SetDelay(int row, long long delay);

    // Recording.
    void StartRecording(TimingRule rule, uint32_t now_ms);
    [[nodiscard]] TimingRule Rule() const noexcept { return rule_; }
    // The constant delay as typed: above 65535 it becomes 65535, below 0 it becomes 0. Returns
    // what was kept (the caller writes it back when it differs).
    int SetFixedDelay(long long typed);
    [[nodiscard]] int FixedDelay() const noexcept { return fixed_delay_; }
    // The hook's events; false when the event was ignored (auto-repeat, unknown key, 4000
    // rows, no selected row where one is needed, the stop button, another mouse message).
    bool RecordKey(RecordPlace place, const KeyInput& key);
    bool RecordMouse(RecordPlace place, const MouseInput& mouse);

    // Editing. Each returns whether the rows changed.
    // One event (or a press and a release for a click) after the selected row (after row 0
    // without a selection, first in an empty list), with the fixed delay; the last one
    // inserted becomes selected.
    bool InsertButton(int button, bool down, bool click);
    // Direction 0 left, 1 right, 2 up, 3 down; the distance is truncated to 8 bits.
    bool InsertMovement(int direction, long long distance);
    // Inserts a ready event after the selected row (as InsertButton).
    bool InsertEvent(Json::Value event);
    bool MoveTop();
    bool MoveUp();
    bool MoveDown();
    bool MoveBottom();
    bool DeleteSelected();
    bool DeleteAll();

  private:
    // The delay of the event coming now under the rule (the last event time moves on).
    int NextDelay(uint32_t now_ms);
    bool AddRecorded(RecordPlace place, bool down, int type, int button, uint32_t now_ms);
    void InsertRow(int at, MacroRow row);
    void SetRowDelay(int row, int delay);
    bool MoveTo(int to);

    std::vector<MacroRow> rows_;
    int selected_ = -1;
    MacroRowsObserver* observer_ = nullptr;

    TimingRule rule_ = TimingRule::kRecordTime;
    int fixed_delay_ = kDefaultFixedDelay;
    uint32_t last_event_ms_ = 0;
    bool previous_event_ = false;
    // One memory per handler, kept across recordings: the last pressed key (scan code and
    // extended flag) of each key handler, the last mouse event of each mouse handler.
    std::array<std::optional<std::pair<uint16_t, bool>>, 4> key_memory_{};
    std::array<std::optional<std::pair<uint32_t, int>>, 4> mouse_memory_{};
};

}  // namespace zepho7::storage
