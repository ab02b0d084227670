/*
 * Shows and reads the lighting panel's controls: the effect list, the brightness and speed
 * sliders, the colour edits, palette and button, the multicolour and direction options, and the
 * music-colour record. Each operation looks up its control by name through Control and does
 * nothing, or returns a fallback, when that control is absent. Most setters block the control's
 * signals, so the panel's own changes raise no notifications. Which option groups an effect
 * enables, hides or shows comes from per-kind row tables: LightGroupsFor turns the (kind, effect)
 * pair into a plan, and UpdateOptionGroups applies it. ShowAudioLight keeps the record it shows in
 * audio_, while ReadAudioLight builds a record on top of a base record the caller passes in.
 */
#include "panels/light_panel.h"

#include <QAbstractItemView>
#include <QListView>
#include <QSignalBlocker>
#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/language.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

using G = GroupState;

// Effects as a bit set (0..31).
constexpr uint32_t Fx(std::initializer_list<int> effects) {
    // Each effect number e sets bit e, so Fx({1, 2}) is 0b110 = 6; effect numbers must stay in
    // 0..31 or the shift overflows the 32-bit set.
    uint32_t bits = 0;
    for (const int e : effects)
        bits |= 1u << e;
    return bits;
}
// Both ends are included: FxRange(7, 10) sets bits 7, 8, 9 and 10, which is 0x780.
constexpr uint32_t FxRange(int first, int last) {
    uint32_t bits = 0;
    for (int e = first; e <= last; ++e)
        bits |= 1u << e;
    return bits;
}

// One row of an option-group table: the six columns, then what else the row does.
struct GroupRow {
    // Bit set from Fx/FxRange; LightGroupsFor takes a row only when the effect's bit is set here.
    uint32_t effects;
    const char* columns;  // multicolour, colour, palette, brightness, speed, direction: 1 on, 0
                          // off, h on then hidden, x off and hidden, - untouched
    bool same_mode = false;
    // True turns "light_colour_off" on: the plan's light_colour becomes kOff, which disables
    // "light_color_layout".
    bool light_colour_off = false;
    // kUntouched keeps whatever the plan already held for this group; any other state replaces it.
    G custom = G::kUntouched;
    G preset = G::kUntouched;
    bool audio = false;  // audio mode layout shown, tab page 1
    // Language text ids for the two direction options; when left_text is set, right_text must be
    // set as well, because the pair is copied together.
    const char* left_text = nullptr;
    const char* right_text = nullptr;
};

// Designated initialisers: what a row leaves out keeps its default.
constexpr GroupRow kKeyboardRows[] = {
    {.effects = Fx({1, 2}), .columns = "111111"},
    {.effects = Fx({3, 24}),
     .columns = "111111",
     .left_text = "light_set_clockwise_text",
     .right_text = "light_set_anticlockwise_text"},
    {.effects = Fx({12, 21}),
     .columns = "111111",
     .left_text = "light_set_up_to_down_text",
     .right_text = "light_set_down_to_up_text"},
    {.effects = Fx({4}), .columns = "000110", .same_mode = true, .light_colour_off = true},
    {.effects = Fx({5, 23}), .columns = "111110", .same_mode = true},
    {.effects = Fx({6}), .columns = "111100", .same_mode = true},
    {.effects = FxRange(7, 10) | FxRange(13, 16) | Fx({22, 25}), .columns = "111110"},
    {.effects = Fx({11, 26}), .columns = "000110", .light_colour_off = true},
    {.effects = Fx({17}), .columns = "0001h0", .light_colour_off = true, .preset = G::kOn},
    {.effects = Fx({18}),
     .columns = "000101",
     .light_colour_off = true,
     .left_text = "light_set_inside_to_outside_text",
     .right_text = "light_set_outside_to_inside_text"},
    {.effects = Fx({20}), .columns = "0111x0", .custom = G::kOn},
    {.effects = Fx({27}), .columns = "000110"},
    {.effects = Fx({28}), .columns = "000000", .same_mode = true},
    {.effects = Fx({29}), .columns = "1111x1", .audio = true},
    {.effects = Fx({30}), .columns = "000100", .light_colour_off = true},
};

