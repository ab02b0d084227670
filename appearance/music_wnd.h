// The music window (layout "music.xml", class "MusicWnd", 369 x 276): the four styles of the
// music lighting's analysis, each with a name and three levels (sensitivity, decay, threshold;
// 0..9). It edits a copy of the styles; "okbtn" hands the copy back to its owner, "closebtn"
// (and the window manager's close, and Escape) drops it. A tool window, modal to the main
// window without an event loop of its own.
#pragma once

#include <QString>
#include <functional>

#include "storage/audio_file.h"
#include "ui/window.h"

namespace zepho7::appearance {

class CMusicWnd : public ui::Window {
  public:
    static constexpr char kClassName[] = "MusicWnd";
    static constexpr char kLayout[] = "music.xml";
    static constexpr int kWidth = 369;
    static constexpr int kHeight = 276;

    // Runs once when the window closes: confirmed with the edited styles, or not.
    using Closed = std::function<void(bool confirmed, const storage::AudioStyleRecord& styles)>;

    CMusicWnd(const ui::Skin& skin, const ui::ControlFactory& factory, const ui::Language* language,
              QWidget* owner, storage::AudioStyleRecord styles);

    // Sets the DPI (another value than 48, 72, ..., 192 is traced and 96 used) and builds the
    // layout; false when it cannot be read.
    bool Prepare(int dpi);
    // Shows it modal to its owner and returns at once.
    void Open(Closed closed);
    void CloseWindow(bool confirm);

    [[nodiscard]] const storage::AudioStyleRecord& Styles() const noexcept { return styles_; }
    // The name an empty style name takes: "music_style_name_" + (style + 1) of the language.
    [[nodiscard]] static QString DefaultName(const ui::Language* language, int style);

  protected:
    void InitWindow() override;
    void Notify(const ui::Notification& notification) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Selects style `style` (0..3) and shows its levels.
    void SelectStyle(int style);
    void ShowLevels();
    // A level slider's value into the current style; false when a tab option is missing.
    bool StoreLevel(int level, int value);
    // The name edit of `style` into the record (an empty one takes the default name, shown).
    void StoreName(int style);

    storage::AudioStyleRecord styles_;
    Closed closed_;
    bool finished_ = false;
};

// Opens the music window over `owner`'s program window, centred, with a copy of `styles`; it
// deletes itself when closed. Nullptr when the layout is missing.
CMusicWnd* OpenMusicWindow(QWidget* owner, const storage::AudioStyleRecord& styles,
                           CMusicWnd::Closed closed);

}  // namespace zepho7::appearance
