/*
 * Shows and reads the controls of the two headset audio panels. Each panel is a horizontal box
 * that builds its XML layout into itself and then finds its controls by name through its own
 * cache. The anonymous helpers cast a found widget to the expected control type; when the cast
 * fails they do nothing or return a neutral value. The setters block the control's signals, so
 * changes the code makes raise no notifications. ShowHeadsetAudio drives both panels from one
 * HeadsetAudioState in a fixed order, and HeadsetHintEntry picks the language entry that explains
 * why controls are off.
 */
#include "panels/headset_panels.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include "base/trace.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

// Builds a control name by appending the decimal number, so ("6533_eq_option_", 4) gives
// "6533_eq_option_4".
QString Numbered(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

// The QSignalBlocker lasts only for this scope, so setChecked raises no toggled notification that
// a handler could mistake for a user change.
void SetChecked(QWidget* control, bool on) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        const QSignalBlocker quiet(button);
        button->setChecked(on);
    }
}

bool Checked(QWidget* control) {
    const auto* button = qobject_cast<QAbstractButton*>(control);
    return button != nullptr && button->isChecked();
}

// Also blocks signals, so a refresh from device state does not echo back as a slider move.
void SetSliderValue(QWidget* control, int value) {
    if (auto* slider = qobject_cast<QSlider*>(control)) {
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

int SliderValue(QWidget* control) {
    const auto* slider = qobject_cast<QSlider*>(control);
    return slider != nullptr ? slider->value() : -1;
}

void Enable(QWidget* control, bool enabled) {
    if (control != nullptr)
        control->setEnabled(enabled);
}

// An empty hint hides the label, so no blank line is left in the layout; a non-empty one shows it
// with that text.
void SetHint(QWidget* label, const QString& hint) {
    if (auto* l = qobject_cast<QLabel*>(label)) {
        l->setText(hint);
        l->setVisible(!hint.isEmpty());
    }
}

// The marker control shows that the layout is already in the panel, so a second call returns true
// without building it twice. Without a window there is no builder, and the call fails and traces.
bool Build(QWidget* panel, const char* layout, const char* marker) {
    if (ui::Window::FindControl(panel, QString::fromLatin1(marker)) != nullptr)
        return true;
    ui::Window* window = ui::WindowOf(panel);
    if (window == nullptr ||
        ui::Builder(*window).Build(QString::fromLatin1(layout), panel) == nullptr) {
        Z7_TRACE("headset panel: layout %s not built", layout);
        return false;
    }
    return true;
}

}  // namespace

// ---- The voice and equaliser panel ----

CVoice6533ControlUI::CVoice6533ControlUI(QWidget* parent)
    : ui::Box(ui::Box::Kind::Horizontal, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    // A panel created before it has a window stays empty until LoadLayout is called once a window
    // exists.
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

bool CVoice6533ControlUI::LoadLayout() {
    return Build(this, kLayoutFile, "custom_eq_option_layout");
}

// The map's operator[] inserts an empty QPointer for each new name. A null entry, left by a failed
// lookup or by a destroyed widget, is searched for again on the next call, so a control that
// appears later is still found.
QWidget* CVoice6533ControlUI::Find(const QString& name) {
    QPointer<QWidget>& kept = found_[name];
    if (kept.isNull())
        kept = ui::Window::FindControl(this, name);
    return kept.data();
}

void CVoice6533ControlUI::EnableCustomArea(bool enabled) {
    Enable(Find(QStringLiteral("custom_eq_option_layout")), enabled);
}

void CVoice6533ControlUI::SelectPreset(int preset) {
    // Every option from 1 to kCustomEqPreset is cleared first, so only one stays checked. For
    // example, preset 5 checks option 5 and keeps 5, while 0 or an out-of-range value leaves all
    // options clear and keeps 0.
    for (int p = 1; p <= devices::kCustomEqPreset; ++p)
        SetChecked(Find(Numbered("6533_eq_option_", p)), false);
    if (preset >= 1 && preset <= devices::kCustomEqPreset) {
        SetChecked(Find(Numbered("6533_eq_option_", preset)), true);
        preset_ = preset;
    } else {
        preset_ = 0;
    }
}

void CVoice6533ControlUI::SetBand(int band, int value) {
    // Band names are built straight from the index, and ShowHeadsetAudio passes 0 to kEqBands - 1,
    // so the sliders must be named from _0 upward.
    SetSliderValue(Find(Numbered("6533_eq_hz_slider_", band)), value);
}

int CVoice6533ControlUI::GetBand(int band) {
    return SliderValue(Find(Numbered("6533_eq_hz_slider_", band)));
}

void CVoice6533ControlUI::SetMicOption(bool selected) {
    SetChecked(Find(QStringLiteral("6533_MicIn_option")), selected);
}

void CVoice6533ControlUI::SetMonitorOption(bool selected) {
    SetChecked(Find(QStringLiteral("6533_MicMoniter_option")), selected);
}

void CVoice6533ControlUI::SetMicSlider(int value) {
    SetSliderValue(Find(QStringLiteral("6533_MicIn_slider")), value);
}

int CVoice6533ControlUI::GetMicSlider() {
    return SliderValue(Find(QStringLiteral("6533_MicIn_slider")));
}

void CVoice6533ControlUI::SetMonitorSlider(int value) {
    SetSliderValue(Find(QStringLiteral("6533_MicMoniter_slider")), value);
}

int CVoice6533ControlUI::GetMonitorSlider() {
    return SliderValue(Find(QStringLiteral("6533_MicMoniter_slider")));
}

void CVoice6533ControlUI::SetNameEdit(const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(Find(QStringLiteral("custom_eq_name_edit"))))
        edit->setText(text);
}

QString CVoice6533ControlUI::NameEdit() {
    const auto* edit = qobject_cast<QLineEdit*>(Find(QStringLiteral("custom_eq_name_edit")));
    return edit != nullptr ? edit->text() : QString();
}

void CVoice6533ControlUI::AddCustomName(const QString& name) {
    if (auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")))) {
        const QSignalBlocker quiet(combo);
        // Resetting the selection after each add leaves nothing chosen, so SelectComboItem must
        // come after the last add.
        combo->addItem(name, name);  // the name itself, not a language entry
        combo->setCurrentIndex(-1);
    }
}

int CVoice6533ControlUI::ComboSelection() {
    const auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")));
    return combo != nullptr ? combo->currentIndex() : -1;
}

int CVoice6533ControlUI::ComboCount() {
    const auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")));
    return combo != nullptr ? combo->count() : 0;
}

void CVoice6533ControlUI::SelectComboItem(int index) {
    if (auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")))) {
        const QSignalBlocker quiet(combo);
        // An index outside the list becomes -1. With 3 names, index 5 clears the selection instead
        // of keeping an older one.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
    // The name edit is emptied whatever the index and whether or not the combo exists; this call
    // does not block signals.
    SetNameEdit(QString());
}

void CVoice6533ControlUI::RemoveComboItem(int index) {
    if (auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")))) {
        const QSignalBlocker quiet(combo);
        combo->removeItem(index);
    }
}

void CVoice6533ControlUI::RemoveAllComboItems() {
    if (auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")))) {
        const QSignalBlocker quiet(combo);
        combo->clear();
    }
}

QString CVoice6533ControlUI::ComboItemText(int index) {
    const auto* combo = qobject_cast<QComboBox*>(Find(QStringLiteral("custom_eq_name_combo")));
    return combo != nullptr ? combo->itemText(index) : QString();
}

void CVoice6533ControlUI::ShowAvailability(bool output, bool input, bool monitor,
                                           const QString& hint) {
    Enable(Find(QStringLiteral("6533_eq_layout")), output);
    Enable(Find(QStringLiteral("6533_mic_layout")), input);
    // The monitor depends on the microphone: it is enabled only when input and the monitor are
    // both available.
    Enable(Find(QStringLiteral("6533_monitor_layout")), input && monitor);
    SetHint(Find(QStringLiteral("6533_audio_hint")), hint);
}

// ---- The voice-changer panel ----

CMagicControlUI::CMagicControlUI(QWidget* parent) : ui::Box(ui::Box::Kind::Horizontal, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

bool CMagicControlUI::LoadLayout() {
    return Build(this, kLayoutFile, "magic_option_layout");
}

QWidget* CMagicControlUI::Find(const QString& name) {
    QPointer<QWidget>& kept = found_[name];
    if (kept.isNull())
        kept = ui::Window::FindControl(this, name);
    return kept.data();
}

void CMagicControlUI::EnableEffectArea(bool enabled) {
    Enable(Find(QStringLiteral("magic_option_layout")), enabled);
}

void CMagicControlUI::SetSwitch(bool on) {
    SetChecked(Find(QStringLiteral("magic_enable_option")), on);
    // The effect area follows the switch, so turning the changer off also greys its effect
    // options.
    EnableEffectArea(on);
}

bool CMagicControlUI::GetSwitch() {
    return Checked(Find(QStringLiteral("magic_enable_option")));
}

void CMagicControlUI::SelectEffect(int effect) {
    // Same pattern as SelectPreset: all effects from 1 to kVoiceEffects are cleared, then only a
    // value in range is checked and kept; anything else keeps 0.
    for (int s = 1; s <= devices::kVoiceEffects; ++s)
        SetChecked(Find(Numbered("magic_option_", s)), false);
    if (effect >= 1 && effect <= devices::kVoiceEffects) {
        SetChecked(Find(Numbered("magic_option_", effect)), true);
        effect_ = effect;
    } else {
        effect_ = 0;
    }
}

void CMagicControlUI::ShowAvailability(bool available, const QString& hint) {
    Enable(Find(QStringLiteral("magic_enable_option")), available);
    // When unavailable, the effect area is forced off as well. When available, the area's state is
    // left as it was, so the caller must set it again.
    if (!available)
        EnableEffectArea(false);
    SetHint(Find(QStringLiteral("magic_audio_hint")), hint);
}

// ---- The refresh ----

const char* HeadsetHintEntry(const devices::HeadsetAudioState& state) {
    // The library check comes first: a missing library reports no_library even when devices are
    // also absent. The empty entry means nothing is missing.
    if (state.library != devices::AudioLibraryState::kReady)
        return "headset_audio_no_library";
    if (!state.has_output || !state.has_input)
        return "headset_audio_no_device";
    return "";
}

void ShowHeadsetAudio(CVoice6533ControlUI* voice, CMagicControlUI* magic,
                      const devices::HeadsetAudioState& state, const QString& hint) {
    // Input and output count only when the library is ready, so a missing library disables every
    // audio control whatever the device flags say.
    const bool ready = state.library == devices::AudioLibraryState::kReady;
    const bool input = ready && state.has_input;
    const bool output = ready && state.has_output;
    if (magic != nullptr) {
        magic->SetSwitch(state.voice_enable != 0);
        magic->SelectEffect(state.voice_selection);
        magic->ShowAvailability(input && state.voice_supported, hint);
        // ShowAvailability does not restore the effect area, so it is set again here from
        // voice_enable once the changer is known to be usable.
        if (input && state.voice_supported)
            magic->EnableEffectArea(state.voice_enable != 0);
    }
    if (voice == nullptr)
        return;
    // The options are checked when the matching path is not muted.
    voice->SetMicOption(!state.mic_muted);
    voice->SetMicSlider(state.mic_level);
    voice->SetMonitorOption(!state.monitor_muted);
    voice->SetMonitorSlider(state.monitor_level);
    voice->SelectPreset(state.eq_preset);
    // Clear, add, then select: AddCustomName leaves no selection, so custom_index can only be
    // applied after every name is in the list.
    voice->RemoveAllComboItems();
    for (const std::string& name : state.custom_names)
        voice->AddCustomName(QString::fromStdString(name));
    voice->SelectComboItem(state.custom_index);
    // The custom curve area is editable only while the custom preset is the active one.
    voice->EnableCustomArea(state.eq_preset == devices::kCustomEqPreset);
    for (int i = 0; i < devices::kEqBands; ++i)
        voice->SetBand(i, state.bands[static_cast<size_t>(i)]);
    voice->ShowAvailability(output, input, state.monitor_present, hint);
}

}  // namespace zepho7::panels
