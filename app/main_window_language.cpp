// The main window's language, background and about window: applying a language at run time
// (fonts by the language's name, every open window's texts anew, the tray menu rebuilt, the
// choice stored), the settings window's language choice, the skin window under "skinbtn" with
// the background it broadcasts, and the about window of the tray's "about_menu".
#include <QApplication>
#include <QFileInfo>
#include <chrono>

#include "app/app_settings.h"
#include "app/main_window.h"
#include "appearance/about_wnd.h"
#include "appearance/msg_wnd.h"
#include "appearance/set_wnd.h"
#include "appearance/skin_frame.h"
#include "base/trace.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "ui/attributes.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace zepho7::app {

namespace {

// "lan_cn.xml" is the skin's "Language/lan_cn.xml", given to the toolkit as "lan_cn".
QString LanguageFileName(const storage::LanguageEntry& entry) {
    return QFileInfo(QString::fromStdString(entry.file)).completeBaseName();
}

}  // namespace

void CMainWnd::SetUpLanguage() {
    // The start language was loaded before the window (LoadStartLanguage): its index and face
    // are taken before the layout is built, so that the first fonts are already right.
    const auto languages =
        storage::ReadLanguageList(storage::ReadJsonFile(options_.folders.LanguageList()));
    for (size_t i = 0; i < languages.size(); ++i) {
        if (LanguageFileName(languages[i]) == language_.GetLanguage()) {
            language_index_ = static_cast<int>(i);
            language_name_ = QString::fromStdString(languages[i].name);
            break;
        }
    }
    const QString name = language_name_.value_or(QString());
    if (auto face = FaceForLanguage(name, std::nullopt))
        skin().SetFace(*face);
    Z7_TRACE("language: index %d, face \"%s\"", language_index_, qPrintable(skin().Face()));
}

void CMainWnd::ApplyLanguage(int index, bool store) {
    if (index == language_index_)
        return;
    const auto started = std::chrono::steady_clock::now();
    const auto languages =
        storage::ReadLanguageList(storage::ReadJsonFile(options_.folders.LanguageList()));
    const bool known = index >= 0 && static_cast<size_t>(index) < languages.size();
    const QString name =
        known ? QString::fromStdString(languages[static_cast<size_t>(index)].name) : QString();
    if (auto face = FaceForLanguage(name, language_name_))
        skin().SetFace(*face);
    language_index_ = index;
    language_name_ = name;
    if (known) {
        const QString file = LanguageFileName(languages[static_cast<size_t>(index)]);
        if (!language_.SetLanguage(file))
            Z7_TRACE("language: %s cannot be read; the texts stay", qPrintable(file));
    } else {
        // No language list, or no such entry: the texts loaded stay.
        Z7_TRACE("language: index %d is not in the language list; the texts stay", index);
    }
    RefreshLanguage();
    Z7_TRACE("language: %d (%s) applied in %lld ms", index, qPrintable(language_.GetLanguage()),
             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count()));
    if (store) {
        const int id = known ? languages[static_cast<size_t>(index)].id : 0;
        if (!StoreLanguageId(options_.folders.UserData(), id)) {
            Z7_TRACE("language: not stored");
            appearance::ShowMessageBox(this, QStringLiteral("message_language_not_saved"));
        }
    }
}

void CMainWnd::RefreshLanguage() {
    OnLanguageChanged();
    // The pages' texts set by their devices (key tooltips, lighting directions).
    if (arrival_ != nullptr) {
        for (int list = 0; list < devices::kPageListCount; ++list) {
            for (devices::CNerioUSBDevice* page :
                 arrival_->Pages(static_cast<devices::PageList>(list)))
                page->RefreshPanels();
        }
    }
    BuildTrayMenu();
    // Message 3089 (0, 0) to the open secondary windows: the settings, about, message and skin
    // windows reload their texts and lay themselves out again.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = dynamic_cast<ui::Window*>(top);
        if (window == nullptr || window == this || window->Root() == nullptr)
            continue;
        if (auto* settings = dynamic_cast<appearance::CSetWnd*>(window))
            settings->SetLanguageIndex(language_index_);
        window->OnLanguageChanged();
    }
}

void CMainWnd::ReceiveSkin(const appearance::SkinChange& change) {
    QWidget* root = FindControl(QStringLiteral("root"));
    if (root == nullptr)
        return;
    if (change.use_colour) {
        ui::SetAttribute(root, QStringLiteral("bkcolor"),
                         QStringLiteral("#%1").arg(change.colour, 8, 16, QLatin1Char('0')));
        ui::SetAttribute(root, QStringLiteral("bkimage"), QString());
    } else {
        ui::SetAttribute(root, QStringLiteral("bkcolor"), QStringLiteral("#00000000"));
        ui::SetAttribute(root, QStringLiteral("bkimage"), change.image);
    }
    root->update();
}

void CMainWnd::RestoreBackground() {
    appearance::SkinNotifier::Instance().Add(this);
    if (auto choice = appearance::ReadSkinChoice(options_.folders.UserData(), skin().Folder())) {
        ReceiveSkin(*choice);
        Z7_TRACE("skin: background %s restored", choice->use_colour
                                                     ? qPrintable(QStringLiteral("#%1").arg(
                                                           choice->colour, 8, 16, QLatin1Char('0')))
                                                     : qPrintable(choice->image));
    }
}

void CMainWnd::OpenSkinFrame() {
    if (appearance::CSkinFrame* open = skin_frame_.data(); open != nullptr) {
        if (open->isVisible()) {
            open->close();
            return;
        }
    }
    skin_frame_ = appearance::OpenSkinFrame(FindControl(QStringLiteral("skinbtn")),
                                            options_.folders.UserData());
}

appearance::CAboutWnd* CMainWnd::AboutWindow() const {
    return about_wnd_.data();
}

appearance::CSkinFrame* CMainWnd::SkinFrame() const {
    return skin_frame_.data();
}

void CMainWnd::OpenAbout() {
    if (appearance::CAboutWnd* open = about_wnd_.data(); open != nullptr && !open->isHidden()) {
        open->raise();
        open->activateWindow();
        return;
    }
    about_wnd_ = appearance::OpenAboutWindow(this, {});
    if (!about_wnd_)
        Z7_TRACE("about: window not opened");
}

}  // namespace zepho7::app
