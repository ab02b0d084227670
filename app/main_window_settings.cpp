// The main window's side of the settings window: opening it from "setbtn" or the tray's
// "setwnd_menu", one at a time, and the update badge it clears.
#include <algorithm>

#include "app/main_window.h"
#include "appearance/about_wnd.h"
#include "appearance/music_wnd.h"
#include "appearance/set_wnd.h"
#include "appearance/skin_frame.h"
#include "base/trace.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "ui/attributes.h"
#include "ui/language.h"
#include "update/update_check.h"

namespace zepho7::app {

int CMainWnd::LanguageIndex() const {
    return std::max(0, language_index_);
}

void CMainWnd::OpenSettings(bool centred) {
    // One at a time; a closed one may still wait for its deletion.
    if (appearance::CSetWnd* open = set_wnd_.data(); open != nullptr && !open->isHidden()) {
        open->raise();
        open->activateWindow();
        return;
    }
    appearance::CSetWnd::Setup setup;
    // The attached products' release numbers come from their identity (sysfs for hidraw
    // nodes), which asks nothing of the devices themselves.
    setup.targets = update::UpdateTargets(update::AttachedProductVersions(slots_.Snapshot()));
    setup.language_index = LanguageIndex();
    setup.language_list = options_.folders.LanguageList();
    setup.user_folder = options_.folders.UserData();
    setup.base_url = update::UpdateServiceBaseUrl();
    setup.up_to_date = [this] { ClearUpdateBadge(); };
    set_wnd_ = appearance::OpenSettingsWindow(this, std::move(setup), centred, {});
    if (!set_wnd_) {
        Z7_TRACE("settings: window not opened");
        return;
    }
    // Message 3089 (index, 0) from the language list, in process.
    connect(&set_wnd_->Relay(), &appearance::LanguageRelay::LanguageChosen, this,
            [this](int index) { ApplyLanguage(index); });
}

appearance::CSetWnd* CMainWnd::SettingsWindow() const {
    return set_wnd_.data();
}

void CMainWnd::ClearUpdateBadge() {
    // The button's foreground is its icon, with the badge drawn in when updates wait; the
    // plain icon takes its place.
    if (QWidget* button = FindControl(QStringLiteral("setbtn")))
        ui::SetAttribute(button, QStringLiteral("foreimage"), QStringLiteral("icons/settings.svg"));
}

void CMainWnd::CloseSecondaryWindows() {
    if (set_wnd_)
        set_wnd_->CloseWindow();
    if (about_wnd_)
        about_wnd_->CloseWindow();
    if (music_wnd_)
        music_wnd_->CloseWindow(false);
    if (skin_frame_)
        skin_frame_->close();
}

}  // namespace zepho7::app
