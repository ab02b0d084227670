/*
 * Implements the settings window, which lists update targets and checks each of them against the
 * update service on a background thread. BuildList creates one list item per target from the
 * item's own layout. StartCheck runs the queries and posts each result back to the UI thread
 * through a shared CheckRun. OnResult and OnCheckDone then set the item states, the check boxes
 * and the overall status line. ConfirmUpdate opens the https download pages of ticked items in the
 * browser. CloseWindow stops the thread, hides the window and calls back once, and the language
 * combo reports only the user's pick outward through relay_.
 */
#include "appearance/set_wnd.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <thread>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace zepho7::appearance {

namespace {

// Accepted DPI values; SetWndDPI turns any other value into 96.
constexpr int kDpis[] = {48, 72, 96, 120, 144, 168, 192};

using ui::IsName;

// How one item state is shown: the language key of its status text, whether its check box can be
// used, whether the progress controls or the done mark are visible, and two colours, the first of
// which also picks the style-sheet look.
struct ItemLook {
    const char* text_key;
    bool check_enabled;
    bool progress;
    bool done_mark;
    uint32_t colour;
    uint32_t disabled_colour;
};
// By item state 0..8.
constexpr ItemLook kItemLooks[] = {
    {"LessUpdateText", false, false, false, 0xFFFFFFFF, 0xFF666666},
    {"NeedUpdateText", true, false, false, 0xFF0099FF, 0xFF0078C8},
    {"NeedUpdateText", true, false, false, 0xFF0099FF, 0xFF0078C8},
    {"DownloadWaitText", false, false, false, 0xFF0099FF, 0xFF0078C8},
    {"DownloadIngText", false, true, false, 0xFF0099FF, 0xFF0078C8},
    {"DownloadOkText", false, false, true, 0xFF0099FF, 0xFF0078C8},
    {"UpdateIngText", false, true, false, 0xFF0099FF, 0xFF0078C8},
    {"UpdateOkText", false, false, false, 0xFFFFFFFF, 0xFF666666},
    {"UpdateFailText", true, false, false, 0xFF0099FF, 0xFF0078C8},
};

// SetStatus indexes this array with its status, so the status constants have to stay within these
// five entries.
constexpr const char* kStatusKeys[] = {"GetUpdateInfoText", "HaveUpdateInfoText",
                                       "NoUpdateInfoText", "ISUpdateINGText", "UpdateIsLastText"};

// Text of a label or a button; any other widget, or null, gives an empty string.
QString TextOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return {};
}

}  // namespace

// ---- The list item ----

CUpdateInfoListItemUI::CUpdateInfoListItemUI(QWidget* parent)
    : ui::Box(ui::Box::Kind::Horizontal, parent) {
    ui::SetClassName(this, QString::fromLatin1(kClassName));
}

bool CUpdateInfoListItemUI::LoadLayout() {
    ui::Window* window = ui::WindowOf(this);
    // The item must already sit inside a window, because the builder and the base font come from
    // the window found through its parents.
    if (window == nullptr ||
        ui::Builder(*window).Build(QString::fromLatin1(kLayout), this) == nullptr)
        return false;
    ui::SetAttribute(this, QStringLiteral("height"), QString::number(kHeight));
    // As the window does for the controls it builds itself: those without a font of their own
    // get the base font at the window's scale.
    const QFont base = window->skin().Font(0, window->Scale());
    for (QWidget* child : findChildren<QWidget*>()) {
        // A control built with a font of its own carries the z7:font property and is left alone.
        if (!child->property("z7:font").isValid())
            child->setFont(base);
    }
    return true;
}

QWidget* CUpdateInfoListItemUI::Inner(const char* name) const {
    return ui::Window::FindControl(this, QLatin1String(name));
}

void CUpdateInfoListItemUI::ShowText(const char* control, const QString& text) {
    if (QWidget* w = Inner(control))
        ui::SetAttribute(w, QStringLiteral("text"), text);
}

void CUpdateInfoListItemUI::SetName(const QString& name) {
    ShowText("check_name_select", name);
}

void CUpdateInfoListItemUI::SetOldRev(const QString& text) {
    ShowText("OldRev", text);
}