// Within each table an effect should appear in one row only, since LightGroupsFor stops at the
// first matching row.
constexpr GroupRow kMouseRows[] = {
    {.effects = Fx({0, 5, 9}), .columns = "111111"},
    {.effects = Fx({1}), .columns = "000110", .same_mode = true},
    {.effects = Fx({2, 4, 6}), .columns = "111110", .same_mode = true},
    {.effects = Fx({3}), .columns = "011100", .same_mode = true},
    {.effects = Fx({7, 8}), .columns = "000110"},
    {.effects = Fx({10}), .columns = "000000", .same_mode = true},
    {.effects = Fx({11}), .columns = "1111x1", .audio = true},
};

// The mousepad and the headsets.
constexpr GroupRow kPadRows[] = {
    {.effects = Fx({0}), .columns = "111111"},
    {.effects = Fx({1}), .columns = "000110", .same_mode = true},
    {.effects = Fx({2, 4}), .columns = "111110", .same_mode = true},
    {.effects = Fx({3}), .columns = "011100", .same_mode = true},
    {.effects = Fx({8}), .columns = "000000", .same_mode = true},
};

// Kind 5 leaves the direction layout and the same-mode button alone.
constexpr GroupRow kKind5Rows[] = {
    {.effects = Fx({0, 2, 3}), .columns = "11111-"},
    {.effects = Fx({1}), .columns = "01110-"},
    {.effects = Fx({4}), .columns = "00011-"},
};

// Maps one character of GroupRow::columns. Any character outside '1', 'h', 'x' and '-' reads as
// kOff, which includes '0'.
constexpr G Column(char c) {
    switch (c) {
        case '1':
            return G::kOn;
        case 'h':
            return G::kOnHidden;
        case 'x':
            return G::kOffHidden;
        case '-':
            return G::kUntouched;
        default:
            return G::kOff;
    }
}

// Kinds 3, 4 and 7 share the pad rows. An unknown kind gets an empty span, so no row matches and
// the plan keeps its defaults: all six columns kOff, everything else untouched.
std::span<const GroupRow> RowsFor(int kind) {
    switch (kind) {
        case kLightKindKeyboard:
            return kKeyboardRows;
        case kLightKindMouse:
            return kMouseRows;
        case 3:
        case 4:
        case 7:
            return kPadRows;
        case 5:
            return kKind5Rows;
        default:
            return {};
    }
}

// Each channel is masked to its low 8 bits and alpha is forced opaque, e.g. Argb(255, 128, 0) =
// 0xFFFF8000.
uint32_t Argb(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<uint32_t>(red & 0xFF) << 16) |
           (static_cast<uint32_t>(green & 0xFF) << 8) | static_cast<uint32_t>(blue & 0xFF);
}

// Eight zero-padded uppercase hex digits after '#', e.g. 0xFFFF8000 gives "#FFFF8000", the form
// written to the "bkcolor" attribute.
QString Hex(uint32_t argb) {
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

// Reads the background the "bkcolor" attribute set on a button or box. Any other control, or null,
// gives 0, which is transparent black.
uint32_t BackgroundOf(const QWidget* control) {
    if (const auto* button = dynamic_cast<const ui::Button*>(control))
        return const_cast<ui::Button*>(button)->decor().bk_color.rgba();
    if (const auto* box = dynamic_cast<const ui::Box*>(control))
        return const_cast<ui::Box*>(box)->decor().bk_color.rgba();
    return 0;
}

constexpr std::array<const char*, 3> kEdits = {"deng_edit_R", "deng_edit_G", "deng_edit_B"};
constexpr std::array<const char*, 3> kAudioEdits = {"deng_audioedit_R", "deng_audioedit_G",
                                                    "deng_audioedit_B"};

}  // namespace

