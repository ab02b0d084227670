// The main window's side of the settings window: opening it from "setbtn" or the tray's
// "setwnd_menu", one at a time, and the update badge it clears.
#include <QFileInfo>

#include "app/main_window.h"
#include "appearance/set_wnd.h"
#include "base/trace.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "ui/attributes.h"
#include "ui/language.h"
#include "update/update_check.h"

namespace zepho7::app {

int CMainWnd::LanguageIndex() const {
    const auto languages =
        storage::ReadLanguageList(storage::ReadJsonFile(options_.folders.LanguageList()));
    for (size_t i = 0; i < languages.size(); ++i) {
        if (QFileInfo(QString::fromStdString(languages[i].file)).completeBaseName() ==
            language_.GetLanguage())
            return static_cast<int>(i);
    }
    return 0;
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
    setup.user_folder = options_.folders.UserData();
    setup.base_url = update::UpdateServiceBaseUrl();
    setup.up_to_date = [this] { ClearUpdateBadge(); };
    set_wnd_ = appearance::OpenSettingsWindow(this, std::move(setup), centred, {});
    if (!set_wnd_)
        Z7_TRACE("settings: window not opened");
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
}

}  // namespace zepho7::app
