// The colour palette window: a small modal picker built from the skin's "PalletDialog.xml". The
// user picks a colour from the palette control "Pallet", from twenty swatches
// ("color_option_0".."19", their colours from the layout), from twenty collected slots
// ("collect_color_option_0".."19") or by typing red, green and blue ("color_edit_r/g/b"); the
// preview "color_show_btn" shows the colour that "okbtn" returns. The selected swatch and the
// collected colours are kept in "color_option_info.config" in the user data folder (a copy of
// the shipped one on first opening).
//
// While a collected slot is selected, every colour picked is also stored in it ("applied to the
// collected slot"). The window's result: 1 confirmed with a colour, 2 confirmed without a
// palette control in the layout, 0 closed ("closebtn", "laterbtn", Escape or the window
// manager's close, which ends only this window).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appearance/palette_file.h"
#include "appearance/palette_writer.h"
#include "ui/window.h"

class QEventLoop;

namespace zepho7::storage {
class DataFolders;
}

namespace zepho7::ui {
class ColorPalette;
class Option;
}  // namespace zepho7::ui

namespace zepho7::appearance {

class CColorSelectWnd : public ui::Window {
  public:
    static constexpr int kClosed = 0;
    static constexpr int kConfirmed = 1;
    static constexpr int kConfirmedWithoutPalette = 2;
    static constexpr int kDefaultSwatch = 4;
    static constexpr char kClassName[] = "ColorSelectWnd";
    static constexpr char kWindowName[] = "PalletDialog";
    static constexpr char kLayout[] = "PalletDialog.xml";
    static constexpr char kColourCycleImage[] = "common/base1.png";

    // Runs once when the window closes: the result and, for 1, the chosen colour (ARGB).
    using Done = std::function<void(int result, uint32_t colour)>;

    // `user_folder` holds the user's file, `default_folder` the shipped copy.
    CColorSelectWnd(const ui::Skin& skin, const ui::ControlFactory& factory,
                    const ui::Language* language, QWidget* owner, std::filesystem::path user_folder,
                    std::filesystem::path default_folder);
    ~CColorSelectWnd() override;

    // Sets the DPI (48, 72, ..., 192; another value is traced and 96 used), builds the layout
    // (the initialisation reads the file and shows `colour`) and centres the window over its
    // owner. False when the layout cannot be read.
    bool Prepare(uint32_t colour, int dpi);
    void SetWndDPI(int dpi);

    // Shows `colour` in the preview, the palette and the edits and makes it the current colour.
    void ShowColor(uint32_t colour);
    // The "7color" option and the preview's colour-cycle image.
    void SetColorCycle(bool on);
    // Whether the colour cycle may be chosen at all ("7color" and its area "7color_layout").
    void EnableColorCycle(bool enabled);
    [[nodiscard]] bool ColorCycle() const noexcept { return colour_cycle_; }
    // The preview's colour (0 without a preview): what confirming returns.
    [[nodiscard]] uint32_t ResultColor() const;
    [[nodiscard]] uint32_t CurrentColor() const noexcept { return current_; }
    [[nodiscard]] int SelectedSwatch() const noexcept { return selected_swatch_; }
    [[nodiscard]] int SelectedCollected() const noexcept { return selected_collected_; }
    // Where the colours were read from when the window was built.
    [[nodiscard]] PaletteSource Source() const noexcept { return source_; }
    [[nodiscard]] std::filesystem::path UserFile() const;

    // Shows the window modal to its owner and returns at once; `done` runs when it closes.
    void Open(Done done);
    // Shows it and returns its result when it closes, with an event loop of its own as the
    // message box does.
    int DoModal();
    [[nodiscard]] int Result() const noexcept { return result_; }
    // Returns once the changes so far are in the file (it is written on a thread of its own, so
    // that picking never waits for the disk).
    void FlushSaves();

  protected:
    void InitWindow() override;
    void Notify(const ui::Notification& notification) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    enum Save { kSaveSwatches = 1, kSaveCollected = 2 };
    void Save(int what);

    void LoadFile();
    void ShowCollected(const PaletteFileState& state);
    void ChooseSwatch(int n);
    void ChooseCollected(int n);
    void TakeEdits();
    void ApplyToCollected();
    void ShowChannels(uint32_t colour);
    void SetPreview(uint32_t colour);
    void SelectInPalette(uint32_t colour);
    void FillSlot(ui::Option* slot, uint32_t colour);
    void TellSaveFailed(const std::string& why);
    void ShowDataNotices();
    void Finish(int result);
    [[nodiscard]] ui::Option* Swatch(int n) const;
    [[nodiscard]] ui::Option* Slot(int n) const;

    std::filesystem::path user_folder_;
    std::filesystem::path default_folder_;
    ui::ColorPalette* palette_ = nullptr;
    std::array<ui::Option*, kPaletteSlots> swatches_{};
    std::array<ui::Option*, kPaletteSlots> slots_{};
    uint32_t current_ = 0xFF000000;
    int selected_swatch_ = kDefaultSwatch;
    int selected_collected_ = 0;
    bool colour_cycle_ = false;
    PaletteSource source_ = PaletteSource::kNone;
    // The option whose "selectchanged" came within the click being handled: a click on an
    // option already selected raises no "selectchanged" and is taken from its "click".
    QWidget* selected_in_click_ = nullptr;
    std::unique_ptr<PaletteWriter> writer_;
    bool told_save_failed_ = false;
    Done done_;
    QEventLoop* loop_ = nullptr;
    int result_ = kClosed;
    bool finished_ = false;
};

struct PaletteRequest {
    uint32_t colour = 0xFF000000;  // ARGB shown first
    bool colour_cycle_allowed = false;
};

// Opens the palette window over `owner`'s program window, with its skin, language and DPI, and
// returns at once; `done` gets the result and colour when it closes (on the UI thread) and the
// window is deleted afterwards. Nullptr, with `done` called with 0, when `owner` is in no
// program window or the layout is missing.
CColorSelectWnd* OpenColorPalette(QWidget* owner, const storage::DataFolders& folders,
                                  const PaletteRequest& request, CColorSelectWnd::Done done);

}  // namespace zepho7::appearance
