/*
 * Tests the editable macro event list. It covers recording key and mouse messages under three
 * timing rules, and inserting rows after, before or in place of the selected row. It also covers
 * editing and moving rows, and loading and saving the list's JSON events. A recorded key becomes a
 * row of type 10 with a button number. Each row's delay is the time until the next row, so each
 * new event sets the delay of the row before it. The selection follows inserted and moved rows and
 * anchors insert and replace, which fail without one.
 */
#include "storage/macro_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace zepho7::storage {
namespace {

// Scan codes that the tests expect to become keyboard buttons 4 and 5.
constexpr uint16_t kA = 0x1E;
constexpr uint16_t kB = 0x30;

// Message 0x100 for a press and 0x101 for a release; the third field is false for every test key.
KeyInput Key(uint16_t scan, bool down, uint32_t t) {
    return {down ? 0x100u : 0x101u, scan, false, t};
}

std::vector<int> Delays(const MacroEventList& list) {
    std::vector<int> d;
    for (const MacroRow& r : list.Rows())
        d.push_back(r.delay);
    return d;
}

// Each row as action, type and button, e.g. "d10:4".
std::vector<std::string> Shape(const MacroEventList& list) {
    std::vector<std::string> s;
    for (const MacroRow& r : list.Rows()) {
        const EventFields f = FieldsOf(r.event);
        s.push_back(std::string(f.down ? "d" : "u") + std::to_string(f.type) + ":" +
                    std::to_string(f.button));
    }
    return s;
}

// A list of `n` rows "d1:1" with delay 7, row `selected` selected.
MacroEventList Prefilled(int n, int selected) {
    Json::Value events(Json::arrayValue);
    for (int i = 0; i < n; ++i)
        events.append(MakeEvent(true, 1, 1, 7));
    MacroEventList list;
    // Load takes a JSON event array, so prefilled rows go through the same path as saved macros.
    list.Load(events);
    list.Select(selected);
    return list;
}

TEST(MacroRecorder, TimingRules) {
    struct Case {
        TimingRule rule;
        long long fixed_typed;
        std::vector<int> delays;
    };
    // Events come at 1000, 1120, 1300 and 1380 with recording started at 1000. Recorded time gives
    // gaps of 120, 180 and 80 with the last row 0. The constant rule puts the fixed delay on every
    // row, and ignoring time leaves all rows at zero.
    const Case cases[] = {
        {TimingRule::kRecordTime, 50, {120, 180, 80, 0}},
        {TimingRule::kConstantTime, 70000, {65535, 65535, 65535, 65535}},
        {TimingRule::kIgnoreTime, 50, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        MacroEventList list;
        if (c.rule == TimingRule::kConstantTime) {
            // A typed 70000 does not fit the 16-bit delay, so SetFixedDelay clamps it and returns
            // 65535.
            EXPECT_EQ(list.SetFixedDelay(c.fixed_typed), 65535);
        }
        list.StartRecording(c.rule, 1000);
        EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kA, true, 1000)));
        EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kA, false, 1120)));
        EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kB, true, 1300)));
        EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kB, false, 1380)));
        EXPECT_EQ(Delays(list), c.delays) << static_cast<int>(c.rule);
        EXPECT_EQ(Shape(list), (std::vector<std::string>{"d10:4", "u10:4", "d10:5", "u10:5"}));
        // Appending selects the newest row.
        EXPECT_EQ(list.Selected(), 3);
    }
}