// Starts from the LightGroupPlan defaults, applies the per-kind settings, then lets the first row
// that lists the effect override the six columns and the extras. Worked example: keyboard with
// effect 17 matches "0001h0", so brightness is kOn, speed is kOnHidden, the rest are kOff,
// light_colour is kOff and preset is kOn.
LightGroupPlan LightGroupsFor(int kind, int effect) {
    LightGroupPlan plan;
    if (kind == kLightKindKeyboard) {
        plan.custom = G::kOffHidden;
        plan.preset = G::kOffHidden;
        plan.light_colour = G::kOn;
        plan.audio_mode = G::kOffHidden;
        plan.tab_page = 0;
        plan.left_text = "light_set_right_to_left_text";
        plan.right_text = "light_set_left_to_right_text";
    } else if (kind == kLightKindMouse) {
        plan.audio_mode = G::kOffHidden;
        plan.tab_page = 0;
        plan.left_text = "light_set_down_to_up_text";
        plan.right_text = "light_set_up_to_down_text";
    } else if (kind == 5) {
        // Kind 5 leaves the direction group and the same-mode button as they are; its rows also
        // use '-' for the direction column.
        plan.direction = G::kUntouched;
        plan.same_mode_touched = false;
    }
    for (const GroupRow& row : RowsFor(kind)) {
        // An effect outside 0..31 (for example -1, with no selection) matches no row, so only the
        // defaults and the kind settings apply.
        if (effect < 0 || effect > 31 || (row.effects & (1u << effect)) == 0)
            continue;
        GroupState* columns[] = {&plan.multicolour, &plan.colour, &plan.palette,
                                 &plan.brightness,  &plan.speed,  &plan.direction};
        for (size_t i = 0; i < std::size(columns); ++i)
            *columns[i] = Column(row.columns[i]);
        // A matched row always resets same_mode, so an effect without it hides the button (see
        // UpdateOptionGroups).
        plan.same_mode = row.same_mode;
        if (row.light_colour_off)
            plan.light_colour = G::kOff;
        if (row.custom != G::kUntouched)
            plan.custom = row.custom;
        if (row.preset != G::kUntouched)
            plan.preset = row.preset;
        if (row.audio) {
            plan.audio_mode = G::kOn;
            plan.tab_page = 1;
        }
        // Rows without their own direction texts keep the kind's default pair.
        if (row.left_text != nullptr) {
            plan.left_text = row.left_text;
            plan.right_text = row.right_text;
        }
        break;
    }
    return plan;
}

// Leading and trailing spaces are dropped before parsing. "  300 " gives 255, "-5" gives 0, and an
// empty or non-numeric text gives 0.
int ChannelOfText(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return static_cast<int>(std::clamp<qlonglong>(value, 0, 255));
}

// Outside a window there is no builder, so the layout is built later by an explicit LoadLayout
// call.
CLightControlUI::CLightControlUI(QWidget* parent) : ui::Box(ui::Box::Kind::Horizontal, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
    if (ui::WindowOf(this) != nullptr)
        LoadLayout();
}

// The effect combo marks a layout that is already built, so calling this again does nothing and
// returns true.
bool CLightControlUI::LoadLayout() {
    if (Control("light_combo_modeSelect") != nullptr)
        return true;
    ui::Window* window = ui::WindowOf(this);
    if (window == nullptr ||
        ui::Builder(*window).Build(QString::fromLatin1(kLayoutFile), this) == nullptr) {
        Z7_TRACE("lighting panel: layout %s not built", kLayoutFile);
        return false;
    }
    return true;
}

QWidget* CLightControlUI::Control(const char* name) const {
    return ui::Window::FindControl(const_cast<CLightControlUI*>(this), QString::fromLatin1(name));
}

// Enables the control for kOn and kOnHidden and disables it otherwise. It only ever hides the
// control and never shows it, so a control hidden here stays hidden until other code shows it.
void CLightControlUI::Apply(const char* name, GroupState state) {
    QWidget* control = Control(name);
    if (control == nullptr || state == G::kUntouched)
        return;
    control->setEnabled(state == G::kOn || state == G::kOnHidden);
    if (state == G::kOnHidden || state == G::kOffHidden)
        control->setVisible(false);
}

