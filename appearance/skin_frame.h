// The skin window (layout "skin.xml", class "UISkinFrame"): a pop-up under the main window's
// "skinbtn" that offers preset pictures and colours for the main window's background, the
// default background and a picture of the user's own. A choice is broadcast through the
// SkinNotifier and kept in "main.ini". Being a Qt pop-up, it never takes the activation from
// the main window and closes when the user clicks anywhere else.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>

#include "appearance/skin_change.h"
#include "ui/window.h"

namespace zepho7::appearance {

class CSkinFrame : public ui::Window {
  public:
    static constexpr char kClassName[] = "UISkinFrame";
    static constexpr char kLayout[] = "skin.xml";

    CSkinFrame(const ui::Skin& skin, const ui::ControlFactory& factory,
               const ui::Language* language, QWidget* owner, std::filesystem::path user_data);

    // Builds the layout at `dpi` and shows the window with its top-right corner at the
    // anchor's bottom-right corner. False when the layout cannot be read.
    bool Open(const QWidget* anchor, int dpi);

    // The file the custom picture dialog returns (empty: cancelled). ZEPHO7_TEST_FILE_DIALOG
    // stands in for the dialog, as for the profile dialogs.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  protected:
    void Notify(const ui::Notification& notification) override;

  private:
    void Choose(const SkinChange& change, int flags);
    void ChooseCustom();
    [[nodiscard]] QString AskForFile();

    std::filesystem::path user_data_;
    FileChooser chooser_;
};

// Opens the skin window under `anchor` (a control of a program window), with that window's
// skin, language and DPI; it deletes itself when closed. Nullptr when the layout is missing.
CSkinFrame* OpenSkinFrame(QWidget* anchor, std::filesystem::path user_data);

}  // namespace zepho7::appearance
