/*
 * Runs the colour picker window: it builds its layout, reads the saved palette state, shows the
 * caller's colour, then turns the layout's notifications into picks. Each pick (a swatch, a
 * collected slot, the palette control or the three channel edits) sets current_, moves the palette
 * selection, refreshes the preview and edits, and also stores the colour in the collected slot
 * while one is selected. Swatch and slot changes go to a PaletteWriter, whose failures are queued
 * back to this window. Prepare must run before Open or DoModal; Finish then ends the window once,
 * hides it, quits any local loop and calls the done callback.
 */
#include "appearance/color_select_wnd.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>

#include "appearance/data_notices.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "ui/attributes.h"
#include "ui/controls.h"

namespace zepho7::appearance {

namespace {

// The DPIs SetWndDPI accepts; any other value is traced and replaced with 96.
constexpr int kDpis[] = {48, 72, 96, 120, 144, 168, 192};
constexpr char kSwatchPrefix[] = "color_option_";
constexpr char kSlotPrefix[] = "collect_color_option_";
constexpr const char* kEdits[3] = {"color_edit_r", "color_edit_g", "color_edit_b"};

using ui::IsName;

// The n of "<prefix>n" for n in 0..19, else -1.
int IndexOf(const QString& name, const char* prefix) {
    const QLatin1String p(prefix);
    if (!name.startsWith(p, Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    // Parses what follows the prefix, which is matched ignoring case: "color_option_7" gives 7,
    // while "color_option_20" fails the range and "color_option_x" fails toInt, both giving -1.
    const int n = QStringView(name).mid(p.size()).toInt(&ok);
    return ok && n >= 0 && n < kPaletteSlots ? n : -1;
}

// The text form used for the "bkcolor" attribute, as FormatPaletteColour writes it.
QString ColourText(uint32_t colour) {
    return QString::fromStdString(FormatPaletteColour(colour));
}

// Callers treat nullopt, given for no button or an invalid decor colour, as "no colour in the
// layout".
std::optional<uint32_t> Background(const ui::Button* button) {
    if (button == nullptr)
        return std::nullopt;
    const QColor colour = const_cast<ui::Button*>(button)->decor().bk_color;
    if (!colour.isValid())
        return std::nullopt;
    return static_cast<uint32_t>(colour.rgba());
}

// Unselects every option of the button's exclusive group (Qt keeps one selected otherwise).
void Unselect(QAbstractButton* button) {
    if (button == nullptr || !button->isChecked())
        return;
    QButtonGroup* group = button->group();
    // Lifting exclusivity only for the change lets the checked button be unchecked, and the
    // group's previous mode is put back afterwards.
    const bool exclusive = group != nullptr && group->exclusive();
    if (exclusive)
        group->setExclusive(false);
    // With the button's signals blocked, the uncheck emits nothing that could come back as a
    // selection change.
    const QSignalBlocker quiet(button);
    button->setChecked(false);
    if (exclusive)
        group->setExclusive(true);
}

}  // namespace

CColorSelectWnd::CColorSelectWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                                 const ui::Language* language, QWidget* owner,
                                 std::filesystem::path user_folder,
                                 std::filesystem::path default_folder)
    : ui::Window(skin, factory, owner),
      user_folder_(std::move(user_folder)),
      default_folder_(std::move(default_folder)) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(QString::fromLatin1(kClassName));
    setWindowTitle(QString::fromLatin1(kWindowName));
    setFocusPolicy(Qt::ClickFocus);  // Escape, and edits lose the focus on a click elsewhere
    SetLanguage(language);
    // The writer is bound to the user file, never the shipped copy, even when the colours were
    // read from the shipped one.
    writer_ = std::make_unique<PaletteWriter>(UserFile(), [this](const std::string& why) {
        // From the writer's thread; the writer ends before this window does.
        QMetaObject::invokeMethod(
            this, [this, why] { TellSaveFailed(why); }, Qt::QueuedConnection);
    });
}

CColorSelectWnd::~CColorSelectWnd() {
    writer_.reset();  // what was picked is written before the window goes
    // A DoModal still waiting is released, so that it can see through its QPointer that the window
    // is gone.
    if (loop_ != nullptr)
        loop_->quit();
    // Not finished with done_ still set means the window was destroyed while open, so the callback
    // gets kClosed and colour 0, once.
    if (!finished_ && done_) {
        // Taken away with its owner while open: nothing was confirmed.
        auto done = std::move(done_);
        done(kClosed, 0);
    }
}

std::filesystem::path CColorSelectWnd::UserFile() const {
    return user_folder_ / kPaletteFileName;
}

void CColorSelectWnd::SetWndDPI(int dpi) {
    // A DPI of 110, for example, is not in kDpis, so it is traced and 96 used.
    if (std::find(std::begin(kDpis), std::end(kDpis), dpi) == std::end(kDpis)) {
        Z7_TRACE("SET_WND DPI SET ERROR");
        dpi = 96;
    }
    SetDPI(dpi);
}

bool CColorSelectWnd::Prepare(uint32_t colour, int dpi) {
    // Stored before Create so that the initialisation's LoadFile shows this colour through
    // ShowColor(current_).
    current_ = colour;
    SetWndDPI(dpi);  // before the layout is built, so its sizes come out scaled
    if (!Create(QString::fromLatin1(kLayout)))
        return false;
    // Centred over the program window that asks, or on the screen without one; wholly on the
    // screen either way (a small owner at a high DPI would leave its title bar off the top).
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (over == nullptr || !over->isVisible()) {
        CenterWindow();
        return true;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(over->frameGeometry().center());
    if (const QScreen* screen = over->screen()) {
        const QRect room = screen->availableGeometry();
        // Keeps the frame inside the available area: with room 0..1919 wide and a 400-wide frame
        // centred at left 1700, left becomes max(0, min(1700, 1920 - 400)) = 1520.
        frame.moveLeft(
            std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
        frame.moveTop(
            std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
    }
    move(frame.topLeft());
    return true;
}

// Bounds-checked access: -1, the value of selected_collected_ when no slot is selected, gives
// nullptr instead of reading outside the arrays.
ui::Option* CColorSelectWnd::Swatch(int n) const {
    return n >= 0 && n < kPaletteSlots ? swatches_[n] : nullptr;
}

ui::Option* CColorSelectWnd::Slot(int n) const {
    return n >= 0 && n < kPaletteSlots ? slots_[n] : nullptr;
}

void CColorSelectWnd::InitWindow() {
    // Controls are looked up once by name; any the layout lacks stay nullptr, and the code that
    // uses them checks for that.
    palette_ = Find<ui::ColorPalette>(QStringLiteral("Pallet"));
    for (int i = 0; i < kPaletteSlots; ++i) {
        swatches_[i] = Find<ui::Option>(QLatin1String(kSwatchPrefix) + QString::number(i));
        slots_[i] = Find<ui::Option>(QLatin1String(kSlotPrefix) + QString::number(i));
    }
    LoadFile();
}

void CColorSelectWnd::LoadFile() {
    // Given both the user file and the shipped copy in the default folder; load.source records
    // where the colours came from, for Source().
    const PaletteLoad load = LoadPaletteDocument(UserFile(), default_folder_ / kPaletteFileName);
    source_ = load.source;
    const PaletteFileState state = ReadPaletteState(load.document);
    if (state.unreadable_colours > 0)
        Z7_TRACE("palette: %d colours of %s are unreadable; the layout's are kept",
                 state.unreadable_colours, UserFile().c_str());

    // ShowColor clears the preview's image, so SetColorCycle comes after it to put the cycle image
    // back when colour_cycle_ is on.
    ShowColor(current_);
    SetColorCycle(colour_cycle_);

    // The swatches keep the layout's colours; only which one is selected comes from the file.
    // Shown without a notification: the caller's colour stays the current one.
    if (state.selected_swatch)
        selected_swatch_ = *state.selected_swatch;
    // The swatch at selected_swatch_ (kDefaultSwatch, 4, when the file names none) is selected and
    // every other swatch unselected, with the selection's signals blocked.
    for (int i = 0; i < kPaletteSlots; ++i) {
        if (ui::Option* swatch = Swatch(i); swatch != nullptr && i == selected_swatch_) {
            const QSignalBlocker quiet(swatch);
            swatch->Selected(true);
        } else {
            Unselect(swatch);
        }
    }
    ShowCollected(state);
}

void CColorSelectWnd::ShowCollected(const PaletteFileState& state) {
    for (int i = 0; i < kPaletteSlots; ++i) {
        ui::Option* slot = Slot(i);
        const PaletteSlot& stored = state.collected[i];
        if (slot == nullptr || !stored.colour)
            continue;  // an empty or unreadable slot keeps the layout's look
        // The userdata is copied even when it is not kSlotFilled, but only a filled slot gets the
        // stored colour and loses its border.
        ui::SetAttribute(slot, QStringLiteral("userdata"),
                         QString::fromStdString(stored.user_data));
        if (stored.user_data == kSlotFilled)
            FillSlot(slot, *stored.colour);
    }
    // No collected slot starts selected, so no pick is stored into a slot until the user selects
    // one.
    selected_collected_ = -1;
    for (ui::Option* slot : slots_)
        Unselect(slot);
}

// ChooseCollected takes a colour only from slots whose userdata is kSlotFilled; the border is
// dropped so that the colour shows.
void CColorSelectWnd::FillSlot(ui::Option* slot, uint32_t colour) {
    ui::SetAttribute(slot, QStringLiteral("bkcolor"), ColourText(colour));
    ui::SetAttribute(slot, QStringLiteral("userdata"), QString::fromLatin1(kSlotFilled));
    ui::SetAttribute(slot, QStringLiteral("bordersize"), QStringLiteral("0"));
}

// The preview's background is what ResultColor reads, so this sets what confirming returns.
void CColorSelectWnd::SetPreview(uint32_t colour) {
    if (QWidget* preview = FindControl(QStringLiteral("color_show_btn")))
        ui::SetAttribute(preview, QStringLiteral("bkcolor"), ColourText(colour));
}

// Alpha is forced to opaque: 0x00336699 is selected as 0xFF336699.
void CColorSelectWnd::SelectInPalette(uint32_t colour) {
    if (palette_ != nullptr)
        palette_->SetSelectColor(QColor::fromRgba(colour | 0xFF000000u));
}

void CColorSelectWnd::ShowChannels(uint32_t colour) {
    // Splits ARGB into red, green and blue, so 0xFF336699 shows 51, 102 and 153.
    const uint32_t channels[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
    for (int i = 0; i < 3; ++i) {
        if (auto* edit = Find<QLineEdit>(QLatin1String(kEdits[i])))
            edit->setText(QString::number(channels[i]));
    }
}

// The preview's image is cleared first, so that the colour shows rather than the cycle image.
void CColorSelectWnd::ShowColor(uint32_t colour) {
    if (QWidget* preview = FindControl(QStringLiteral("color_show_btn")))
        ui::SetAttribute(preview, QStringLiteral("bkimage"), QString());
    SetPreview(colour);
    SelectInPalette(colour);
    current_ = colour;
    ShowChannels(colour);
}

void CColorSelectWnd::SetColorCycle(bool on) {
    colour_cycle_ = on;
    if (auto* option = Find<ui::Option>(QStringLiteral("7color"))) {
        // Blocked so that setting the option here emits no signal from it.
        const QSignalBlocker quiet(option);
        option->Selected(on);
    }
    if (QWidget* preview = FindControl(QStringLiteral("color_show_btn")))
        ui::SetAttribute(preview, QStringLiteral("bkimage"),
                         on ? QString::fromLatin1(kColourCycleImage) : QString());
}

void CColorSelectWnd::EnableColorCycle(bool enabled) {
    if (QWidget* option = FindControl(QStringLiteral("7color")))
        option->setEnabled(enabled);
    if (QWidget* area = FindControl(QStringLiteral("7color_layout")))
        area->setVisible(enabled);
    // Disabling also turns the cycle off, so a hidden option cannot stay on.
    if (!enabled)
        SetColorCycle(false);
}

uint32_t CColorSelectWnd::ResultColor() const {
    // Read from the preview control, not from current_; it is 0 when the preview is missing or has
    // no valid colour.
    return Background(Find<ui::Button>(QStringLiteral("color_show_btn"))).value_or(0);
}

void CColorSelectWnd::ChooseSwatch(int n) {
    ui::Option* swatch = Swatch(n);
    const auto colour = Background(swatch);
    // A swatch without a layout colour is ignored: neither the selection nor the current colour
    // changes.
    if (!colour) {
        Z7_TRACE("palette: swatch %d has no colour in the layout", n);
        return;
    }
    selected_swatch_ = n;
    // Only the swatch selection is saved here; ApplyToCollected below also saves the collected
    // slots when one is selected, and it updates the preview.
    Save(kSaveSwatches);
    current_ = *colour;
    SelectInPalette(current_);
    ApplyToCollected();
    ShowChannels(current_);
}

void CColorSelectWnd::ChooseCollected(int n) {
    // Remembered even for an empty slot, so ApplyToCollected fills that slot with the next colour
    // picked while it stays selected.
    selected_collected_ = n;
    ui::Option* slot = Slot(n);
    if (ui::UserData(slot) != QLatin1String(kSlotFilled))
        return;  // an empty slot waits for the next colour picked
    Save(kSaveCollected);
    // A filled slot's colour becomes current and the cycle goes off; ShowColor does not go through
    // ApplyToCollected, so the slot is not saved again here.
    if (const auto colour = Background(slot)) {
        ShowColor(*colour);
        SetColorCycle(false);
    }
}

void CColorSelectWnd::TakeEdits() {
    uint32_t channels[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        auto* edit = Find<QLineEdit>(QLatin1String(kEdits[i]));
        if (edit == nullptr)
            continue;
        const QString text = edit->text().trimmed();
        // A value outside 0..255 is pulled to the nearer end, so 300 becomes 255.
        const int64_t value = std::clamp<int64_t>(storage::ParseDecimal(text.toStdString()),
                                                  int64_t{0}, int64_t{255});
        channels[i] = static_cast<uint32_t>(value);
        // What is taken is what the edit shows: an empty field reads 0, too much reads 255.
        if (text != QString::number(value))
            edit->setText(QString::number(value));
        // Cleared so that Notify does not take the same text again on the next click.
        edit->setModified(false);
    }
    // Built opaque: edits reading 51, 102 and 153 give 0xFF336699.
    current_ = 0xFF000000u | channels[0] << 16 | channels[1] << 8 | channels[2];
    SelectInPalette(current_);
    ApplyToCollected();
}

void CColorSelectWnd::ApplyToCollected() {
    ui::Option* slot = Slot(selected_collected_);
    // Only a slot that is still selected is filled; a remembered slot that has since been
    // unselected keeps its colour.
    if (slot != nullptr && slot->IsSelected()) {
        FillSlot(slot, current_);
        Save(kSaveCollected);
    }
    // The cycle goes off after every pick, so the picked colour replaces the cycle image in the
    // preview.
    SetPreview(current_);
    SetColorCycle(false);
}

void CColorSelectWnd::Save(int what) {
    if (what & kSaveSwatches) {
        PaletteWriter::Swatches colours;
        for (int i = 0; i < kPaletteSlots; ++i)
            colours[i] = Background(Swatch(i));
        writer_->SaveSwatches(colours, selected_swatch_);
    }
    if (what & kSaveCollected) {
        PaletteWriter::Collected collected;
        for (int i = 0; i < kPaletteSlots; ++i) {
            // A slot missing from the layout leaves its entry as default-constructed.
            if (ui::Option* slot = Slot(i))
                collected[i] = PaletteSlot{Background(slot), ui::UserData(slot).toStdString()};
        }
        writer_->SaveCollected(collected, selected_collected_);
    }
}

void CColorSelectWnd::FlushSaves() {
    // Blocks the calling thread until the writer has written what was handed to it so far.
    writer_->Wait();
}

void CColorSelectWnd::TellSaveFailed(const std::string& why) {
    Z7_TRACE("palette: colours not saved: %s", why.c_str());
    if (told_save_failed_)
        return;  // once per opening: the colours keep changing while the user picks
    told_save_failed_ = true;
    QString text = LanguageText(language(), QStringLiteral("message_palette_not_saved"));
    // LanguageText returns the id itself when the language lacks that text, which is how the
    // English fallback gets chosen.
    if (text == QLatin1String("message_palette_not_saved"))
        text = QStringLiteral("The colours could not be saved (%s).");
    // Every %s in the text is replaced with the writer's reason.
    text.replace(QStringLiteral("%s"), QString::fromStdString(why));
    // Over this window, or over its owner once it is closed.
    QWidget* over = isVisible() ? static_cast<QWidget*>(this) : parentWidget();
    if (over != nullptr)
        ShowMessageBox(over, text, MsgText::kPlain, MsgButtons::kConfirm);
}

void CColorSelectWnd::ShowDataNotices() {
    appearance::ShowDataNotices(this);
}

void CColorSelectWnd::Open(Done done) {
    // Resets what an earlier Finish left, so that the window can be opened again and the next
    // Finish acts.
    done_ = std::move(done);
    finished_ = false;
    result_ = kClosed;
    // With an owner only the owner's window is blocked; without one the whole application is.
    setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    setFocus();
    // A damaged file found while the window was built is told about over it.
    QTimer::singleShot(0, this, [this] { ShowDataNotices(); });
}

int CColorSelectWnd::DoModal() {
    // The window can be deleted while the loop runs, for example with its owner, and the QPointer
    // shows that before any member is touched.
    QPointer<CColorSelectWnd> self(this);
    QEventLoop loop;
    loop_ = &loop;
    Open({});
    // The loop is skipped if the window has already finished, because a quit issued before exec
    // does not end a loop started later.
    if (!finished_)
        loop.exec(QEventLoop::DialogExec);
    if (!self)
        return kClosed;
    loop_ = nullptr;
    return result_;
}

void CColorSelectWnd::Finish(int result) {
    // Only the first of the close paths (buttons, Escape, the close event, the owner's
    // destruction) counts.
    if (finished_)
        return;
    finished_ = true;
    result_ = result;
    // The colour is read from the preview only for kConfirmed; kConfirmedWithoutPalette and
    // kClosed report 0.
    const uint32_t colour = result == kConfirmed ? ResultColor() : 0;
    Z7_TRACE("palette: closed with %d, colour %s", result, FormatPaletteColour(colour).c_str());
    hide();
    if (loop_ != nullptr)
        loop_->quit();
    if (done_) {
        auto done = std::move(done_);
        done(result, colour);  // may delete this window later
    }
}

void CColorSelectWnd::Notify(const ui::Notification& n) {
    if (finished_) {
        // An edit losing the focus as the window hides changes nothing any more.
        ui::Window::Notify(n);
        return;
    }
    const QString& name = n.sender_name;
    // Edits are left out, so that an edit's own notifications do not set off the take below.
    const bool is_edit = qobject_cast<QLineEdit*>(n.sender.data()) != nullptr;
    if (!is_edit && (n.type == QLatin1String(ui::notify::kClick) ||
                     n.type == QLatin1String(ui::notify::kSelectChanged))) {
        // A value typed but not taken yet counts before the click that follows it, as leaving
        // the field would (buttons do not take the focus from it).
        for (const char* edit_name : kEdits) {
            auto* edit = Find<QLineEdit>(QLatin1String(edit_name));
            if (edit != nullptr && edit->isModified()) {
                TakeEdits();
                break;
            }
        }
    }

    if (n.type == QLatin1String(ui::notify::kSelectChanged)) {
        // wparam 1 means that the option became selected, and a deselection is ignored here; the
        // sender is kept so that the click that follows does not choose it again.
        if (const int swatch = IndexOf(name, kSwatchPrefix); swatch >= 0 && n.wparam == 1) {
            selected_in_click_ = n.sender;
            ChooseSwatch(swatch);
        } else if (const int slot = IndexOf(name, kSlotPrefix); slot >= 0 && n.wparam == 1) {
            selected_in_click_ = n.sender;
            ChooseCollected(slot);
        } else if (IsName(name, "7color")) {
            SetColorCycle(n.wparam == 1);
        }
    } else if (n.type == QLatin1String(ui::notify::kCheckClick) && IsName(name, "7color")) {
        if (auto* option = Find<ui::Option>(QStringLiteral("7color")))
            SetColorCycle(option->IsSelected());
    } else if (n.type == QLatin1String(ui::notify::kColorChanged) && IsName(name, "Pallet")) {
        if (palette_ != nullptr) {
            // Forced opaque, as when current_ comes from the edits.
            current_ = palette_->SelectColor().rgba() | 0xFF000000u;
            ApplyToCollected();
            ShowChannels(current_);
        }
    } else if ((n.type == QLatin1String(ui::notify::kKillFocus) ||
                n.type == QLatin1String(ui::notify::kReturn)) &&
               (IsName(name, kEdits[0]) || IsName(name, kEdits[1]) || IsName(name, kEdits[2]))) {
        TakeEdits();
    } else if (n.type == QLatin1String(ui::notify::kClick)) {
        const int swatch = IndexOf(name, kSwatchPrefix);
        const int slot = IndexOf(name, kSlotPrefix);
        if (swatch >= 0 || slot >= 0) {
            // The option was selected already: no "selectchanged" came, the click still picks.
            if (selected_in_click_ != n.sender) {
                if (swatch >= 0)
                    ChooseSwatch(swatch);
                else
                    ChooseCollected(slot);
            }
            // Cleared after every option click, so that the next click on the same option, still
            // selected, picks it again.
            selected_in_click_ = nullptr;
        } else if (IsName(name, "okbtn")) {
            // Without a palette control the result is kConfirmedWithoutPalette, which Finish
            // reports with colour 0.
            Finish(palette_ != nullptr ? kConfirmed : kConfirmedWithoutPalette);
        } else if (IsName(name, "closebtn") || IsName(name, "laterbtn")) {
            Finish(kClosed);
        } else {
            // Any other click is offered to the title buttons; whether one handled it is not used.
            static_cast<void>(OnTitleButton(name));
        }
    }
    // The base window gets every notification, after this window has acted on it.
    ui::Window::Notify(n);
}

void CColorSelectWnd::closeEvent(QCloseEvent* event) {
    // The window manager's close ends this window only, as its close button does.
    Finish(kClosed);
    event->accept();
}

void CColorSelectWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        Finish(kClosed);
    else
        ui::Window::keyPressEvent(event);
}

void CColorSelectWnd::changeEvent(QEvent* event) {
    ui::Window::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        ShowMaximiseOrRestore();
}

CColorSelectWnd* OpenColorPalette(QWidget* owner, const storage::DataFolders& folders,
                                  const PaletteRequest& request, CColorSelectWnd::Done done) {
    ui::Window* window = ui::WindowOf(owner);
    // Without a program window there is no skin to build from, so done gets kClosed and 0 at once
    // and nullptr is returned.
    if (window == nullptr) {
        Z7_TRACE("palette: no program window to open it over");
        if (done)
            done(CColorSelectWnd::kClosed, 0);
        return nullptr;
    }
    // Owned by the program window, so it goes away with it even while shown.
    auto* palette =
        new CColorSelectWnd(window->skin(), window->factory(), window->language(), window->window(),
                            folders.UserData(), folders.DefaultData());
    // When the layout cannot be built the window is deleted straight away and done still runs once
    // with kClosed.
    if (!palette->Prepare(request.colour, window->DPI())) {
        Z7_TRACE("palette: layout %s missing", CColorSelectWnd::kLayout);
        delete palette;
        if (done)
            done(CColorSelectWnd::kClosed, 0);
        return nullptr;
    }
    palette->EnableColorCycle(request.colour_cycle_allowed);
    // The callback can run after the window is gone (the destructor calls it), so the guard keeps
    // deleteLater for a live window; done runs before deletion is scheduled.
    QPointer<CColorSelectWnd> guard(palette);
    palette->Open([guard, done = std::move(done)](int result, uint32_t colour) {
        if (done)
            done(result, colour);
        if (guard)
            guard->deleteLater();
    });
    return palette;
}

}  // namespace zepho7::appearance