void CUpdateInfoListItemUI::SetUpdateRev(const QString& text) {
    ShowText("updateRev", text);
    // An empty version hides the control, and UpdateRev then reads it as empty.
    if (QWidget* w = Inner("updateRev"))
        w->setVisible(!text.isEmpty());
}

void CUpdateInfoListItemUI::SetState(int state) {
    // Repeated states and states outside 0..8 are ignored, so the look is re-applied only on a
    // real change.
    if (state == state_ || state < 0 || state >= int(std::size(kItemLooks)))
        return;
    state_ = state;
    const ItemLook& look = kItemLooks[state];
    // A new state drops any text override, so the state's own key shows until SetTextOverride is
    // called again.
    text_key_.clear();
    RefreshText();
    if (QWidget* w = Inner("update_status_ing"))
        w->setVisible(look.progress);
    if (QWidget* w = Inner("update_progress_value"))
        w->setVisible(look.progress);
    if (QWidget* w = Inner("update_status_ok"))
        w->setVisible(look.done_mark);
    colours_ = {look.colour, look.disabled_colour};
    if (ui::Option* check = CheckBox()) {
        check->setEnabled(look.check_enabled);
        // The style sheet colours the two looks (skin/style.qss); a property switch with a
        // re-polish is far cheaper than a style sheet of the widget's own.
        const QString name =
            look.colour == 0xFFFFFFFF ? QStringLiteral("plain") : QStringLiteral("offered");
        if (check->property("updatelook").toString() != name) {
            check->setProperty("updatelook", name);
            // Unpolish and polish run only when the property really changed, so the style sheet is
            // not re-applied on every state change.
            check->style()->unpolish(check);
            check->style()->polish(check);
        }
    }
}

void CUpdateInfoListItemUI::RefreshText() {
    // Nothing is shown before a first state has been set.
    if (state_ < 0)
        return;
    const ui::Window* window = ui::WindowOf(this);
    const QString key =
        text_key_.isEmpty() ? QString(QLatin1String(kItemLooks[state_].text_key)) : text_key_;
    ShowText("update_status_text", LanguageText(window ? window->language() : nullptr, key));
}

void CUpdateInfoListItemUI::SetTextOverride(const QString& text_key) {
    text_key_ = text_key;
    RefreshText();
}

void CUpdateInfoListItemUI::SetProgress(int percent) {
    ShowText("update_progress_value", QStringLiteral("%1%").arg(percent));
}

void CUpdateInfoListItemUI::SetDownloadPath(const QString& path) {
    // Kept as a dynamic property; ConfirmUpdate reads it back through DownloadPath.
    setProperty("z7:userdata", path);
}

QString CUpdateInfoListItemUI::DownloadPath() const {
    return property("z7:userdata").toString();
}

ui::Option* CUpdateInfoListItemUI::CheckBox() const {
    return dynamic_cast<ui::Option*>(Inner("check_name_select"));
}

bool CUpdateInfoListItemUI::IsChecked() const {
    const ui::Option* check = CheckBox();
    return check != nullptr && check->IsSelected();
}

QString CUpdateInfoListItemUI::Name() const {
    return TextOf(Inner("check_name_select"));
}
QString CUpdateInfoListItemUI::OldRev() const {
    return TextOf(Inner("OldRev"));
}
QString CUpdateInfoListItemUI::UpdateRev() const {
    const QWidget* w = Inner("updateRev");
    // A hidden updateRev counts as no offered version, whatever text it still holds.
    return w != nullptr && !w->isHidden() ? TextOf(w) : QString();
}
QString CUpdateInfoListItemUI::StatusText() const {
    return TextOf(Inner("update_status_text"));
}

// ---- The check thread ----

// What the window and its check thread share. The thread posts results to `window` while it
// is set; stopping clears it first, so nothing reaches a window that is going away.
struct CSetWnd::CheckRun {
    std::mutex mutex;
    std::condition_variable ended_cv;
    CSetWnd* window = nullptr;
    bool ended = false;
    std::stop_source stop;
    std::thread thread;

    template <class Call>
    void Post(Call call) {
        std::lock_guard lock(mutex);
        // Posting under the mutex means StopThreads, which clears window under the same mutex,
        // cannot slip in between the check and the post; the call itself runs later on the
        // window's thread.
        if (window != nullptr) {
            CSetWnd* target = window;
            QMetaObject::invokeMethod(
                target, [target, call = std::move(call)] { call(*target); }, Qt::QueuedConnection);
        }
    }
};

