/*
 * A pop-up that lets the user pick the main window's background: a preset picture, a colour, the
 * default, or a picture file of their own. Each pick is broadcast through SkinNotifier first, so
 * the background changes at once, and then saved to "main.ini". A save that fails shows a message
 * but does not undo the change. OpenSkinFrame builds the pop-up from the window that holds the
 * anchor and shows it under the anchor, aligned to its right edge.
 */
#include "appearance/skin_frame.h"

#include <QFileDialog>
#include <QPointer>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/controls.h"
#include "ui/skin.h"

namespace zepho7::appearance {

namespace {

using ui::IsName;

}  // namespace

CSkinFrame::CSkinFrame(const ui::Skin& skin, const ui::ControlFactory& factory,
                       const ui::Language* language, QWidget* owner,
                       std::filesystem::path user_data)
    : ui::Window(skin, factory, owner), user_data_(std::move(user_data)) {
    // A pop-up: no activation of its own, closed by any click elsewhere (X11 tells no focus
    // loss to a window that never had the focus).
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("skinframe"));
    setObjectName(QString::fromLatin1(kClassName));
    SetLanguage(language);
}

bool CSkinFrame::Open(const QWidget* anchor, int dpi) {
    SetDPI(dpi);
    if (!Create(QString::fromLatin1(kLayout)))
        return false;
    if (anchor != nullptr) {
        // Global bottom-right corner of the anchor; the frame's right edge is lined up with it.
        // For example, corner (800, 120) and width 300 put the frame at (500, 120).
        const QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
        move(corner.x() - width(), corner.y());
    }
    show();
    return true;
}

void CSkinFrame::Notify(const ui::Notification& n) {
    // Every notification, handled here or not, is still passed to the base window at the end.
    if (n.type == QLatin1String(ui::notify::kClick)) {
        const QString& name = n.sender_name;
        auto* button = dynamic_cast<ui::Button*>(n.sender.data());
        if (IsName(name, "skin_image_btn") && button != nullptr) {
            // The button's own picture is the background it offers.
            SkinChange change;
            change.image = button->decor().bk_image;
            // A preset button without a picture, or a colour button without a valid colour, is
            // ignored.
            if (!change.image.isEmpty())
                Choose(change, kSkinImage);
        } else if (IsName(name, "skin_color_btn") && button != nullptr) {
            const QColor colour = button->decor().bk_color;
            if (colour.isValid()) {
                SkinChange change;
                change.use_colour = true;
                change.colour = colour.rgba();
                Choose(change, kSkinColour);
            }
        } else if (IsName(name, "skin_color") || IsName(name, "skin_image")) {
            if (auto* tabs = Find<ui::TabLayout>(QStringLiteral("skin_tab")))
                tabs->SelectItem(IsName(name, "skin_color") ? 1 : 0);
        } else if (IsName(name, "skin_reset")) {
            SkinChange change;
            change.image = QString::fromLatin1(kDefaultBackground);
            // Reset saves flag 0 but still names the default picture, so receivers get a picture
            // path to show.
            Choose(change, kSkinDefault);
        } else if (IsName(name, "skin_Custom")) {
            ChooseCustom();
        }
    }
    ui::Window::Notify(n);
}

void CSkinFrame::Choose(const SkinChange& change, int flags) {
    Z7_TRACE(
        "skin: %s",
        change.use_colour
            ? qPrintable(QStringLiteral("colour #%1").arg(change.colour, 8, 16, QLatin1Char('0')))
            : qPrintable(change.image));
    SkinNotifier::Instance().Broadcast(change);
    if (!WriteSkinChoice(user_data_, change, flags)) {
        Z7_TRACE("skin: main.ini not written");
        // The message goes to the owner window when there is one, since the pop-up may be closing.
        ShowMessageBox(parentWidget() ? parentWidget() : this,
                       QStringLiteral("message_skin_not_saved"));
    }
}

QString CSkinFrame::AskForFile() {
    // The test variable comes first, then an injected chooser, and the file dialog is used only
    // when neither is set. All three give an empty string for "no file".
    if (qEnvironmentVariableIsSet("ZEPHO7_TEST_FILE_DIALOG"))
        return qEnvironmentVariable("ZEPHO7_TEST_FILE_DIALOG");
    if (chooser_)
        return chooser_(this);
    const auto text = [this](const char* id) {
        return LanguageText(language(), QString::fromLatin1(id));
    };
    const QString png = text("skin_filter_png") + QStringLiteral(" (*.png)");
    const QString all = text("skin_filter_all") + QStringLiteral(" (*)");
    // Parented to the owner, because the pop-up is hidden while the dialog runs.
    QFileDialog dialog(parentWidget(), text("skin_custom_title"), QString(),
                       png + QStringLiteral(";;") + all);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().first()
               : QString();
}

void CSkinFrame::ChooseCustom() {
    // The modal dialog runs an event loop in which this pop-up, deleted on close, may be
    // destroyed. For that reason the owner and folder are copied first, and the pop-up is closed
    // only if the pointer is still alive.
    QPointer<CSkinFrame> self(this);
    // The pop-up gives way to the dialog: it would close at the dialog's first click anyway.
    QWidget* owner = parentWidget();
    const std::filesystem::path user_data = user_data_;
    hide();
    const QString file = AskForFile();
    if (file.isEmpty()) {
        Z7_TRACE("skin: no picture chosen");
    } else if (const QString why = CheckBackgroundImage(file); !why.isEmpty()) {
        Z7_TRACE("skin: %s refused: %s", qPrintable(file), qPrintable(why));
        ShowMessageBox(owner, QStringLiteral("message_skin_image_refused"));
    } else {
        SkinChange change;
        change.image = file;
        SkinNotifier::Instance().Broadcast(change);
        if (!WriteSkinChoice(user_data, change, kSkinImage)) {
            Z7_TRACE("skin: main.ini not written");
            ShowMessageBox(owner, QStringLiteral("message_skin_not_saved"));
        }
        Z7_TRACE("skin: %s", qPrintable(file));
    }
    if (self)
        self->close();
}

CSkinFrame* OpenSkinFrame(QWidget* anchor, std::filesystem::path user_data) {
    ui::Window* window = ui::WindowOf(anchor);
    // Without an enclosing ui::Window there is no skin, factory or language to build from.
    if (window == nullptr)
        return nullptr;
    auto* frame = new CSkinFrame(window->skin(), window->factory(), window->language(),
                                 window->window(), std::move(user_data));
    if (!frame->Open(anchor, window->DPI())) {
        Z7_TRACE("skin: layout %s missing", CSkinFrame::kLayout);
        // Deleted directly, since a frame that was never shown is never closed and so never
        // deletes itself.
        delete frame;
        return nullptr;
    }
    return frame;
}

}  // namespace zepho7::appearance
