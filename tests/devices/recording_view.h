// A page held in memory for the device tests: a tree of controls the test adds, and a record
// of what the device did to it. The timers and the work passed to the page's thread are kept
// under a lock (the worker and the notification threads reach them); the rest is read by the
// test once the device is idle.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_view.h"

namespace zepho7::testing {

using devices::ControlId;
using devices::ControlInfo;
using devices::kNoControl;

class RecordingView : public devices::DeviceView {
  public:
    struct Tint {
        uint32_t value = 0;
        uint8_t level = 0;
        bool operator==(const Tint&) const = default;
    };

    ControlId Add(ControlId parent, std::string class_name, std::string name,
                  std::string tooltip = "", std::string user_data = "") {
        const ControlId id = next_++;
        children_[parent].push_back(
            {id, std::move(class_name), name, std::move(user_data), std::move(tooltip)});
        names_[name] = id;
        visible_[id] = true;
        return id;
    }
    void Hide(ControlId control) { visible_[control] = false; }

    std::vector<ControlInfo> Children(ControlId parent) override { return children_[parent]; }
    ControlId FindControl(std::string_view name) override {
        const auto it = names_.find(std::string(name));
        return it == names_.end() ? kNoControl : it->second;
    }
    bool IsVisible(ControlId control) override {
        const auto it = visible_.find(control);
        return it != visible_.end() && it->second;
    }
    void SetLightTint(ControlId control, uint32_t tint, uint8_t level, bool) override {
        tints[control] = {tint, level};
    }
    void SetTooltip(ControlId control, std::string_view title, std::string_view text) override {
        tooltips[control] = {std::string(title), std::string(text)};
    }
    void Repaint(ControlId) override {}
    void SelectTab(ControlId tab, int index) override { tabs[tab] = index; }
    void SetPowerPanelBattery(bool has_battery) override { battery = has_battery; }
    void ShowPowerStatus(std::span<const uint8_t> status) override {
        power.assign(status.begin(), status.end());
    }
    void ClearKeyInfo() override { rows.clear(); }
    void SetKeyInfoRow(int row, std::string_view name, std::string_view text, bool) override {
        rows[row] = {std::string(name), std::string(text)};
    }
    void ShowKeyInfo() override {}
    std::string Text(std::string_view entry) override { return std::string(entry); }
    // Without an audio panel (the default) the device keeps its own record.
    void ShowAudioLight(const storage::AudioLightRecord& record) override { audio = record; }
    std::optional<storage::AudioLightRecord> ReadAudioLight() override {
        return audio_panel ? audio : std::nullopt;
    }
    void SetSliderRange(ControlId slider, int, int maximum) override { ranges[slider] = maximum; }
    void SetOptionSelected(ControlId option, bool on) override { options[option] = on; }
    void ShowDpiStage(int stage, bool, int position, int dpi, uint32_t colour) override {
        stages[stage] = {position, colour};
        dpis[stage] = dpi;
    }

    void SetEnabled(ControlId control, bool enabled) override { enabled_[control] = enabled; }
    void SetCaption(ControlId control, std::string_view caption) override {
        captions[control] = std::string(caption);
    }
    void SetMarked(ControlId control, bool marked) override { marked_[control] = marked; }
    void SetSliderValue(ControlId slider, int value) override { sliders[slider] = value; }
    void SetLabelText(ControlId label, std::string_view text) override {
        labels[label] = std::string(text);
    }
    void SetEditText(ControlId edit, std::string_view text, std::string_view hint) override {
        edits[edit] = {std::string(text), std::string(hint)};
    }
    void ShowKeyEntry(int key, keycodes::FunctionCode current,
                      keycodes::FunctionCode default_code) override {
        key_entry = KeyEntryShown{key, current, default_code};
    }
    void ShowCustomGroup(int group) override { custom_group = group; }
    std::optional<bool> Enabled(ControlId control) const {
        const auto it = enabled_.find(control);
        return it == enabled_.end() ? std::nullopt : std::optional(it->second);
    }
    bool Marked(ControlId control) const {
        const auto it = marked_.find(control);
        return it != marked_.end() && it->second;
    }
    // Timers: every start in order, and the ones pending (started and not taken).
    void StartTimer(int id, int interval_ms) override {
        std::lock_guard lock(mutex_);
        timers_.emplace_back(id, interval_ms);
        pending_[id] = interval_ms;
        cv_.notify_all();
    }
    // The timers started, once there are `n` of them or after 2 s.
    std::vector<std::pair<int, int>> WaitTimers(size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(2), [&] { return timers_.size() >= n; });
        return timers_;
    }
    // Whether timer `id` was started within 2 s.
    bool WaitTimer(int id) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(2), [&] {
            return std::any_of(timers_.begin(), timers_.end(),
                               [id](const auto& t) { return t.first == id; });
        });
    }
    // The interval timer `id` was last started with; -1 when it is not pending.
    int Interval(int id) {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(id);
        return it == pending_.end() ? -1 : it->second;
    }
    // Takes a pending timer (it fired); false when none was pending.
    bool Take(int id) {
        std::lock_guard lock(mutex_);
        return pending_.erase(id) == 1;
    }

    // The page's thread: the work is run at once, or kept for RunTasks when the test plays the
    // window's thread itself.
    void RunOnPageThread(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            if (keep_page_tasks) {
                tasks_.push_back(std::move(task));
                return;
            }
        }
        task();
    }
    // Runs the work kept so far; how many ran.
    size_t RunTasks() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (const auto& task : tasks)
            task();
        return tasks.size();
    }

    bool keep_page_tasks = false;  // set before the device uses the view
    bool audio_panel = false;
    std::map<ControlId, Tint> tints;
    std::map<ControlId, std::pair<std::string, std::string>> tooltips;
    std::map<int, std::pair<std::string, std::string>> rows;
    std::map<ControlId, int> tabs, ranges;
    std::map<ControlId, bool> options;
    std::map<int, std::pair<int, uint32_t>> stages;
    std::map<int, int> dpis;
    std::vector<uint8_t> power;
    bool battery = false;
    std::map<ControlId, std::string> captions, labels;
    std::map<ControlId, int> sliders;
    std::map<ControlId, std::pair<std::string, std::string>> edits;
    struct KeyEntryShown {
        int key = -1;
        keycodes::FunctionCode current;
        keycodes::FunctionCode default_code;
    };
    std::optional<KeyEntryShown> key_entry;
    int custom_group = -1;
    std::optional<storage::AudioLightRecord> audio;

  private:
    ControlId next_ = 1;
    std::map<ControlId, std::vector<ControlInfo>> children_;
    std::map<std::string, ControlId> names_;
    std::map<ControlId, bool> visible_;
    std::map<ControlId, bool> enabled_;
    std::map<ControlId, bool> marked_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, int>> timers_;
    std::map<int, int> pending_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace zepho7::testing