CSetWnd::CSetWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                 const ui::Language* language, QWidget* owner, Setup setup)
    : ui::Window(skin, factory, owner), setup_(std::move(setup)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QString::fromLatin1(kClassName));
    SetLanguage(language);
}

CSetWnd::~CSetWnd() {
    // A window deleted without CloseWindow still cuts itself off from the check thread.
    StopThreads();
}

void CSetWnd::SetWndDPI(int dpi) {
    if (std::find(std::begin(kDpis), std::end(kDpis), dpi) == std::end(kDpis)) {
        Z7_TRACE("SET_WND DPI SET ERROR");
        dpi = 96;
    }
    SetDPI(dpi);
}

bool CSetWnd::Prepare(int dpi) {
    SetWndDPI(dpi);
    return Create(QString::fromLatin1(kLayout));
}

void CSetWnd::InitWindow() {
    // The date is read (or started) before SetStatus can append it for kLatest.
    last_date_ = update::ReadOrStartLastCheckDate(setup_.user_folder);
    BuildList();
    FillLanguages();
}

void CSetWnd::FillLanguages() {
    auto* combo = Find<ui::Combo>(QStringLiteral("Language_combox_info"));
    if (combo == nullptr)
        return;
    // Filled and set without raising "itemselect": only the user's pick is a choice.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const storage::LanguageEntry& entry :
         storage::ReadLanguageList(storage::ReadJsonFile(setup_.language_list)))
        combo->addItem(QString::fromStdString(entry.text));
    // The main window's index is applied only when it names an existing entry.
    if (setup_.language_index >= 0 && setup_.language_index < combo->count())
        combo->setCurrentIndex(setup_.language_index);
}

void CSetWnd::BuildList() {
    auto* list = Find<ui::Box>(QStringLiteral("update_list"));
    if (list == nullptr || list->BoxLayout() == nullptr) {
        Z7_TRACE("settings: layout has no update_list");
        return;
    }
    for (const devices::UpdateQueryEntry& row : setup_.targets) {
        auto* item = new CUpdateInfoListItemUI(list);  // owned by the list
        // The item is parented to the list before LoadLayout so it can find its window; a failed
        // load deletes only this item and stops, leaving the earlier items in place.
        if (!item->LoadLayout()) {
            Z7_TRACE("settings: %s missing", CUpdateInfoListItemUI::kLayout);
            delete item;
            return;
        }
        // A placeholder result with a failure yields the name and current version shown before any
        // answer arrives.
        update::UpdateInfo pending;
        pending.failure = "not asked yet";
        const update::TargetResult shown = update::MakeTargetResult(row, std::move(pending));
        item->SetName(QString::fromStdString(shown.shown_name));
        item->SetOldRev(QString::fromStdString(shown.current_version_text));
        item->SetUpdateRev({});
        item->SetState(update::kStateLatest);
        // Shows the checking text in place of the state's own text until OnResult replaces it.
        item->SetTextOverride(QStringLiteral("UpdateCheckingText"));
        // Inserted at the count added so far, ahead of any widgets the layout already put in the
        // list.
        list->BoxLayout()->insertWidget(int(items_.size()), item);
        items_.push_back(item);
    }
    // answered_ runs parallel to items_, index for index; OnResult sets each entry.
    answered_.assign(items_.size(), false);
}

void CSetWnd::Open(std::function<void()> closed) {
    closed_ = std::move(closed);
    setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // The check starts only once the window is shown.
    StartCheck();
}

