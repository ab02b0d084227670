/*
 * Window holds a layout made by Builder, passes every notification of its controls to one handler,
 * and keeps the scale-dependent look in step: style sheet, fonts and size are recomputed from the
 * skin on Create, on SetDPI and after a language change. A control with a "z7:font" property uses
 * its own font number; every other control gets font 0. Timers are keyed by control and id, owned
 * by their control and reused on later starts.
 */
#include "ui/window.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace zepho7::ui {

Window::Window(const Skin& skin, const ControlFactory& factory, QWidget* parent)
    : QWidget(parent), skin_(skin), factory_(factory) {
    auto* layout = new QVBoxLayout(this);
    // No margins or spacing, so the root control fills the window exactly.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

Window::~Window() {
    // The controls, and their timers with them, go after this object's members: the timers
    // must no longer report to them.
    for (const auto& [key, timer] : timers_)
        QObject::disconnect(timer, nullptr, this, nullptr);
}

bool Window::Create(const QString& layout, const CreateCallback& callback) {
    setStyleSheet(skin_.StyleSheet(Scale()));
    setFont(skin_.Font(0, Scale()));
    root_ = Builder(*this).Build(layout, this, callback);
    // When Build fails, no fonts, size or notifications follow.
    if (root_ == nullptr)
        return false;
    // ApplyFonts runs after the build so the new controls get the base font; then comes the scaled
    // base size, when one is set by then, then InitWindow, then "windowinit" with the root as
    // sender.
    ApplyFonts();
    if (base_size_.isValid())
        resize(base_size_ * Scale());
    InitWindow();
    SendNotify(root_, QString::fromLatin1(notify::kWindowInit));
    return true;
}

QWidget* Window::FindControl(const QString& name) const {
    return FindControl(this, name);
}

QWidget* Window::FindControl(const QWidget* parent, const QString& name) {
    if (parent == nullptr || name.isEmpty())
        return nullptr;
    // Matching is by object name, exact and case-sensitive, unlike IsName; an empty name finds
    // nothing rather than an unnamed control.
    return parent->findChild<QWidget*>(name, Qt::FindChildrenRecursively);
}

void Window::SendNotify(QWidget* sender, const QString& type, qintptr wparam, qintptr lparam) {
    Notification n;
    n.type = type;
    n.sender = sender;
    // The name is taken now so the handler still has it when the QPointer has gone null.
    n.sender_name = sender ? sender->objectName() : QString();
    n.wparam = wparam;
    n.lparam = lparam;
    Notify(n);
}

void Window::Notify(const Notification& notification) {
    // Without a handler the notification is dropped.
    if (handler_)
        handler_(notification);
}

bool Window::SetTimer(QWidget* control, int id, int period_ms) {
    // A null control or a period of zero or less sets no timer.
    if (control == nullptr || period_ms <= 0)
        return false;
    const auto key = std::make_pair(static_cast<const QWidget*>(control), id);
    QTimer* timer = nullptr;
    if (auto it = timers_.find(key); it != timers_.end()) {
        timer = it->second;
    } else {
        timer = new QTimer(control);  // ends with its control
        timers_[key] = timer;
        // The entry is erased when the control deletes its timer, so a later widget at the same
        // address never finds a stale timer.
        connect(timer, &QObject::destroyed, this, [this, key] { timers_.erase(key); });
        QPointer<QWidget> sender(control);
        // The id travels as wparam, and the QPointer check stops notifications from a control that
        // is being destroyed.
        connect(timer, &QTimer::timeout, this, [this, sender, id] {
            // Some timers run every few milliseconds: the type name is made once.
            static const QString kType = QString::fromLatin1(notify::kTimer);
            if (sender)
                SendNotify(sender, kType, id);
        });
    }
    // Starting an existing timer restarts it with the new period.
    timer->start(period_ms);
    return true;
}

bool Window::TimerActive(const QWidget* control, int id, int* period_ms) const {
    const auto it = timers_.find(std::make_pair(control, id));
    // An unknown or stopped timer gives false and leaves *period_ms untouched.
    if (it == timers_.end() || !it->second->isActive())
        return false;
    if (period_ms != nullptr)
        *period_ms = it->second->interval();
    return true;
}

bool Window::KillTimer(QWidget* control, int id) {
    // The timer object is kept for the next start: some timers are started again every few
    // milliseconds.
    const auto it = timers_.find(std::make_pair(static_cast<const QWidget*>(control), id));
    if (it == timers_.end() || !it->second->isActive())
        return false;
    it->second->stop();
    return true;
}

void Window::SetDPI(int dpi) {
    // Out-of-range values are clamped first, so a value that clamps to the current DPI changes
    // nothing.
    dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
    if (dpi == dpi_)
        return;
    dpi_ = dpi;
    // Updates stay off while the style sheet, attributes, fonts and size change, and one repaint
    // follows.
    setUpdatesEnabled(false);
    setStyleSheet(skin_.StyleSheet(Scale()));
    setFont(skin_.Font(0, Scale()));
    for (QWidget* child : findChildren<QWidget*>())
        ReapplyScaledAttributes(child);
    ApplyFonts();
    if (base_size_.isValid())
        resize(base_size_ * Scale());
    setUpdatesEnabled(true);
    update();
}

void Window::ApplyFonts() {
    // Set on every control: with a style sheet, inheritance from the window is unreliable.
    const QFont base = skin_.Font(0, Scale());
    setFont(base);
    for (QWidget* child : findChildren<QWidget*>()) {
        // Controls with their own font number keep it here; only ReapplyFonts resets them.
        if (!child->property("z7:font").isValid())
            child->setFont(base);
    }
}

void Window::OnLanguageChanged() {
    ReapplyFonts();
    ReloadText();
    // The layout is activated and every size hint invalidated so controls are laid out for their
    // new texts before the window returns to its base size; a maximized window keeps its size.
    if (layout() != nullptr)
        layout()->activate();
    for (QWidget* child : findChildren<QWidget*>())
        child->updateGeometry();
    // Longer texts must not make the window grow: it keeps the size of its layout.
    if (base_size_.isValid() && !isMaximized())
        resize(base_size_ * Scale());
    update();
}

// Unlike ApplyFonts, numbered controls get their own font too, so a face set on the skin reaches
// every control.
void Window::ReapplyFonts() {
    const QFont base = skin_.Font(0, Scale());
    setFont(base);
    for (QWidget* child : findChildren<QWidget*>()) {
        const QVariant number = child->property("z7:font");
        if (number.isValid())
            child->setFont(skin_.Font(number.toInt(), Scale()));
        else
            child->setFont(base);
    }
}

void Window::SetAllDPI(int dpi) {
    // Only top-level Windows are reached, and each one clamps the value itself.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<Window*>(top))
            window->SetDPI(dpi);
    }
}