TEST(MacroRecorder, IgnoredEvents) {
    MacroEventList list;
    list.StartRecording(TimingRule::kIgnoreTime, 0);
    // Auto-repeat: one press row for a held key.
    EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kA, true, 0)));
    // A second press of a key already held adds nothing, so auto-repeat leaves a single press row.
    EXPECT_FALSE(list.RecordKey(RecordPlace::kAppend, Key(kA, true, 30)));
    EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kA, false, 60)));
    // Unknown keys, other mouse messages, the click on the stop button, the same mouse
    // message twice.
    EXPECT_FALSE(list.RecordKey(RecordPlace::kAppend, Key(0x7F, true, 70)));
    // Message 0x20A is not taken, and messages with the last field true, the clicks on the stop
    // button, are dropped.
    EXPECT_FALSE(list.RecordMouse(RecordPlace::kAppend, {0x20A, 0, 70, false}));
    EXPECT_FALSE(list.RecordMouse(RecordPlace::kAppend, {0x201, 0, 70, true}));
    EXPECT_FALSE(list.RecordMouse(RecordPlace::kAppend, {0x202, 0, 71, true}));
    EXPECT_TRUE(list.RecordMouse(RecordPlace::kAppend, {0x204, 0, 72, false}));
    // The same message 0x204 twice in a row is taken only once; it became the d1:2 row.
    EXPECT_FALSE(list.RecordMouse(RecordPlace::kAppend, {0x204, 0, 73, false}));
    // Both extra buttons arrive as the same message; each is taken.
    EXPECT_TRUE(list.RecordMouse(RecordPlace::kAppend, {0x20B, 1, 74, false}));
    // 0x20B is told apart by its second field: 1 gives button 8 and 2 gives button 16.
    EXPECT_TRUE(list.RecordMouse(RecordPlace::kAppend, {0x20B, 2, 75, false}));
    EXPECT_EQ(Shape(list), (std::vector<std::string>{"d10:4", "u10:4", "d1:2", "d1:8", "d1:16"}));
    // Insert and replace need a selected row.
    list.Select(-1);
    EXPECT_FALSE(list.RecordKey(RecordPlace::kAfter, Key(kB, true, 80)));
    EXPECT_FALSE(list.RecordMouse(RecordPlace::kReplace, {0x207, 0, 80, false}));
    // Both refused events left the five rows as they were.
    EXPECT_EQ(list.Count(), 5);
}

TEST(MacroRecorder, StopsAddingAt4000Rows) {
    // With one slot left and the second-to-last row selected, the first append fills the list to
    // kMaxMacroRows, and every later insert, at any place, is refused.
    MacroEventList list = Prefilled(kMaxMacroRows - 1, kMaxMacroRows - 2);
    list.StartRecording(TimingRule::kIgnoreTime, 0);
    EXPECT_TRUE(list.RecordKey(RecordPlace::kAppend, Key(kA, true, 0)));
    EXPECT_FALSE(list.RecordKey(RecordPlace::kAppend, Key(kA, false, 1)));
    EXPECT_FALSE(list.RecordKey(RecordPlace::kBefore, Key(kB, true, 1)));
    EXPECT_EQ(list.Count(), kMaxMacroRows);
}

TEST(MacroRecorder, InsertBeforeAfterAndReplace) {
    // After row 2 of 5: A and B pressed and released land as rows 3..6 in order, and the row
    // before each new one gets the time to it.
    MacroEventList after = Prefilled(5, 2);
    after.StartRecording(TimingRule::kRecordTime, 0);
    after.RecordKey(RecordPlace::kAfter, Key(kA, true, 10));
    after.RecordKey(RecordPlace::kAfter, Key(kA, false, 30));
    after.RecordKey(RecordPlace::kAfter, Key(kB, true, 60));
    after.RecordKey(RecordPlace::kAfter, Key(kB, false, 100));
    EXPECT_EQ(Shape(after), (std::vector<std::string>{"d1:1", "d1:1", "d1:1", "d10:4", "u10:4",
                                                      "d10:5", "u10:5", "d1:1", "d1:1"}));
    // Row 2 takes 10, the time from the start to the first new event. The new rows carry 20, 30
    // and 40 and the last new row 0, while the rows after them keep 7.
    EXPECT_EQ(Delays(after), (std::vector<int>{7, 7, 10, 20, 30, 40, 0, 7, 7}));
    // The selection follows each inserted row, ending on the last new one at index 6.
    EXPECT_EQ(after.Selected(), 6);

    // Before row 1: the selected row moves down and stays selected, so events keep order.
    MacroEventList before = Prefilled(2, 1);
    before.StartRecording(TimingRule::kIgnoreTime, 0);
    before.RecordKey(RecordPlace::kBefore, Key(kA, true, 0));
    before.RecordKey(RecordPlace::kBefore, Key(kA, false, 0));
    EXPECT_EQ(Shape(before), (std::vector<std::string>{"d1:1", "d10:4", "u10:4", "d1:1"}));
    // The original row 1 moved from index 1 to 3 and stayed selected, so each insert lands before
    // it and after the previous insert.
    EXPECT_EQ(before.Selected(), 3);

    // Replace: type and button change; action and delay stay.
    MacroEventList replace = Prefilled(2, 0);
    replace.StartRecording(TimingRule::kRecordTime, 0);
    // A release of B replaces row 0: the row keeps its press action and delay 7, taking only type
    // 10 and button 5.
    EXPECT_TRUE(replace.RecordKey(RecordPlace::kReplace, Key(kB, false, 500)));
    EXPECT_EQ(Shape(replace), (std::vector<std::string>{"d10:5", "d1:1"}));
    EXPECT_EQ(Delays(replace), (std::vector<int>{7, 7}));
}