void CSetWnd::StartCheck() {
    SetStatus(kChecking);
    // A fresh CheckRun for each check; the thread holds its own shared reference, so this state
    // outlives the window if the thread is detached.
    run_ = std::make_shared<CheckRun>();
    run_->window = this;
    std::filesystem::path update_folder = update::UpdateFolder(true);
    // Everything the thread needs is captured by value, so it reads no window member while it
    // runs.
    run_->thread = std::thread([run = run_, targets = setup_.targets, base = setup_.base_url,
                                http = setup_.http, user_folder = setup_.user_folder,
                                update_folder = std::move(update_folder)] {
        const std::stop_token stop = run->stop.get_token();
        update::HttpClient client(http);
        for (size_t i = 0; i < targets.size() && !stop.stop_requested(); ++i) {
            update::TargetResult result = update::MakeTargetResult(
                targets[i], update::QueryUpdate(client, base, targets[i], stop));
            // A stop during the query discards its result without posting it or writing the date.
            if (stop.stop_requested())
                break;
            const std::filesystem::path local =
                update::LocalFileFor(update_folder, result.info.name);
            // The date is written after each query that returns, failed ones included.
            if (!update::WriteLastCheckDate(user_folder))
                Z7_TRACE("settings: last check date not written");
            // Index i addresses the item BuildList made for targets[i]; the bound check covers a
            // list that stopped building early.
            run->Post([i, result = std::move(result), local](CSetWnd& w) {
                w.OnResult(i, result);
                if (i < w.items_.size())
                    w.items_[i]->local_file = local;
            });
        }
        // OnCheckDone is posted only when the loop ran to the end.
        if (!stop.stop_requested())
            run->Post([](CSetWnd& w) { w.OnCheckDone(); });
        // ended is set under the mutex on every way out of the loop, which is what StopThreads
        // waits for.
        std::lock_guard lock(run->mutex);
        run->ended = true;
        run->ended_cv.notify_all();
    });
}

bool CSetWnd::Checking() const {
    if (!run_)
        return false;
    std::lock_guard lock(run_->mutex);
    return !run_->ended;
}

void CSetWnd::StopThreads() {
    if (!run_)
        return;
    // run_ is cleared first, so Checking reports false and a second call returns at once.
    std::shared_ptr<CheckRun> run = std::move(run_);
    run->stop.request_stop();  // cancels the request under way at once
    std::unique_lock lock(run->mutex);
    // Cleared under the mutex, so no Post after this point reaches the window.
    run->window = nullptr;
    // Waits at most 500 ms, and joins only a thread that has already ended, so the UI thread never
    // blocks longer than that.
    const bool ended =
        run->ended_cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return run->ended; });
    lock.unlock();
    if (ended) {
        run->thread.join();
    } else {
        // Never killed: it ends on its own and posts nothing any more.
        Z7_TRACE("settings: check thread still busy after 500 ms, left to end alone");
        // The detached thread holds its own reference to run, so the mutex and flags it still
        // touches stay alive.
        run->thread.detach();
    }
}

void CSetWnd::OnResult(size_t index, const update::TargetResult& result) {
    if (index >= items_.size())
        return;
    CUpdateInfoListItemUI* item = items_[index];
    // Only a result without a failure counts as answered; OnCheckDone relies on this to tell no
    // service from up to date.
    answered_[index] = result.info.failure.empty();
    item->SetName(QString::fromStdString(result.shown_name));
    item->SetOldRev(QString::fromStdString(result.current_version_text));
    item->SetUpdateRev(QString::fromStdString(result.info.offered_version_text));
    // SetState clears any override, so the override set next decides the text.
    item->SetState(result.info.status);
    // "Up to date" is said only of what the service answered for.
    item->SetTextOverride(result.info.failure.empty() ? QString()
                                                      : QStringLiteral("UpdateNoAnswerText"));
    item->SetDownloadPath(QString::fromStdString(result.info.download_path));
    if (!result.info.failure.empty())
        Z7_TRACE("settings: %s: %s", result.shown_name.c_str(), result.info.failure.c_str());
}

void CSetWnd::OnCheckDone() {
    bool any_checked = false;
    for (CUpdateInfoListItemUI* item : items_) {
        ui::Option* check = item->CheckBox();
        if (check == nullptr)
            continue;
        if (item->State() != update::kStateLatest && item->State() != update::kStateNoUpdate) {
            check->setEnabled(true);
            check->Selected(true);  // raises its selection notification
            any_checked = true;
        } else {
            check->setEnabled(false);
        }
    }
    // If any item is offered, the status is kHaveUpdate; otherwise, if no target answered, it is
    // kNoService; otherwise it is kLatest and up_to_date runs. For example, two targets that both
    // fail give kNoService, while one that answered with nothing new gives kLatest.
    if (any_checked) {
        if (QWidget* button = FindControl(QStringLiteral("update_fw_and_ap"))) {
            button->setEnabled(true);
            button->setVisible(true);
        }
        SetStatus(kHaveUpdate);
    } else if (std::none_of(answered_.begin(), answered_.end(), [](bool a) { return a; })) {
        SetStatus(kNoService);  // nothing usable came back for any target
    } else {
        SetStatus(kLatest);
        if (setup_.up_to_date)
            setup_.up_to_date();
    }
}

