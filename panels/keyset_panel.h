// The key assignment panel of the mouse and keyboard pages ("KeySetControlItem"): a function
// category, then that category's details, for the key selected on the page. The conversion
// between the panel and a function code is keycodes/key_selection.h's, the same zepho7ctl uses;
// the panel only reads and shows its controls. The window handles its buttons and applies each
// combo and edit change at once (see HandleKeySetNotify).
#pragma once

#include <QString>
#include <optional>
#include <span>
#include <string>

#include "input/hook_events.h"
#include "keycodes/key_selection.h"
#include "ui/controls.h"
#include "ui/notify.h"

namespace zepho7::panels {

class CKeySetControlUI : public ui::Box {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/KeySetControl.xml";
    static constexpr char kClassName[] = "KeySetControl";
    static constexpr int kKindKeyboard = 1;
    static constexpr int kKindMouse = 2;

    explicit CKeySetControlUI(QWidget* parent);
    // Builds the content from kLayoutFile unless the panel already holds "keyset_layout".
    bool LoadLayout();

    // Finds the controls by name (a missing one stays absent; what uses it skips it).
    void BindControls();
    // The keyboard (kind 1) does without the DPI and gun key categories.
    void SetDeviceKind(int kind);
    [[nodiscard]] int DeviceKind() const noexcept { return kind_; }
    void ShowFunctionArea(bool shown);
    [[nodiscard]] bool FunctionAreaShown() const;
    // The macro library's names in order; no item selected.
    void SetMacroNames(std::span<const std::string> names);
    void AddMacroName(const std::string& name);
    void RenameMacroName(int index, const std::string& name);
    void RemoveMacroName(int index);

    // The entry under edit: key number, current and default code; shows the current code.
    void SetEntry(int key, keycodes::FunctionCode current, keycodes::FunctionCode default_code);
    [[nodiscard]] int Key() const noexcept { return key_; }
    [[nodiscard]] keycodes::FunctionCode Current() const noexcept { return current_; }
    [[nodiscard]] keycodes::FunctionCode Default() const noexcept { return default_; }
    // The panel's code, kept as the entry's current code.
    keycodes::FunctionCode EncodeSelection();
    void ShowCode(keycodes::FunctionCode code);
    void ShowDefault() { ShowCode(default_); }
    void ShowCurrent() { ShowCode(current_); }

    [[nodiscard]] keycodes::KeySelection ReadSelection() const;
    void ShowSelection(const keycodes::KeySelection& selection);
    // "key_butt_keysave", "key_butt_keycancel" and "key_butt_prosave" together.
    void EnableButtons(bool enabled);

    // Key capture (hook mode 1): a key of the key table shows its name in the keyboard field
    // and its usage is kept; other keys are ignored. True when the key was taken.
    bool OnKeyEvent(input::HookMessage message, input::KeyEvent event);

    // True while the panel sets its own controls: their notifications are its own.
    [[nodiscard]] bool Updating() const noexcept { return updating_ > 0; }

  private:
    [[nodiscard]] QWidget* Control(const char* name) const;
    [[nodiscard]] QString KeyName(int row) const;
    void SelectCategory(int category);

    int kind_ = kKindMouse;
    int key_ = -1;
    keycodes::FunctionCode current_{};
    keycodes::FunctionCode default_{};
    std::optional<uint8_t> captured_usage_;
    int updating_ = 0;
};

// What a key panel notification asks of the window.
enum class KeySetAction {
    kNotHandled,   // not the panel's
    kNothing,      // handled, nothing for the window to do
    kApply,        // store the panel's code for the key ("key_butt_keysave", a combo, an edit)
    kShowDefault,  // shown; the three buttons enabled
    kCancel,       // the current code shown again; the three buttons disabled
    kWrite,        // "key_butt_prosave": the macros, then the key table, to the device
};

// "click" of the four buttons, "itemselect" of the combos, "selectchanged" of the modifier
// options, "killfocus" of the number edits.
KeySetAction HandleKeySetNotify(CKeySetControlUI& panel, const ui::Notification& notification);

}  // namespace zepho7::panels
