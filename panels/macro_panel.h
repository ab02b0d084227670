// The macro panel of the mouse and keyboard pages ("MacroControlItem"): the macro library in a
// name list, the selected macro's events in an action list, recording from the input hook under
// three timing rules, inserting and replacing single events, mouse actions by command, moving,
// deleting and typed delays. Every editing step is saved to the macro's file at once (the
// window calls SaveMacro as the handler tells it). The panel talks to no device.
//
// Test hook: ZEPHO7_TEST_FILE_DIALOG answers the import and export dialogs.
#pragma once

#include <QPointer>
#include <QString>
#include <QTableWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/hook_events.h"
#include "storage/macro_events.h"
#include "storage/macro_library.h"
#include "ui/controls.h"
#include "ui/notify.h"

namespace zepho7::panels {

class CMacroControlUI : public ui::Box, private storage::MacroRowsObserver {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/MacroControl.xml";
    static constexpr char kClassName[] = "MacroControl";
    static constexpr char kMenuFile[] = "XML/Menus/macro_action_menu.xml";
    static constexpr char kFilter[] = "Macro Files(*.mac)";
    // Scrolls the newest recorded row into view, 50 ms after it came.
    static constexpr int kTimerScroll = 4101;
    static constexpr int kScrollDelayMs = 50;

    explicit CMacroControlUI(QWidget* parent);
    ~CMacroControlUI() override;

    // Builds the content from kLayoutFile unless the panel already holds "macro_name_list".
    bool LoadLayout();
    // The window's hook; null: recording is unavailable.
    void SetHook(input::HookControl* hook) { hook_ = hook; }

    // The library. Fills the name list from the folder's library (nothing for an empty path).
    void LoadMacroList(const std::filesystem::path& user_folder);
    [[nodiscard]] std::vector<std::string> MacroNames() const;
    [[nodiscard]] int GetSelectedMacroIndex() const;
    // The new macro's name, selected and shown; empty when 50 exist or it cannot be written.
    std::string AddMacro();
    struct Renamed {
        storage::MacroRenameResult result = storage::MacroRenameResult::kNoSelection;
        std::string name;
        int index = -1;
    };
    // To the text of "macro_edit_macroname".
    Renamed RenameMacro();
    // Shows the selected macro's events (none without a selection). A damaged file is set
    // aside and told.
    void SelectMacro();
    // Writes the selected macro's file; false when there is none or it cannot be written.
    bool SaveMacro();
    std::string ImportMacro(const std::filesystem::path& source);
    [[nodiscard]] bool ExportMacro(const std::filesystem::path& target) const;
    // After the window deleted macro `index` everywhere: its row goes, row 0 is selected.
    void RemoveMacroRow(int index);
    [[nodiscard]] const std::filesystem::path& Folder() const noexcept { return folder_; }

    // Recording. False when the hook could not be installed (nothing changed then).
    bool StartRecording(storage::TimingRule rule, input::HookMode mode);
    void StopRecording();
    [[nodiscard]] bool Recording() const noexcept { return recording_; }
    [[nodiscard]] bool ConstantTimeChecked() const;
    // The hook's events (the window hands over messages 3..7 and 12..14).
    void OnKeyEvent(input::HookMessage message, input::KeyEvent event);
    void OnMouseEvent(input::HookMessage message, input::MouseEvent event);
    // Timer kTimerScroll expired.
    void OnScrollTimer();

    // Editing, as the buttons, the move edits and the menu ask; true when the rows changed
    // (the caller saves then).
    [[nodiscard]] storage::MacroEventList& Events() noexcept { return events_; }
    [[nodiscard]] const storage::MacroEventList& Events() const noexcept { return events_; }
    bool InsertMovement(int direction);  // from the matching move edit
    // A delay typed into row `row` (the delay edit's text); held to 0..65535.
    void TypeDelay(int row, const QString& text);

    [[nodiscard]] QTableWidget* ActionList() const { return actions_; }
    // The panel changes its own controls: their notifications are its own.
    [[nodiscard]] bool Updating() const noexcept { return updating_ > 0; }

  private:
    // MacroRowsObserver.
    void RowInserted(int row) override;
    void RowRemoved(int row) override;
    void RowChanged(int row) override;
    void RowsReset() override;
    void SelectionChanged(int row) override;

    void ShowRow(int row);
    void SetLocked(bool locked);
    void EnableEditing(bool enabled);
    void SelectNameRow(int row);
    [[nodiscard]] QWidget* Control(const char* name) const;
    [[nodiscard]] QString Text(const std::string& id) const;

    std::filesystem::path folder_;
    std::optional<storage::MacroLibrary> library_;
    storage::MacroEventList events_;
    input::HookControl* hook_ = nullptr;
    QPointer<QTableWidget> actions_;
    bool recording_ = false;
    int updating_ = 0;
};

// What a macro panel notification did, for the window to follow up.
enum class MacroAction {
    kNotHandled,        // not the panel's
    kNothing,           // handled; nothing changed
    kSelected,          // a macro was selected and shown
    kAdded,             // `name` added (the key panel's list takes it)
    kImported,          // `name` imported
    kImportFailed,      // the library is full or the file could not be copied (told)
    kExported,          //
    kExportFailed,      // told
    kRenamed,           // `name` at `index` (the key panel and the device follow)
    kDeleteAsked,       // "macro_btn_name_sub": the window runs the deletion
    kRecordingStarted,  // the window locks the device selector and the profile bar
    kRecordingRefused,  // the hook could not be installed (told)
    kRecordingStopped,  // unlocked and saved
    kSaved,             // an editing step reached the macro file
    kSaveFailed,        // it did not (told)
};

struct MacroOutcome {
    // NOLINTNEXTLINE(google-explicit-constructor): outcomes are written as {action, name}.
    MacroOutcome(MacroAction a = MacroAction::kNotHandled, std::string n = {}, int i = -1)
        : action(a), name(std::move(n)), index(i) {}
    MacroAction action;
    std::string name;
    int index;
};

// Runs a notification of one of the panel's controls ("click" of its buttons, "itemselect" of
// "macro_name_list", "killfocus" of "macro_delay", "itemactivate" of "macro_action").
MacroOutcome HandleMacroNotify(CMacroControlUI& panel, const ui::Notification& notification,
                               QWidget* dialog_parent);
// A command of the action list's menu ("redio_later_record_time", "left_click", ...);
// kNotHandled for other names.
MacroOutcome HandleMacroMenu(CMacroControlUI& panel, const QString& command,
                             QWidget* dialog_parent);
// Whether a menu command belongs to the macro panel.
[[nodiscard]] bool IsMacroMenuCommand(const QString& command);

}  // namespace zepho7::panels
