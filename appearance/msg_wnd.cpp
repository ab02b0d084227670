/*
 * Implements the program's message box: a frameless, application-modal dialog built from the skin
 * layout "XML_MSG", with a title, a message and either a confirm button alone or confirm and
 * cancel, run in an event loop of its own. ShowMessageBox creates it under the owner's program
 * window, Prepare fills the layout, DoModal waits until a button, Escape, Enter or a close sets
 * the result, and the box is then deleted. Setting ZEPHO7_AUTO_ANSWER to confirm or cancel answers
 * without showing anything. LanguageText, used by the other windows as well, looks a text up by
 * its id.
 */
#include "appearance/msg_wnd.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <algorithm>

#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/language.h"

namespace zepho7::appearance {

namespace {

constexpr char kLayout[] = "XML_MSG";
constexpr int kDpis[] = {48, 72, 96, 120, 144, 168, 192};

using ui::IsName;

}  // namespace

// Returns the id unchanged when there is no language or it lacks the id; callers compare the
// result with the id to spot a missing text.
QString LanguageText(const ui::Language* language, const QString& id) {
    if (language != nullptr) {
        if (auto text = language->Text(id))
            return *text;
    }
    return id;
}

CMsgWnd::CMsgWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                 const ui::Language* language, QWidget* owner)
    : ui::Window(skin, factory, owner) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("msgwnd"));
    setObjectName(QStringLiteral("MsgWnd"));
    SetLanguage(language);
}

CMsgWnd::~CMsgWnd() {
    // Destroyed while shown (its owner went away): the modal loop must not wait on it.
    if (loop_ != nullptr)
        loop_->quit();
}

bool CMsgWnd::Prepare(const QString& title, const QString& message, MsgText kind,
                      MsgButtons buttons, int dpi) {
    // A DPI of 100, for example, is traced and 96 used.
    if (std::find(std::begin(kDpis), std::end(kDpis), dpi) == std::end(kDpis)) {
        Z7_TRACE("MSG_WND DPI SET ERROR");
        dpi = 96;
    }
    message_ = message;
    SetDPI(dpi);  // before the layout is built, so its sizes come out scaled
    if (!Create(QString::fromLatin1(kLayout)))
        return false;
    if (!title.isEmpty())
        ui::SetAttribute(FindControl(QStringLiteral("MessageTitle")), QStringLiteral("text"),
                         title);
    if (QWidget* text = FindControl(QStringLiteral("MessageText")); text && !message.isEmpty()) {
        // An id the language does not know shows as itself rather than as nothing.
        ui::SetAttribute(text, QStringLiteral("text"), message);
        // With kTextId the message is also set as the textid, so that the layout can show the
        // language's text; the plain text set just before it remains the one shown when the id is
        // unknown.
        if (kind == MsgText::kTextId)
            ui::SetAttribute(text, QStringLiteral("textid"), message);
    }
    // Cancel shows only for kConfirmCancel, while confirm is shown for every kind.
    if (QWidget* cancel = FindControl(QStringLiteral("cancel_btn")))
        cancel->setVisible(buttons == MsgButtons::kConfirmCancel);
    if (QWidget* confirm = FindControl(QStringLiteral("confirm_btn")))
        confirm->setVisible(true);
    // Centred over the program window that asks, or on the screen without one.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (over != nullptr && over->isVisible()) {
        QRect frame = frameGeometry();
        frame.moveCenter(over->frameGeometry().center());
        move(frame.topLeft());
    } else {
        CenterWindow();
    }
    return true;
}

QString CMsgWnd::MessageText() const {
    const auto* text = Find<QLabel>(QStringLiteral("MessageText"));
    return text ? text->text() : QString();
}

// Any other value of the variable, or none, gives nullopt, and the box is shown.
std::optional<int> CMsgWnd::AutoAnswer() {
    const QString answer = qEnvironmentVariable("ZEPHO7_AUTO_ANSWER");
    if (answer == u"confirm")
        return kConfirmed;
    if (answer == u"cancel")
        return kCancelled;
    return std::nullopt;
}

int CMsgWnd::DoModal() {
    // An answered box is only traced, with its message and the shown text, and never appears.
    if (const auto answer = AutoAnswer()) {
        Z7_TRACE("msgwnd: %s \"%s\" answered %s", qPrintable(message_), qPrintable(MessageText()),
                 *answer == kConfirmed ? "confirm" : "cancel");
        return *answer;
    }
    // Cancel is the default, so a loop ended by the destructor, or by anything that sets no
    // result, counts as cancelled.
    result_ = kCancelled;
    QPointer<CMsgWnd> self(this);
    QEventLoop loop;
    loop_ = &loop;
    show();
    raise();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    // The box may have been deleted while the loop ran, and then no member is touched.
    if (!self)
        return kCancelled;
    loop_ = nullptr;
    hide();
    return result_;
}

// Sets the result and ends DoModal's loop; with no loop running, only the result changes.
void CMsgWnd::Finish(int result) {
    result_ = result;
    if (loop_ != nullptr)
        loop_->quit();
}

void CMsgWnd::Notify(const ui::Notification& n) {
    if (n.type == QLatin1String(ui::notify::kClick)) {
        if (IsName(n.sender_name, "confirm_btn"))
            Finish(kConfirmed);
        else if (IsName(n.sender_name, "cancel_btn") || IsName(n.sender_name, "closebtn"))
            Finish(kCancelled);
    }
    ui::Window::Notify(n);
}

void CMsgWnd::closeEvent(QCloseEvent* event) {
    Finish(kCancelled);
    event->accept();
}

// Escape cancels, as the cancel button does, and Return or Enter confirms; other keys go to the
// base window.
void CMsgWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Finish(kCancelled);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Finish(kConfirmed);
    } else {
        ui::Window::keyPressEvent(event);
    }
}

int ShowMessageBox(QWidget* owner, const QString& message, MsgText kind, MsgButtons buttons,
                   const QString& title) {
    ui::Window* window = ui::WindowOf(owner);
    if (window == nullptr) {
        Z7_TRACE("msgwnd: no program window to ask \"%s\"", qPrintable(message));
        // With no program window nothing is shown: the automatic answer is used, or cancel without
        // one.
        return CMsgWnd::AutoAnswer().value_or(CMsgWnd::kCancelled);
    }
    // Owned by the program window, so it goes away with it even while shown.
    QPointer<CMsgWnd> box =
        new CMsgWnd(window->skin(), window->factory(), window->language(), window->window());
    int result = CMsgWnd::kCancelled;
    // If the layout is missing the box is never shown and the automatic answer, or cancel, is the
    // result.
    if (box->Prepare(title, message, kind, buttons, window->DPI())) {
        result = box->DoModal();
    } else {
        Z7_TRACE("msgwnd: layout %s missing", kLayout);
        result = CMsgWnd::AutoAnswer().value_or(CMsgWnd::kCancelled);
    }
    delete box.data();  // null when the owner took it with it
    return result;
}

}  // namespace zepho7::appearance
