/*
 * Edits a copy of the audio style record in a skinned tool window. The constructor clamps the
 * current style. InitWindow sets the range of the three level sliders and fills the name edits,
 * then selects the stored style. Layout notifications then drive the window: selecting a tab makes
 * SelectStyle record the style and show its levels, while slider and edit notifications write
 * values back into styles_. CloseWindow runs once; on confirm it gathers pending names and slider
 * values, then hides the window and hands the record to the Closed callback, which OpenMusicWindow
 * wires to delete the window afterwards.
 */
#include "appearance/music_wnd.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <iterator>

#include "base/trace.h"
#include "ui/controls.h"
#include "ui/language.h"

namespace zepho7::appearance {

namespace {

// The DPI values Prepare accepts; any other value is traced and replaced by 96.
constexpr int kDpis[] = {48, 72, 96, 120, 144, 168, 192};
// Slider names indexed by level 0..2, the same index used as the second subscript of
// styles_.levels.
constexpr const char* kLevelSliders[3] = {"audio_r_slider", "audio_g_slider", "audio_b_slider"};

using ui::IsName;

// Builds control and text ids, e.g. Numbered("audio_select_tab", 2) gives "audio_select_tab2";
// callers pass style + 1, so the ids count from 1.
QString Numbered(const char* prefix, int number) {
    return QString::fromLatin1(prefix) + QString::number(number);
}

// The number after `prefix` in `name` (1..4), or 0.
int StyleNumber(const QString& name, const char* prefix) {
    const QLatin1String head(prefix);
    if (!name.startsWith(head, Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    // The whole rest after the prefix must parse as an integer: "audio_edit_name3" gives 3, while
    // "audio_edit_name3x" or a bare "audio_edit_name" fails toInt and yields 0.
    const int number = name.mid(head.size()).toInt(&ok);
    // 0 doubles as "not one of these controls", so callers test number > 0 and subtract 1 to get
    // the style index.
    return ok && number >= 1 && number <= storage::kAudioStyles ? number : 0;
}

}  // namespace

CMusicWnd::CMusicWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                     const ui::Language* language, QWidget* owner, storage::AudioStyleRecord styles)
    : ui::Window(skin, factory, owner), styles_(std::move(styles)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QString::fromLatin1(kClassName));
    SetLanguage(language);
    // A stored current style past the last one is pulled back to kAudioStyles - 1, so current
    // always names one of the styles; for example, a stored 7 becomes the last style.
    styles_.current = std::min<uint8_t>(styles_.current, storage::kAudioStyles - 1);
}

QString CMusicWnd::DefaultName(const ui::Language* language, int style) {
    // The language is asked for the 1-based id; with no language or no such text, style 2 falls
    // back to "Style 3".
    const QString id = Numbered("music_style_name_", style + 1);
    if (language != nullptr) {
        if (std::optional<QString> text = language->Text(id))
            return *text;
    }
    return QStringLiteral("Style %1").arg(style + 1);
}

bool CMusicWnd::Prepare(int dpi) {
    // An unsupported DPI is not refused; it becomes 96, so Create still runs.
    if (std::find(std::begin(kDpis), std::end(kDpis), dpi) == std::end(kDpis)) {
        Z7_TRACE("SET_WND DPI SET ERROR");
        dpi = 96;
    }
    SetDPI(dpi);
    // False only when Create fails; OpenMusicWindow then deletes the window and returns nullptr.
    return Create(QString::fromLatin1(kLayout));
}

void CMusicWnd::InitWindow() {
    // The sliders get their 0..kAudioLevelMax range before SelectStyle sets their values, so the
    // levels shown next fall inside that range.
    for (const char* name : kLevelSliders) {
        if (auto* slider = Find<ui::Slider>(QString::fromLatin1(name)))
            slider->setRange(0, storage::kAudioLevelMax);
    }
    for (int style = 0; style < storage::kAudioStyles; ++style) {
        if (auto* edit = Find<ui::Edit>(Numbered("audio_edit_name", style + 1)))
            edit->setText(QString::fromStdString(styles_.names[style]));
    }
    // Checks the stored style's tab and shows its levels in one step.
    SelectStyle(styles_.current);
}

void CMusicWnd::SelectStyle(int style) {
    // Recorded before the option is touched, so the re-entrant call raised by Selected(true) sees
    // the same style and finds the tab already selected, which ends the recursion.
    styles_.current = static_cast<uint8_t>(style);
    // Selecting the option raises "selectchanged", which comes back here with the same style.
    if (auto* tab = Find<ui::Option>(Numbered("audio_select_tab", style + 1));
        tab != nullptr && !tab->IsSelected())
        tab->Selected(true);
    ShowLevels();
}

void CMusicWnd::ShowLevels() {
    for (int level = 0; level < 3; ++level) {
        if (auto* slider = Find<ui::Slider>(QString::fromLatin1(kLevelSliders[level]))) {
            // The blocker keeps setValue from raising a change notification, so showing a level is
            // not taken as a user edit of it.
            const QSignalBlocker quiet(slider);
            slider->setValue(styles_.levels[styles_.current][level]);
        }
    }
}

bool CMusicWnd::StoreLevel(int level, int value) {
    // The level belongs to the style whose tab is selected.
    int selected = -1;
    // Every tab must exist: a missing one returns false before any level is written. If several
    // tabs report selected, the last one wins; if none does, the recorded current style is used.
    for (int style = 0; style < storage::kAudioStyles; ++style) {
        auto* tab = Find<ui::Option>(Numbered("audio_select_tab", style + 1));
        if (tab == nullptr) {
            Z7_TRACE("GetAudioLightInfo control is NULL");
            return false;
        }
        if (tab->IsSelected())
            selected = style;
    }
    if (selected < 0)
        selected = styles_.current;
    // Values above kAudioLevelMax become kAudioLevelMax and negative ones become 0 before the
    // narrowing to uint8_t.
    styles_.levels[selected][level] =
        static_cast<uint8_t>(std::clamp(value, 0, storage::kAudioLevelMax));
    return true;
}

void CMusicWnd::StoreName(int style) {
    auto* edit = Find<ui::Edit>(Numbered("audio_edit_name", style + 1));
    if (edit == nullptr)
        return;
    QString name = edit->text().trimmed();
    // A blank or whitespace-only name is replaced by the default and shown in the edit, so the
    // stored name and the displayed one agree.
    if (name.isEmpty()) {
        name = DefaultName(language(), style);
        edit->setText(name);
    }
    styles_.names[style] = name.toStdString();
}

void CMusicWnd::Open(Closed closed) {
    closed_ = std::move(closed);
    // Modal to the owner's window when there is a parent, otherwise to the whole application; show
    // returns at once, so the result arrives only through closed_.
    setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void CMusicWnd::CloseWindow(bool confirm) {
    // OK, cancel, Escape and the window manager's close may all arrive; only the first one hides
    // the window and calls back.
    if (finished_)
        return;
    finished_ = true;
    if (confirm) {
        // A name still being typed when "okbtn" is pressed has had no "killfocus" yet; the
        // sliders show the current style.
        for (int style = 0; style < storage::kAudioStyles; ++style)
            StoreName(style);
        // Only styles_.current is read from the sliders; other styles keep what StoreLevel wrote
        // while their tab was selected.
        for (int level = 0; level < 3; ++level) {
            if (auto* slider = Find<ui::Slider>(QString::fromLatin1(kLevelSliders[level])))
                styles_.levels[styles_.current][level] =
                    static_cast<uint8_t>(std::clamp(slider->value(), 0, storage::kAudioLevelMax));
        }
    }
    hide();
    if (closed_) {
        // Moved out before the call, so closed_ is empty afterwards and a callback that re-enters
        // or deletes the window cannot run twice.
        auto closed = std::move(closed_);
        closed(confirm, styles_);
    }
}

void CMusicWnd::Notify(const ui::Notification& n) {
    const QString& name = n.sender_name;
    if (n.type == QLatin1String(ui::notify::kClick)) {
        if (IsName(name, "okbtn"))
            CloseWindow(true);
        else if (IsName(name, "closebtn") || IsName(name, "music_cancel_btn"))
            CloseWindow(false);
    } else if (n.type == QLatin1String(ui::notify::kSelectChanged)) {
        // A notification with a zero wparam is ignored, so only the tab that reports a non-zero
        // state changes the style.
        if (const int number = StyleNumber(name, "audio_select_tab"); number > 0 && n.wparam != 0)
            SelectStyle(number - 1);
    } else if (n.type == QLatin1String(ui::notify::kValueChanged)) {
        for (int level = 0; level < 3; ++level) {
            if (IsName(name, kLevelSliders[level]))
                static_cast<void>(StoreLevel(level, static_cast<int>(n.wparam)));
        }
    } else if (n.type == QLatin1String(ui::notify::kKillFocus)) {
        if (const int number = StyleNumber(name, "audio_edit_name"); number > 0)
            StoreName(number - 1);
    }
    // Every notification, handled here or not, also reaches the base window.
    ui::Window::Notify(n);
}

void CMusicWnd::closeEvent(QCloseEvent* event) {
    // The window manager's close ends this window only, as cancel.
    CloseWindow(false);
    // Accepted after CloseWindow has already hidden the window and called back.
    event->accept();
}

void CMusicWnd::keyPressEvent(QKeyEvent* event) {
    // Escape cancels like closebtn does; all other keys go to the base window.
    if (event->key() == Qt::Key_Escape)
        CloseWindow(false);
    else
        ui::Window::keyPressEvent(event);
}

CMusicWnd* OpenMusicWindow(QWidget* owner, const storage::AudioStyleRecord& styles,
                           CMusicWnd::Closed closed) {
    // The owner's program window supplies the skin, factory, language and DPI and becomes the
    // parent; without one, nothing opens.
    ui::Window* window = ui::WindowOf(owner);
    if (window == nullptr)
        return nullptr;
    auto* music = new CMusicWnd(window->skin(), window->factory(), window->language(),
                                window->window(), styles);
    if (!music->Prepare(window->DPI())) {
        Z7_TRACE("music: layout %s missing", CMusicWnd::kLayout);
        delete music;
        return nullptr;
    }
    const QWidget* over = window->window();
    QRect frame = music->frameGeometry();
    // Centred on the program window when it is visible, otherwise on the available area of its
    // screen.
    frame.moveCenter(over->isVisible() ? over->frameGeometry().center()
                                       : over->screen()->availableGeometry().center());
    music->move(frame.topLeft());
    // The callback runs inside CloseWindow on this very window, so it schedules deleteLater rather
    // than deleting; the QPointer skips that when the window is already gone.
    QPointer<CMusicWnd> guard(music);
    music->Open([guard, closed = std::move(closed)](bool confirmed,
                                                    const storage::AudioStyleRecord& edited) {
        if (closed)
            closed(confirmed, edited);
        if (guard)
            guard->deleteLater();
    });
    // The window owns itself: the pointer becomes invalid once the event loop runs the deletion
    // after a close.
    return music;
}

}  // namespace zepho7::appearance