void CSetWnd::SetStatus(int status) {
    status_ = status;
    Z7_TRACE("settings: status %d", status);
    QString text = LanguageText(language(), QLatin1String(kStatusKeys[status]));
    // Only the latest status appends the last check date read in InitWindow.
    if (status == kLatest)
        text += QLatin1Char(' ') + QString::fromStdString(last_date_);
    if (QWidget* label = FindControl(QStringLiteral("Update_Status_text")))
        ui::SetAttribute(label, QStringLiteral("text"), text);
    // The ring shows while checking; otherwise the image shows, with the warning icon only for no
    // service.
    if (QWidget* ring = FindControl(QStringLiteral("update_status_ring")))
        ring->setVisible(status == kChecking);
    if (QWidget* image = FindControl(QStringLiteral("update_status_image"))) {
        image->setVisible(status != kChecking);
        ui::SetAttribute(image, QStringLiteral("bkimage"),
                         status == kNoService ? QStringLiteral("icons/update_warn.svg")
                                              : QStringLiteral("icons/update_ok.svg"));
    }
}

QString CSetWnd::StatusText() const {
    return TextOf(FindControl(QStringLiteral("Update_Status_text")));
}

void CSetWnd::UpdateButtonFromChecks() {
    // The update button follows whether any item is ticked: it is both hidden and disabled when
    // none is.
    const bool any = std::any_of(items_.begin(), items_.end(),
                                 [](const CUpdateInfoListItemUI* i) { return i->IsChecked(); });
    if (QWidget* button = FindControl(QStringLiteral("update_fw_and_ap"))) {
        button->setEnabled(any);
        button->setVisible(any);
    }
}

void CSetWnd::ConfirmUpdate() {
    for (CUpdateInfoListItemUI* item : items_) {
        const int state = item->State();
        // Only items in one of the two newer states are acted on; an unticked one has its check
        // box disabled, so it cannot be picked afterwards.
        if (state != update::kStateNewer && state != update::kStateNewerChosen)
            continue;
        if (!item->IsChecked()) {
            if (ui::Option* check = item->CheckBox())
                check->setEnabled(false);
            continue;
        }
        item->SetState(update::kStateDownloadWait);
        // Fetching is left to the browser; only an https page is ever opened.
        const QUrl page(item->DownloadPath());
        // Invalid or non-https paths are never opened and are traced when not empty; opened_
        // records each accepted page, and ZEPHO7_NO_BROWSER suppresses only the browser call.
        if (page.isValid() && page.scheme() == QLatin1String("https")) {
            opened_.push_back(page.toString());
            if (qEnvironmentVariableIsEmpty("ZEPHO7_NO_BROWSER"))
                QDesktopServices::openUrl(page);
        } else if (!item->DownloadPath().isEmpty()) {
            Z7_TRACE("settings: download path %s not opened (https only)",
                     item->DownloadPath().toUtf8().constData());
        }
    }
    if (QWidget* button = FindControl(QStringLiteral("update_fw_and_ap")))
        button->setEnabled(false);
    // Afterwards the first tab is shown and the update button is disabled.
    if (auto* tabs = Find<ui::TabLayout>(QStringLiteral("get_update_tab_layout")))
        tabs->SelectItem(0);
}

void CSetWnd::OnLanguageChanged() {
    ui::Window::OnLanguageChanged();
    // The entries are the languages' own names: they stay; the selection follows the main
    // window's index without a new pick being raised.
    if (auto* combo = Find<ui::Combo>(QStringLiteral("Language_combox_info"));
        combo != nullptr && setup_.language_index >= 0 && setup_.language_index < combo->count()) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(setup_.language_index);
    }
    // Items and the status line are redrawn with the new language; SetStatus with the same status
    // reads its key again.
    for (CUpdateInfoListItemUI* item : items_)
        item->RefreshText();
    SetStatus(status_);
    update();
}

