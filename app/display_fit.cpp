#include "app/display_fit.h"

#include <algorithm>
#include <cmath>

namespace zepho7::app {

namespace {

QSize Scaled(QSize base, int dpi) {
    return {static_cast<int>(std::lround(base.width() * dpi / 96.0)),
            static_cast<int>(std::lround(base.height() * dpi / 96.0))};
}

}  // namespace

int DisplayRuleDpi(QSize device_pixels) {
    return device_pixels.width() > 1500 && device_pixels.height() > 960 ? 144 : 96;
}

DisplayFit FitWindowToDisplay(QSize full, QSize available, double ratio, QSize base_size) {
    if (!(ratio > 0.0))
        ratio = 1.0;
    const QSize device(static_cast<int>(std::lround(full.width() * ratio)),
                       static_cast<int>(std::lround(full.height() * ratio)));
    // The rule's DPI is meant in device pixels; Qt's own scaling already gives `ratio` of it.
    const double wanted = DisplayRuleDpi(device) / ratio;
    size_t pick = 0;
    for (size_t i = 0; i < kWindowDpis.size(); ++i) {
        if (std::abs(kWindowDpis[i] - wanted) < std::abs(kWindowDpis[pick] - wanted))
            pick = i;
    }
    // A display too small even for the smallest DPI keeps it: nothing smaller is readable.
    const QSize room = available.isValid() && !available.isEmpty() ? available : full;
    while (pick > 0) {
        const QSize size = Scaled(base_size, kWindowDpis[pick]);
        if (size.width() <= room.width() && size.height() <= room.height())
            break;
        --pick;
    }
    return {kWindowDpis[pick], Scaled(base_size, kWindowDpis[pick])};
}

}  // namespace zepho7::app
