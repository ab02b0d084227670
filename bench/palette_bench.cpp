// palette_bench [--runs N] [--dpi D] [--keep-open]: the colour palette window, click to
// painted. Starts its own Xvfb (unless DISPLAY is set and --here is given), opens the window
// over a program window with the program's skin, then clicks swatches with XTest from a second
// X connection and waits for the X server's damage report of the window: the time from the
// click to new pixels on the screen. Prints the first click (new window: images drawn for the
// first time) and the later ones beside their goals.
//
// --keep-open shows the window until it is closed and prints its result and colour: a way to
// look at it (under Xvfb, scripts/screenshot-style, or on a desktop with --here).
// gtest-free; X11 after Qt: X11 defines macros (None, Bool) that clash with Qt's headers.
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appearance/color_select_wnd.h"
#include "storage/folders.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;
using Clock = std::chrono::steady_clock;

constexpr double kFirstGoalMs = 80;
constexpr double kLaterGoalMs = 40;

// Xvfb on a free display while the object lives.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed run
            ::close(fds[0]);                     // before the dup: it may be descriptor 3 itself
            ::dup2(fds[1], 3);
            const char* args[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1920x1080x24", "-nolisten",  "tcp", nullptr};
            ::execvp(args[0], const_cast<char**>(args));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number_ += c;
        ::close(fds[0]);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] std::string Name() const { return number_.empty() ? "" : ":" + number_; }

  private:
    pid_t pid_ = -1;
    std::string number_;
};

struct Target {
    unsigned long window = 0;
    std::vector<std::pair<int, int>> points;  // swatch centres on the screen
    int px = 0, py = 0, pw = 0, ph = 0;       // the preview, in the window
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Clicks each point in turn and measures until the window's next damage report. Runs on its
// own thread with its own connection while the UI thread runs the window.
std::vector<double> Measure(const std::string& display, const Target& target) {
    std::vector<double> times;
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return times;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(x, &event_base, &error_base)) {
        XCloseDisplay(x);
        return times;
    }
    const Damage damage = XDamageCreate(x, target.window, XDamageReportRawRectangles);
    XSync(x, False);
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    const auto drain = [&] {
        XSync(x, False);
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
        }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window settles
    for (const auto& [px, py] : target.points) {
        drain();
        XTestFakeMotionEvent(x, -1, px, py, 0);
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // hover repaint done
        drain();
        const auto start = Clock::now();
        XTestFakeButtonEvent(x, 1, True, 0);
        XTestFakeButtonEvent(x, 1, False, 0);
        XFlush(x);
        std::optional<double> painted;
        while (!painted && Clock::now() - start < std::chrono::seconds(2)) {
            if (XPending(x) == 0) {
                ::poll(&fd, 1, 5);
                continue;
            }
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != event_base + XDamageNotify)
                continue;
            // New pixels over the preview: the colour picked is on the screen.
            const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
            if (area.x < target.px + target.pw && target.px < area.x + area.width &&
                area.y < target.py + target.ph && target.py < area.y + area.height) {
                painted = Ms(Clock::now() - start);
            }
        }
        times.push_back(painted.value_or(-1));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the saving
    }
    XDamageDestroy(x, damage);
    XCloseDisplay(x);
    return times;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int dpi = 96;
    bool keep_open = false;
    bool here = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
            dpi = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep-open"))
            keep_open = true;
        else if (!std::strcmp(argv[i], "--here"))
            here = true;
    }
    std::optional<Xvfb> xvfb;
    std::string display = here ? qEnvironmentVariable("DISPLAY").toStdString() : "";
    if (display.empty()) {
        xvfb.emplace();
        display = xvfb->Name();
        if (display.empty()) {
            std::fprintf(stderr, "palette_bench: Xvfb did not start\n");
            return 1;
        }
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir data;  // the palette file of this run only
    const storage::DataFolders folders(ZEPHO7_SOURCE_DIR "/DefaultData", data.path().toStdString());
    ui::Skin skin(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
    ui::ControlFactory factory;
    ui::Language language(skin);
    language.SetLanguage(QStringLiteral("lan_en"));
    ui::Window owner(skin, factory);
    owner.SetLanguage(&language);
    owner.SetDPI(dpi);
    owner.resize(owner.size().expandedTo(QSize(1000, 640) * dpi / 96));
    owner.show();

    int result = -1;
    uint32_t colour = 0;
    auto* palette =
        appearance::OpenColorPalette(&owner, folders, {0xFF123456, true}, [&](int r, uint32_t c) {
            result = r;
            colour = c;
            app.quit();
        });
    if (palette == nullptr)
        return 1;
    if (keep_open) {
        std::printf("palette window open on %s\n", display.c_str());
        app.exec();
        std::printf("result %d colour %08X\n", result, static_cast<unsigned>(colour));
        return 0;
    }

    std::vector<double> times;
    std::thread measuring;
    QTimer::singleShot(300, palette, [&] {
        Target target;
        target.window = static_cast<unsigned long>(palette->winId());
        const QWidget* preview = palette->FindControl(QStringLiteral("color_show_btn"));
        const QRect shown(preview->mapTo(palette, QPoint(0, 0)), preview->size());
        target.px = shown.x();
        target.py = shown.y();
        target.pw = shown.width();
        target.ph = shown.height();
        for (int i = 0; i < runs; ++i) {
            // Alternate swatches so that every click changes the colour.
            const QWidget* swatch =
                palette->FindControl(QStringLiteral("color_option_%1").arg(i % 2 ? 7 : 2));
            const QPoint at = swatch->mapToGlobal(swatch->rect().center());
            target.points.emplace_back(at.x(), at.y());
        }
        measuring = std::thread([&, target] {
            times = Measure(display, target);
            QMetaObject::invokeMethod(
                &app, [&] { app.quit(); }, Qt::QueuedConnection);
        });
    });
    app.exec();
    if (measuring.joinable())
        measuring.join();
    if (times.empty() || std::count(times.begin(), times.end(), -1.0) > 0) {
        std::fprintf(stderr, "palette_bench: no paint seen after a click\n");
        return 1;
    }
    const std::vector<double> later(times.begin() + 1, times.end());
    const double worst = later.empty() ? -1 : *std::max_element(later.begin(), later.end());
    std::printf("palette window at %d DPI, %d clicks on swatches (click to the window's pixels)\n",
                dpi, runs);
    std::printf("%-34s %9s %9s\n", "figure", "measured", "goal");
    std::printf("%-34s %6.1f ms %5s %.0f ms\n", "click -> painted, first", times.front(),
                "<=", kFirstGoalMs);
    std::printf("%-34s %6.1f ms %5s %.0f ms\n", "click -> painted, after (median)", Median(later),
                "<=", kLaterGoalMs);
    std::printf("%-34s %6.1f ms\n", "click -> painted, after (worst)", worst);
    return 0;
}
