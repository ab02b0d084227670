// The settings window (layout "setwnd.xml", class "SetWnd", 630 x 500): its update page asks
// the update service, once per target (the program and each attached product), whether a newer
// version exists and lists the targets with current and offered versions. The pages sit in the
// tab layout "set_tab_layout", chosen by the options of the group "set_pages", so that further
// pages (the language choice) can be added to the layout.
//
// The check runs on a thread of its own that never touches a widget: each result reaches the
// window as a queued call. The window is modal to its owner without an event loop of its own.
// The language page lists the languages of "Language.config"; a pick goes to the main window
// through Relay(), and the main window's change comes back as OnLanguageChanged.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appearance/language_relay.h"
#include "devices/catalogue.h"
#include "ui/controls.h"
#include "ui/window.h"
#include "update/http_client.h"
#include "update/update_check.h"

namespace zepho7::appearance {

// One target of the update list, built from "XML/CustomControlXML/device_Update_list_item.xml".
class CUpdateInfoListItemUI : public ui::Box {
  public:
    static constexpr char kClassName[] = "UpdateInfoListItem";
    static constexpr char kLayout[] = "XML/CustomControlXML/device_Update_list_item.xml";
    static constexpr int kHeight = 50;

    explicit CUpdateInfoListItemUI(QWidget* parent);
    // Builds the inner controls; false when the layout is missing.
    bool LoadLayout();

    void SetName(const QString& name);
    void SetOldRev(const QString& text);
    void SetUpdateRev(const QString& text);  // hidden when empty
    // The state (0..8) with its text, check box, progress and done mark; the same state again
    // changes nothing.
    void SetState(int state);
    void SetProgress(int percent);
    // The state's text again, from the language now in use.
    void RefreshText();
    // Shows this text id instead of the state's (empty: the state's again): "checking" before
    // the answer, "no answer" for a target the service did not answer for.
    void SetTextOverride(const QString& text_key);
    void SetDownloadPath(const QString& path);

    [[nodiscard]] int State() const noexcept { return state_; }
    [[nodiscard]] QString DownloadPath() const;
    [[nodiscard]] QString Name() const;
    [[nodiscard]] QString OldRev() const;
    [[nodiscard]] QString UpdateRev() const;
    [[nodiscard]] QString StatusText() const;
    [[nodiscard]] ui::Option* CheckBox() const;
    [[nodiscard]] bool IsChecked() const;
    // The check box's text colours (ARGB): normal and selected, and disabled.
    [[nodiscard]] std::pair<uint32_t, uint32_t> CheckColours() const { return colours_; }

    std::filesystem::path local_file;  // where the offered file would be kept

  private:
    QWidget* Inner(const char* name) const;
    void ShowText(const char* control, const QString& text);

    int state_ = -1;
    QString text_key_;
    std::pair<uint32_t, uint32_t> colours_{0, 0};
};

class CSetWnd : public ui::Window {
  public:
    static constexpr char kClassName[] = "SetWnd";
    static constexpr char kLayout[] = "setwnd.xml";
    static constexpr int kWidth = 630;
    static constexpr int kHeight = 500;

    // Window status shown in "Update_Status_text".
    enum Status : int {
        kChecking = 0,
        kHaveUpdate = 1,
        kNoService = 2,
        kUpdating = 3,
        kLatest = 4,
    };

    struct Setup {
        std::vector<devices::UpdateQueryEntry> targets;  // rows with a current version
        int language_index = 0;
        // "Language.config": the language page lists its entries.
        std::filesystem::path language_list;
        std::filesystem::path user_folder;  // holds "updatetime.config"
        std::string base_url;               // the update service ("…/api/")
        update::HttpSettings http;
        // Told when the check found everything up to date (the main window clears its badge).
        std::function<void()> up_to_date;
    };

    CSetWnd(const ui::Skin& skin, const ui::ControlFactory& factory, const ui::Language* language,
            QWidget* owner, Setup setup);
    ~CSetWnd() override;

    // Sets the DPI (48, 72, ..., 192; another value is traced and 96 used) and builds the
    // layout. False when the layout cannot be read.
    bool Prepare(int dpi);
    void SetWndDPI(int dpi);
    // Shows the window modal to its owner and returns at once; the check starts; `closed`
    // runs once when it closes.
    void Open(std::function<void()> closed);
    // Stops the check (its request is cancelled) and closes the window.
    void CloseWindow();

    [[nodiscard]] int WindowStatus() const noexcept { return status_; }
    [[nodiscard]] QString StatusText() const;
    [[nodiscard]] std::vector<CUpdateInfoListItemUI*> Items() const { return items_; }
    [[nodiscard]] bool Checking() const;
    [[nodiscard]] int LanguageIndex() const noexcept { return setup_.language_index; }
    // The main window's language index, shown by the list at the next OnLanguageChanged.
    void SetLanguageIndex(int index) noexcept { setup_.language_index = index; }
    // Raises LanguageChosen(index) when the user picks an entry of "Language_combox_info".
    [[nodiscard]] LanguageRelay& Relay() noexcept { return relay_; }
    [[nodiscard]] const std::string& LastCheckDate() const noexcept { return last_date_; }
    // The download pages opened by "update_OK_btn" (https only).
    [[nodiscard]] const std::vector<QString>& OpenedPages() const noexcept { return opened_; }

    // The language changed: texts anew, the "up to date" status shown again.
    void OnLanguageChanged() override;

  protected:
    void InitWindow() override;
    void Notify(const ui::Notification& notification) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct CheckRun;  // shared with the check thread

    void BuildList();
    void FillLanguages();
    void StartCheck();
    void StopThreads();
    void OnResult(size_t index, const update::TargetResult& result);
    void OnCheckDone();
    void SetStatus(int status);
    void UpdateButtonFromChecks();
    void ConfirmUpdate();

    Setup setup_;
    std::vector<CUpdateInfoListItemUI*> items_;
    std::vector<bool> answered_;
    std::shared_ptr<CheckRun> run_;
    std::string last_date_;
    std::vector<QString> opened_;
    std::function<void()> closed_;
    int status_ = kChecking;
    bool finished_ = false;
    LanguageRelay relay_;
};

// Opens the settings window over `owner`'s program window with its skin, language and DPI,
// centred or placed 30 and 60 scaled pixels inside the owner's top-right corner, and returns
// at once (nullptr when the layout is missing). The window deletes itself when closed.
CSetWnd* OpenSettingsWindow(QWidget* owner, CSetWnd::Setup setup, bool centred,
                            std::function<void()> closed);

}  // namespace zepho7::appearance
