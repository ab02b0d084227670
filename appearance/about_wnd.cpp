/*
 * Builds the about window, which has one way to close. OpenAboutWindow takes the skin, factory,
 * language and DPI from the program window holding `owner`, prepares and centres the new window,
 * and opens it with a callback that runs the caller's `closed` and then deletes the window later.
 * The close buttons, Escape and the window manager's close all end in CloseWindow, which finished_
 * lets run once. InitWindow fills in the version and licence text.
 */
#include "appearance/about_wnd.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <iterator>

#include "base/trace.h"
#include "base/version.h"
#include "ui/attributes.h"
#include "ui/language.h"

namespace zepho7::appearance {

namespace {

// Prepare accepts only these values; with 100, say, it traces and uses 96.
constexpr int kDpis[] = {48, 72, 96, 120, 144, 168, 192};

using ui::IsName;

}  // namespace

QString LicenceList() {
    // Names and licences are the same in every language.
    static const char* const kLines[] = {
        "Qt 6 (Widgets, SVG, D-Bus, Network) — GNU LGPL 3.0",
        "JsonCpp — MIT licence",
        "libcurl — curl licence (MIT style)",
        "libudev (systemd) — GNU LGPL 2.1",
        "libX11, libXi, libXtst — MIT/X11 licence",
        "libpulse (PulseAudio) — GNU LGPL 2.1",
        "KISS FFT — BSD 3-clause licence",
        "WenQuanYi Micro Hei — Apache 2.0 or GNU GPL 3.0 with font exception",
        "League Spartan — SIL Open Font License 1.1",
        "Noto Sans Thai UI, Noto Sans CJK — SIL Open Font License 1.1",
        "Zepho7 pictures and icons — made for Zepho7",
    };
    QStringList lines;
    for (const char* line : kLines)
        lines << QString::fromUtf8(line);
    // Joined with newlines and no trailing one; fromUtf8 keeps the dashes, which are not ASCII.
    return lines.join(u'\n');
}

CAboutWnd::CAboutWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                     const ui::Language* language, QWidget* owner)
    : ui::Window(skin, factory, owner) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QString::fromLatin1(kClassName));
    SetLanguage(language);
}

bool CAboutWnd::Prepare(int dpi) {
    if (std::find(std::begin(kDpis), std::end(kDpis), dpi) == std::end(kDpis)) {
        Z7_TRACE("ABOUT_WND DPI SET ERROR");
        dpi = 96;
    }
    SetDPI(dpi);
    return Create(QString::fromLatin1(kLayout));
}

void CAboutWnd::InitWindow() {
    ShowVersion();
    if (QWidget* list = FindControl(QStringLiteral("about_licences"))) {
        ui::SetAttribute(list, QStringLiteral("text"), LicenceList());
        // The margins are 14, 10, 14 and 0 on the left, top, right and bottom, each passed through
        // ui::Scaled.
        list->setContentsMargins(ui::Scaled(list, 14), ui::Scaled(list, 10), ui::Scaled(list, 14),
                                 0);
    }
}

void CAboutWnd::ShowVersion() {
    if (QWidget* label = FindControl(QStringLiteral("software_ver_label")))
        ui::SetAttribute(label, QStringLiteral("text"), VersionText());
}

QString CAboutWnd::VersionText() const {
    // Through the hidden label, as the window resolves any text id.
    QString prefix;
    // When the probe is missing or is not a QLabel, the prefix stays empty and the version stands
    // alone.
    if (QWidget* probe = FindControl(QStringLiteral("text_test"))) {
        ui::SetAttribute(probe, QStringLiteral("textid"), QStringLiteral("software_rev_text"));
        if (const auto* label = qobject_cast<const QLabel*>(probe))
            prefix = label->text();
    }
    return prefix +
           QString::fromLatin1(kVersionText.data(), static_cast<qsizetype>(kVersionText.size()));
}

void CAboutWnd::OnLanguageChanged() {
    // The version label's text is set from code, not from a text id, so it is rebuilt after the
    // base class has changed the other texts.
    ui::Window::OnLanguageChanged();
    ShowVersion();
}

void CAboutWnd::Open(std::function<void()> closed) {
    closed_ = std::move(closed);
    // WindowModal blocks only the owner's window; show returns at once, as no local event loop
    // runs.
    setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void CAboutWnd::CloseWindow() {
    if (finished_)
        return;
    // Set first, so a close event or click that arrives while hiding or during the callback
    // returns at once, and `closed` runs only once.
    finished_ = true;
    hide();
    if (closed_) {
        auto closed = std::move(closed_);
        closed();
    }
}

void CAboutWnd::Notify(const ui::Notification& n) {
    if (n.type == QLatin1String(ui::notify::kClick)) {
        const QString& name = n.sender_name;
        if (IsName(name, "closebtn") || IsName(name, "about_close_btn")) {
            CloseWindow();
        } else {
            static_cast<void>(OnTitleButton(name));  // "homepage_btn" does nothing
        }
    }
    // The base class sees every notification, the handled clicks included.
    ui::Window::Notify(n);
}

void CAboutWnd::closeEvent(QCloseEvent* event) {
    // The window manager's close ends this window only.
    CloseWindow();
    event->accept();
}

void CAboutWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        CloseWindow();
    else
        ui::Window::keyPressEvent(event);
}

void CAboutWnd::changeEvent(QEvent* event) {
    ui::Window::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        ShowMaximiseOrRestore();
}

CAboutWnd* OpenAboutWindow(QWidget* owner, std::function<void()> closed) {
    ui::Window* window = ui::WindowOf(owner);
    if (window == nullptr)
        return nullptr;
    auto* about =
        new CAboutWnd(window->skin(), window->factory(), window->language(), window->window());
    // The window is not yet shown and is held nowhere else, so it is deleted at once.
    if (!about->Prepare(window->DPI())) {
        Z7_TRACE("about: layout %s missing", CAboutWnd::kLayout);
        delete about;
        return nullptr;
    }
    const QWidget* over = window->window();
    QRect frame = about->frameGeometry();
    // Centred over the program window when that is visible, else over its screen's free area; an
    // 800 x 572 frame over a centre at (960, 540) lands near (560, 254).
    frame.moveCenter(over->isVisible() ? over->frameGeometry().center()
                                       : over->screen()->availableGeometry().center());
    about->move(frame.topLeft());
    // If the window is deleted first, by its parent say, the guard turns null and deleteLater is
    // skipped.
    QPointer<CAboutWnd> guard(about);
    // deleteLater, not delete, because the callback runs inside this window's own CloseWindow.
    about->Open([guard, closed = std::move(closed)] {
        if (closed)
            closed();
        if (guard)
            guard->deleteLater();
    });
    return about;
}

}  // namespace zepho7::appearance