void CLightControlUI::FillEffectList(std::span<const storage::DefaultLight> effects,
                                     int brightness_max, int speed_max) {
    // The signal blocker keeps clear() and addItem() from raising selection notifications while
    // the list is rebuilt.
    if (auto* combo = dynamic_cast<ui::Combo*>(Control("light_combo_modeSelect"))) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        const ui::Window* window = ui::WindowOf(this);
        const ui::Language* language = window != nullptr ? window->language() : nullptr;
        for (size_t i = 0; i < effects.size(); ++i) {
            const QString id = QString::fromStdString(effects[i].name);
            QString text = id;
            // Without a language, or without an entry for the id, the raw effect name is shown.
            if (language != nullptr) {
                if (auto found = language->Text(id))
                    text = *found;
            }
            combo->addItem(text, id);
            // A language change shows the effect's name anew.
            combo->setItemData(combo->count() - 1, id, ui::kItemTextIdRole);
            // Hidden effects stay in the list as hidden rows, so a combo index is still the effect
            // number used by SelectEffect and ShowLightRecord.
            if (auto* list = qobject_cast<QListView*>(combo->view()))
                list->setRowHidden(static_cast<int>(i), !effects[i].visible);
        }
    }
    if (auto* slider = qobject_cast<QSlider*>(Control("deng_light_slider")))
        slider->setMaximum(brightness_max);
    if (auto* slider = qobject_cast<QSlider*>(Control("deng_speed_slider")))
        slider->setMaximum(speed_max);
}

// Values are set first and the option groups follow the record's mode last. The palette and the
// colour button get the same opaque colour built from the record's channels.
void CLightControlUI::ShowLightRecord(const storage::LightRecord& record) {
    const storage::EffectSettings& e = record.effect;
    SelectEffect(e.mode);
    SetBrightness(e.brightness);
    SetSpeed(e.speed);
    SetEditText(0, QString::number(e.red));
    SetEditText(1, QString::number(e.green));
    SetEditText(2, QString::number(e.blue));
    SetPaletteColour(Argb(e.red, e.green, e.blue));
    SetColourButton(Argb(e.red, e.green, e.blue));
    SetMulticolour(e.multi_color != 0);
    SetDirection(e.direction);
    SelectPresetColour(record.zzcc_led_mode);
    UpdateOptionGroups(kind_, e.mode);
}

void CLightControlUI::SelectEffect(int effect) {
    if (auto* combo = dynamic_cast<ui::Combo*>(Control("light_combo_modeSelect"))) {
        const QSignalBlocker quiet(combo);
        // An index outside the list clears the selection (-1) instead of keeping the old one.
        combo->setCurrentIndex(effect >= 0 && effect < combo->count() ? effect : -1);
    }
    // Runs even without the combo, so the groups always follow the requested effect.
    UpdateOptionGroups(kind_, effect);
}

int CLightControlUI::SelectedEffect() const {
    const auto* combo = qobject_cast<const QComboBox*>(Control("light_combo_modeSelect"));
    return combo != nullptr ? combo->currentIndex() : -1;
}

int CLightControlUI::EffectCount() const {
    const auto* combo = qobject_cast<const QComboBox*>(Control("light_combo_modeSelect"));
    return combo != nullptr ? combo->count() : 0;
}

void CLightControlUI::SelectCustomGroup(int group) {
    if (auto* combo = qobject_cast<QComboBox*>(Control("light_combo_custommodeSelect"))) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(group >= 0 && group < combo->count() ? group : -1);
    }
}