TEST(MacroEditing, InsertsMoveAndDelete) {
    MacroEventList list = Prefilled(1, 0);
    // With the last two arguments true, a press row and a release row are added after the selected
    // row, each with delay 50, and the selection moves to the release.
    EXPECT_TRUE(list.InsertButton(mouse_button::kLeft, true, true));
    EXPECT_EQ(Shape(list), (std::vector<std::string>{"d1:1", "d1:1", "u1:1"}));
    EXPECT_EQ(Delays(list), (std::vector<int>{7, 50, 50}));
    EXPECT_EQ(list.Selected(), 2);
    // 300 is kept as 300 & 0xFF = 44, seen below as the button field of row 3.
    EXPECT_TRUE(list.InsertMovement(0, 300));  // truncated to 8 bits
    EXPECT_TRUE(list.InsertMovement(3, 5));
    EXPECT_EQ(Shape(list).back(), "u5:5");
    EXPECT_EQ(Shape(list)[3], "d4:44");
    // Moving the first row up or the last one down does nothing.
    EXPECT_FALSE(list.MoveDown());
    EXPECT_FALSE(list.MoveBottom());
    // MoveTop carries the selected row to index 0 and the selection with it, so MoveUp then fails.
    EXPECT_TRUE(list.MoveTop());
    EXPECT_EQ(Shape(list).front(), "u5:5");
    EXPECT_FALSE(list.MoveUp());
    EXPECT_TRUE(list.MoveDown());
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_TRUE(list.MoveBottom());
    EXPECT_EQ(Shape(list).back(), "u5:5");
    // Deleting clears the selection, so a second delete has nothing to act on.
    EXPECT_TRUE(list.DeleteSelected());
    EXPECT_EQ(list.Selected(), -1);
    EXPECT_FALSE(list.DeleteSelected());
    EXPECT_TRUE(list.DeleteAll());
    EXPECT_EQ(list.Count(), 0);
    // Into an empty list the insert goes first.
    EXPECT_TRUE(list.InsertButton(mouse_button::kBack, false, false));
    // With both flags false, a single release row is added.
    EXPECT_EQ(Shape(list), (std::vector<std::string>{"u1:8"}));
}

TEST(MacroEditing, LoadShowsDelaysHeldAndSavesStringDelays) {
    Json::Value events(Json::arrayValue);
    Json::Value e = MakeEvent(true, 10, 4, 0);
    e["Delay"] = "70000";
    e["Extra"] = true;
    events.append(e);
    events.append(Json::Value("not an event"));
    MacroEventList list;
    list.Load(events);
    // The string "70000" is shown clamped to 65535, and the entry that is not an object still
    // takes a row, with delay 0.
    EXPECT_EQ(Delays(list), (std::vector<int>{65535, 0}));
    // A negative delay is accepted and stored as 0.
    EXPECT_TRUE(list.SetDelay(0, -4));
    const Json::Value saved = list.Events();
    // Only the one object row is saved; the row from the plain string is dropped.
    ASSERT_EQ(saved.size(), 1u);
    // Delays are written back as decimal strings.
    EXPECT_EQ(saved[0]["Delay"].asString(), "0");
    EXPECT_TRUE(saved[0]["Extra"].asBool()) << "other keys are kept";
}

TEST(MacroEditing, EventNames) {
    EXPECT_EQ(EventNameEntry({true, 10, 4}), "keyboard_key_A");
    EXPECT_EQ(EventNameEntry({true, 9, 0x20}), "keyboard_key_RShift");
    EXPECT_EQ(EventNameEntry({false, 1, 16}), "mouse_key_forward");
    EXPECT_EQ(EventNameEntry({false, 4, 9}), "mouse_move_to_right_text");
    EXPECT_EQ(EventNameEntry({true, 5, 9}), "mouse_move_to_up_text");
    // Button 0 of type 10 has no name, so the result is an empty string.
    EXPECT_EQ(EventNameEntry({true, 10, 0}), "");
}

}  // namespace
}  // namespace zepho7::storage