void Window::ResetDPIAssets() {
    // The cache belongs to the shared Skin, so every window rebuilds its images, but only this
    // window's controls are repainted.
    skin_.ClearImageCache();
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

void Window::ReloadText() {
    if (language_ != nullptr)
        language_->ReloadText(this);
}

QButtonGroup* Window::Group(const QString& name) {
    // The first request for a name creates an exclusive group; later requests for that name return
    // the same one.
    QButtonGroup*& group = groups_[name];
    if (group == nullptr) {
        group = new QButtonGroup(this);  // owned by the window
        group->setExclusive(true);
    }
    return group;
}

void Window::CenterWindow() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = frameGeometry();
    // The frame geometry is centred so the title bar counts; without any screen the window stays
    // put.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void Window::SetBaseSize(QSize size) {
    base_size_ = size;
    // The base size is kept, so later DPI and language changes resize from it.
    resize(size * Scale());
}

void Window::GiveBaseFont(QWidget* root) const {
    if (root == nullptr)
        return;
    const QFont base = skin_.Font(0, Scale());
    // The root is handled separately because findChildren leaves it out.
    if (!root->property("z7:font").isValid())
        root->setFont(base);
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->property("z7:font").isValid())
            child->setFont(base);
    }
}

void Window::OnLazyPageBuilt(QWidget* page) {
    // A page built after Create missed the ApplyFonts pass, so it gets the base font here.
    GiveBaseFont(page);
    Z7_TRACE("ui: page %s built", qPrintable(page->objectName()));
}

void Window::OnMenuResult(const MenuResult& result) {
    Z7_TRACE("ui: menu item %s chosen", qPrintable(result.name));
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (root_ != nullptr)
        SendNotify(root_, QString::fromLatin1(notify::kWindowSize), width(), height());
}

void Window::mousePressEvent(QMouseEvent* event) {
    // Frameless windows move by their caption band.
    if (event->button() == Qt::LeftButton && caption_height_ > 0 &&
        event->position().y() < caption_height_ * Scale() && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Window::ShowMaximiseOrRestore() {
    QWidget* max = FindControl(QStringLiteral("maxbtn"));
    QWidget* restore = FindControl(QStringLiteral("restorebtn"));
    // When both buttons are hidden, the swap is off and both stay hidden.
    if (max == nullptr || restore == nullptr || (max->isHidden() && restore->isHidden()))
        return;
    max->setVisible(!isMaximized());
    restore->setVisible(isMaximized());
}

bool Window::OnTitleButton(const QString& name) {
    // Names are compared without regard to case; any other name returns false for the caller to
    // handle.
    if (IsName(name, "minbtn"))
        showMinimized();
    else if (IsName(name, "maxbtn"))
        showMaximized();
    else if (IsName(name, "restorebtn"))
        showNormal();
    else
        return false;
    return true;
}

}  // namespace zepho7::ui