int CLightControlUI::CustomGroup() const {
    const auto* combo = qobject_cast<const QComboBox*>(Control("light_combo_custommodeSelect"));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void CLightControlUI::SelectPresetColour(int index) {
    if (auto* combo = qobject_cast<QComboBox*>(Control("light_combo_ZZCCmodeSelect"))) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int CLightControlUI::PresetColour() const {
    const auto* combo = qobject_cast<const QComboBox*>(Control("light_combo_ZZCCmodeSelect"));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void CLightControlUI::SetBrightness(int value) {
    if (auto* slider = qobject_cast<QSlider*>(Control("deng_light_slider"))) {
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

int CLightControlUI::Brightness() const {
    const auto* slider = qobject_cast<const QSlider*>(Control("deng_light_slider"));
    return slider != nullptr ? slider->value() : 0;
}

void CLightControlUI::SetSpeed(int value) {
    if (auto* slider = qobject_cast<QSlider*>(Control("deng_speed_slider"))) {
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

int CLightControlUI::Speed() const {
    const auto* slider = qobject_cast<const QSlider*>(Control("deng_speed_slider"));
    return slider != nullptr ? slider->value() : 0;
}

void CLightControlUI::SetEditText(int channel, const QString& text) {
    if (channel < 0 || channel > 2)
        return;
    // The channel check above keeps the kEdits index within its three names.
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kEdits[static_cast<size_t>(channel)]))) {
        const QSignalBlocker quiet(edit);
        edit->setText(text);
    }
}

QString CLightControlUI::EditText(int channel) const {
    if (channel < 0 || channel > 2)
        return {};
    const auto* edit =
        qobject_cast<const QLineEdit*>(Control(kEdits[static_cast<size_t>(channel)]));
    return edit != nullptr ? edit->text() : QString();
}

void CLightControlUI::SetPaletteColour(uint32_t argb) {
    if (auto* palette = dynamic_cast<ui::ColorPalette*>(Control("deng_Color_Pallet")))
        palette->SetSelectColor(QColor::fromRgba(argb));
}

uint32_t CLightControlUI::PaletteColour() const {
    const auto* palette = dynamic_cast<const ui::ColorPalette*>(Control("deng_Color_Pallet"));
    // Opaque black stands in when there is no palette, matching the alpha Argb always sets.
    return palette != nullptr ? palette->SelectColor().rgba() : 0xFF000000u;
}

void CLightControlUI::SetColourButton(uint32_t argb) {
    if (QWidget* button = Control("deng_colordp_btn"))
        ui::SetAttribute(button, QStringLiteral("bkcolor"), Hex(argb));
}

void CLightControlUI::SetMulticolour(bool on) {
    if (auto* option = dynamic_cast<ui::Option*>(Control("deng_7color_check"))) {
        const QSignalBlocker quiet(option);
        option->Selected(on);
    }
}

bool CLightControlUI::Multicolour() const {
    const auto* option = dynamic_cast<const ui::Option*>(Control("deng_7color_check"));
    return option != nullptr && option->IsSelected();
}

// Direction 1 selects the left option; every other value, 0 or anything else, selects the right
// one.
void CLightControlUI::SetDirection(int direction) {
    const auto set = [this](const char* name, bool on) {
        if (auto* option = dynamic_cast<ui::Option*>(Control(name))) {
            const QSignalBlocker quiet(option);
            option->Selected(on);
        }
    };
    set("deng_FXL_check", direction == 1);
    set("deng_FXR_check", direction != 1);
}

// Splits the ARGB value into the three edits, e.g. 0xFF1E90FF shows 30, 144 and 255. Multicolour
// is cleared because a single colour was picked; set_palette false leaves the palette alone, for
// example when the palette itself was the source.
void CLightControlUI::ShowColour(uint32_t argb, bool set_palette) {
    SetEditText(0, QString::number((argb >> 16) & 0xFF));
    SetEditText(1, QString::number((argb >> 8) & 0xFF));
    SetEditText(2, QString::number(argb & 0xFF));
    SetMulticolour(false);
    if (set_palette)
        SetPaletteColour(argb);
    SetColourButton(argb);
}

void CLightControlUI::ShowSameModeButton(bool shown) {
    // QPointer reads null once the page's button is destroyed, so a stale button is never touched.
    if (QWidget* button = same_mode_.data())
        button->setVisible(shown);
}

// Order matters here. The same-mode button is hidden first and shown again only at the end. The
// direction and speed layouts are enabled or shown before Apply, so Apply can then disable or hide
// them per the plan; for "0001h0" the speed layout is shown, then enabled and hidden by Apply.
void CLightControlUI::UpdateOptionGroups(int kind, int effect) {
    const LightGroupPlan plan = LightGroupsFor(kind, effect);
    if (QWidget* effects = Control("lighteffect_layout"))
        effects->setEnabled(true);
    if (plan.same_mode_touched)
        ShowSameModeButton(false);
    // For whole groups, kOn and kOnHidden both mean visible; kOff and kOffHidden hide the group.
    const auto shown = [this](const char* name, GroupState state) {
        QWidget* control = Control(name);
        if (control == nullptr || state == G::kUntouched)
            return;
        control->setVisible(state == G::kOn || state == G::kOnHidden);
    };
    // The groups the row shows or hides as a whole.
    shown("lightcustom_layout", plan.custom);
    shown("light_combo_ZZCCmodeSelectLayout", plan.preset);
    shown("light_combo_AudiomodeSelectLayout", plan.audio_mode);
    if (plan.light_colour != G::kUntouched) {
        if (QWidget* colours = Control("light_color_layout"))
            colours->setEnabled(plan.light_colour == G::kOn);
    }
    if (plan.direction != G::kUntouched) {
        if (QWidget* direction = Control("deng_fx_layout"))
            direction->setEnabled(true);
    }
    if (plan.speed != G::kUntouched) {
        if (QWidget* speed = Control("deng_speed_layout"))
            speed->setVisible(true);
    }
    // Tab 1 holds the audio colour page; only rows with the audio flag select it, and the keyboard
    // and mouse kinds otherwise select page 0.
    if (plan.tab_page >= 0) {
        if (auto* tabs = dynamic_cast<ui::TabLayout*>(Control("light_color_tablayout")))
            tabs->SelectItem(plan.tab_page);
    }
    if (plan.left_text != nullptr) {
        if (QWidget* left = Control("deng_FXL_check"))
            ui::SetAttribute(left, QStringLiteral("textid"), QString::fromLatin1(plan.left_text));
        if (QWidget* right = Control("deng_FXR_check"))
            ui::SetAttribute(right, QStringLiteral("textid"), QString::fromLatin1(plan.right_text));
    }
    Apply("deng_7color_check", plan.multicolour);
    Apply("deng_color_layout", plan.colour);
    Apply("colorpallet_layout", plan.palette);
    Apply("deng_light_layout", plan.brightness);
    Apply("deng_speed_layout", plan.speed);
    Apply("deng_fx_layout", plan.direction);
    // The button needs both the effect's same-mode flag and the page's permission.
    if (plan.same_mode && same_mode_allowed_)
        ShowSameModeButton(true);
}

// Re-runs the group update for the current effect, so the same-mode button follows the permission
// at once.
void CLightControlUI::SetSameModePermission(bool allowed) {
    same_mode_allowed_ = allowed;
    UpdateOptionGroups(kind_, SelectedEffect());
}

// Builds the control name from n, e.g. n = 3 gives "color_option_3"; a missing option reads 0.
uint32_t CLightControlUI::QuickColour(int n) const {
    return BackgroundOf(Control(("color_option_" + std::to_string(n)).c_str()));
}

uint32_t CLightControlUI::AudioQuickColour(int n) const {
    return BackgroundOf(Control(("audiocolor_option_" + std::to_string(n)).c_str()));
}

// ---- Music colours ----

bool CLightControlUI::ShowAudioLight(const storage::AudioLightRecord& record) {
    // The mode combo and the colour button are required. Without either, nothing is shown and
    // audio_ keeps its previous record.
    auto* mode = qobject_cast<QComboBox*>(Control("light_combo_audiomodeSelect"));
    if (mode == nullptr) {
        Z7_TRACE("lighting panel: the audio mode list is missing");
        return false;
    }
    QWidget* button = Control("deng_audiocolordp_btn");
    if (button == nullptr) {
        Z7_TRACE("lighting panel: the audio colour button is missing");
        return false;
    }
    // Stored before the controls change, so AudioRecord() returns what the panel shows.
    audio_ = record;
    {
        const QSignalBlocker quiet(mode);
        mode->setCurrentIndex(record.audio_mode < mode->count() ? record.audio_mode : -1);
    }
    // color_type 1 shows the foreground channels; any other value shows the background ones.
    const bool foreground = record.color_type == 1;
    const int red = foreground ? record.fg_red : record.bk_red;
    const int green = foreground ? record.fg_green : record.bk_green;
    const int blue = foreground ? record.fg_blue : record.bk_blue;
    const auto select = [this](const char* name, bool on) {
        if (auto* option = dynamic_cast<ui::Option*>(Control(name))) {
            const QSignalBlocker quiet(option);
            option->Selected(on);
        }
    };
    select("audio_FgColor_check", foreground);
    select("audio_BkColor_check", !foreground);
    // The seven-colour option is only updated for a foreground colour; for a background colour it
    // keeps its state.
    if (foreground)
        select("deng_7audiocolor_check", record.seven_color != 0);
    ShowAudioColour(Argb(red, green, blue), true);
    // Both colour groups are enabled only when the audio mode index is not 0.
    for (const char* group : {"light_audiocolor_layout", "audiocolorpallet_layout"}) {
        if (QWidget* layout = Control(group))
            layout->setEnabled(record.audio_mode != 0);
    }
    return true;
}

// Same layout as ShowColour, using the audio edits, palette and button; the seven-colour option is
// left as it is.
void CLightControlUI::ShowAudioColour(uint32_t argb, bool set_palette) {
    const int channels[] = {static_cast<int>((argb >> 16) & 0xFF),
                            static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
    for (size_t i = 0; i < kAudioEdits.size(); ++i) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(kAudioEdits[i]))) {
            const QSignalBlocker quiet(edit);
            edit->setText(QString::number(channels[i]));
        }
    }
    if (set_palette) {
        if (auto* palette = dynamic_cast<ui::ColorPalette*>(Control("deng_audioColor_Pallet")))
            palette->SetSelectColor(QColor::fromRgba(argb));
    }
    if (QWidget* button = Control("deng_audiocolordp_btn"))
        ui::SetAttribute(button, QStringLiteral("bkcolor"), Hex(argb));
}

std::optional<storage::AudioLightRecord> CLightControlUI::ReadAudioLight(
    const storage::AudioLightRecord& base, bool take_colour) const {
    const auto* mode = qobject_cast<const QComboBox*>(Control("light_combo_audiomodeSelect"));
    const auto* seven = dynamic_cast<const ui::Option*>(Control("deng_7audiocolor_check"));
    const auto* background = dynamic_cast<const ui::Option*>(Control("audio_BkColor_check"));
    const auto* foreground = dynamic_cast<const ui::Option*>(Control("audio_FgColor_check"));
    const QWidget* button = Control("deng_audiocolordp_btn");
    if (mode == nullptr || seven == nullptr || background == nullptr || foreground == nullptr ||
        button == nullptr) {
        Z7_TRACE("lighting panel: audio colour controls missing, nothing read");
        return std::nullopt;
    }
    // Fields the panel does not show, such as the colour of the unselected side, keep their values
    // from base.
    storage::AudioLightRecord record = base;
    // No selection (-1) is stored as mode 0.
    record.audio_mode = static_cast<uint8_t>(std::max(0, mode->currentIndex()));
    record.seven_color = seven->IsSelected() ? 1 : 0;
    // With the background option selected, the type becomes 1 only when base was 0 and the
    // foreground option is selected too; otherwise 0. Without it the type is 1. Example: base 0,
    // both options selected gives 1; base 1 with the same options gives 0.
    if (background->IsSelected())
        record.color_type = base.color_type == 0 && foreground->IsSelected() ? 1 : 0;
    else
        record.color_type = 1;
    if (take_colour) {
        // The colour comes from the button's background, which ShowAudioColour sets through
        // "bkcolor". It goes into the foreground or background channels according to the type just
        // chosen.
        const uint32_t argb = BackgroundOf(button);
        const auto r = static_cast<uint8_t>((argb >> 16) & 0xFF);
        const auto g = static_cast<uint8_t>((argb >> 8) & 0xFF);
        const auto b = static_cast<uint8_t>(argb & 0xFF);
        if (record.color_type == 1) {
            record.fg_red = r;
            record.fg_green = g;
            record.fg_blue = b;
        } else {
            record.bk_red = r;
            record.bk_green = g;
            record.bk_blue = b;
        }
    }
    return record;
}

uint32_t CLightControlUI::AudioPaletteColour() const {
    const auto* palette = dynamic_cast<const ui::ColorPalette*>(Control("deng_audioColor_Pallet"));
    return palette != nullptr ? palette->SelectColor().rgba() : 0xFF000000u;
}

std::optional<QString> CLightControlUI::AudioEditText(int channel) const {
    // A channel outside 0..2 gives an empty text rather than nullopt; nullopt means the edit
    // itself is missing.
    if (channel < 0 || channel > 2)
        return QString();
    const auto* edit =
        qobject_cast<const QLineEdit*>(Control(kAudioEdits[static_cast<size_t>(channel)]));
    if (edit == nullptr) {
        Z7_TRACE("lighting panel: audio colour edits missing");
        return std::nullopt;
    }
    return edit->text();
}

}  // namespace zepho7::panels
