// The about window (layout "AboutWnd.xml", class "AboutWnd", 800 x 572): the program's version
// and the libraries and fonts it ships or links, with their licences. A tool window, modal to
// the main window without an event loop of its own, centred over it; one at a time.
#pragma once

#include <QString>
#include <functional>

#include "ui/window.h"

namespace zepho7::appearance {

class CAboutWnd : public ui::Window {
  public:
    static constexpr char kClassName[] = "AboutWnd";
    static constexpr char kLayout[] = "AboutWnd.xml";
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 572;

    CAboutWnd(const ui::Skin& skin, const ui::ControlFactory& factory, const ui::Language* language,
              QWidget* owner);

    // Sets the DPI (another value than 48, 72, ..., 192 is traced and 96 used) and builds the
    // layout; false when it cannot be read.
    bool Prepare(int dpi);
    // Shows it modal to its owner and returns at once; `closed` runs once when it closes.
    void Open(std::function<void()> closed);
    void CloseWindow();

    // "software_rev_text" of the language in use followed by the version.
    [[nodiscard]] QString VersionText() const;
    void OnLanguageChanged() override;

  protected:
    void InitWindow() override;
    void Notify(const ui::Notification& notification) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void ShowVersion();

    std::function<void()> closed_;
    bool finished_ = false;
};

// What the program ships or links, with the licences, one line each.
[[nodiscard]] QString LicenceList();

// Opens the about window over `owner`'s program window, centred; it deletes itself when
// closed. Nullptr when the layout is missing.
CAboutWnd* OpenAboutWindow(QWidget* owner, std::function<void()> closed);

}  // namespace zepho7::appearance