void CSetWnd::CloseWindow() {
    if (finished_)
        return;
    finished_ = true;
    // The thread is stopped before the callback runs, so no result can arrive at a window that is
    // being deleted.
    StopThreads();
    hide();
    if (closed_) {
        auto closed = std::move(closed_);
        closed();  // may delete this window later
    }
}

void CSetWnd::Notify(const ui::Notification& n) {
    const QString& name = n.sender_name;
    if (n.type == QLatin1String(ui::notify::kSelectChanged) && IsName(name, "check_name_select")) {
        UpdateButtonFromChecks();
    } else if (n.type == QLatin1String(ui::notify::kItemSelect) &&
               IsName(name, "Language_combox_info")) {
        // wparam carries the picked index, which is kept for later language refreshes and sent out
        // through relay_.
        setup_.language_index = static_cast<int>(n.wparam);
        emit relay_.LanguageChosen(setup_.language_index);
    } else if (n.type == QLatin1String(ui::notify::kClick)) {
        if (IsName(name, "closebtn") || IsName(name, "laterbtn")) {
            CloseWindow();
        } else if (IsName(name, "set_in_update_wnd_btn")) {
            if (QWidget* tip = FindControl(QStringLiteral("update_tishi_layout")))
                tip->hide();
            // Once the tip is hidden, the window takes its base size times its scale, e.g. 1.5
            // times kWidth by kHeight at scale 1.5.
            resize(QSize(kWidth, kHeight) * Scale());
        } else if (IsName(name, "update_fw_and_ap")) {
            if (auto* tabs = Find<ui::TabLayout>(QStringLiteral("get_update_tab_layout")))
                tabs->SelectItem(1);
        } else if (IsName(name, "update_OK_btn")) {
            ConfirmUpdate();
        } else {
            // Remaining clicks go to the title buttons; whether one of them handled it is not
            // needed.
            static_cast<void>(OnTitleButton(name));
        }
    }
    ui::Window::Notify(n);
}

void CSetWnd::closeEvent(QCloseEvent* event) {
    // Nothing is downloaded or installed here, so a close is never refused; the window
    // manager's close ends this window only.
    CloseWindow();
    event->accept();
}

void CSetWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        CloseWindow();
    else
        ui::Window::keyPressEvent(event);
}

void CSetWnd::changeEvent(QEvent* event) {
    ui::Window::changeEvent(event);
    // After the base handling, the maximise/restore button follows the new window state.
    if (event->type() == QEvent::WindowStateChange)
        ShowMaximiseOrRestore();
}

CSetWnd* OpenSettingsWindow(QWidget* owner, CSetWnd::Setup setup, bool centred,
                            std::function<void()> closed) {
    ui::Window* window = ui::WindowOf(owner);
    if (window == nullptr)
        return nullptr;
    auto* settings = new CSetWnd(window->skin(), window->factory(), window->language(),
                                 window->window(), std::move(setup));
    if (!settings->Prepare(window->DPI())) {
        Z7_TRACE("settings: layout %s missing", CSetWnd::kLayout);
        delete settings;
        return nullptr;
    }
    const QWidget* over = window->window();
    // Centred when asked or when the program window is hidden; otherwise placed 30 scaled pixels
    // in from its right edge and 60 below its top, e.g. 60 and 120 pixels at scale 2.
    if (centred || !over->isVisible()) {
        QRect frame = settings->frameGeometry();
        frame.moveCenter(over->isVisible() ? over->frameGeometry().center()
                                           : over->screen()->availableGeometry().center());
        settings->move(frame.topLeft());
    } else {
        const QRect owner_frame = over->frameGeometry();
        const qreal scale = settings->Scale();
        settings->move(owner_frame.right() + 1 - int(30 * scale) - settings->width(),
                       owner_frame.top() + int(60 * scale));
    }
    // The callback runs inside CloseWindow, so it defers the deletion, and the QPointer skips it
    // if the window is already gone.
    QPointer<CSetWnd> guard(settings);
    settings->Open([guard, closed = std::move(closed)] {
        if (closed)
            closed();
        if (guard)
            guard->deleteLater();
    });
    return settings;
}

}  // namespace zepho7::appearance
