// How large the main window is drawn on a display. The rule looks at the display's full size in
// device pixels (wider than 1500 and taller than 960: 144 DPI, else 96). Qt already scales
// every window by the display's device pixel ratio (QT_SCALE_FACTOR, the desktop's scaling), so
// the window's own DPI is the rule's DPI divided by that ratio, one of the DPIs the windows
// know, and lowered further until the window lies wholly on the display.
#pragma once

#include <QRect>
#include <QSize>
#include <array>

namespace zepho7::app {

// The DPIs every program window can take (the message box accepts only these).
inline constexpr std::array<int, 7> kWindowDpis = {48, 72, 96, 120, 144, 168, 192};

// The display rule on the full display in device pixels: 144 or 96.
[[nodiscard]] int DisplayRuleDpi(QSize device_pixels);

struct DisplayFit {
    int dpi = 96;  // the window's own DPI (one of kWindowDpis)
    QSize size;    // the window's size in Qt's (logical) pixels
};

// The window's DPI and size for a display: `full` and `available` in logical pixels (as
// QScreen::geometry and availableGeometry give them), `ratio` Qt's device pixel ratio,
// `base_size` the window's size at 96 DPI.
[[nodiscard]] DisplayFit FitWindowToDisplay(QSize full, QSize available, double ratio,
                                            QSize base_size);

}  // namespace zepho7::app
