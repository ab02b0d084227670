// The language switch, the secondary windows and the background, measured in the real main
// window with a simulated mouse plugged (Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise), printed next to their goals:
//   - language switch (3089 until every open window is laid out again) with the main window,
//     the mouse page and the settings window open;
//   - the settings window and the about window shown, from the request to painted;
//   - a background change to a 1920 x 1080 PNG until the window is repainted;
//   - resident memory after switching to Chinese against English;
//   - resident memory growth over 20 opens and closes of each window.
#include <malloc.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/control_registry.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "appearance/about_wnd.h"
#include "appearance/set_wnd.h"
#include "appearance/skin_change.h"
#include "sim/simulator.h"
#include "storage/folders.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ResidentMb() {
    // Freed heap goes back to the system first: the figure is what is still held, not what the
    // allocator keeps for the next opening.
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Lets the posted layout and paint work run, as the event loop does before the next input.
void Settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void Row(const char* what, double value, const char* unit, const char* goal, bool ok) {
    std::printf("%-58s %9.2f %-3s goal %-10s %s\n", what, value, unit, goal, ok ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    const std::string sim_dir = folder.path().toStdString() + "/sim";
    ::setenv("ZEPHO7_SIM_DIR", sim_dir.c_str(), 1);
    // The settings window's update check asks no service.
    qputenv("ZEPHO7_UPDATE_URL", "http://127.0.0.1:1/api/");
    qputenv("XDG_CACHE_HOME", folder.filePath("cache").toUtf8());
    sim::Simulator simulator(sim_dir);
    // The program's private fonts, from the build's program folder when given.
    app::PrivateFonts fonts(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());

    ui::Skin skin(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
    ui::ControlFactory factory;
    app::RegisterControls(factory);
    ui::Language language(skin);
    static_cast<void>(language.LoadFallback(QStringLiteral("Language/lan_en.xml")));
    static_cast<void>(language.SetLanguage(QStringLiteral("lan_en")));
    app::CMainWnd::Options options{storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                                        folder.path().toStdString() + "/data"),
                                   QString(), devices::ScanOptions{}};
    app::CMainWnd window(skin, factory, language, options);
    if (!window.CreateMain())
        return 1;
    if (!QTest::qWaitFor([&] { return window.FirstPassDone() && window.isVisible(); }, 5000))
        return 1;
    fonts.LoadRest();
    if (!simulator.Plug(sim::Model::Mouse))
        return 1;
    QTest::qWait(1500);  // the mouse page is read
    Settle();

    std::printf("skin_bench: %s platform, %d DPI\n", qPrintable(QGuiApplication::platformName()),
                window.DPI());

    // Secondary windows: from the request to shown and painted.
    std::vector<double> settings_ms, about_ms;
    double before_windows = ResidentMb();
    // The first round also loads what every later opening shares (the layouts' pictures and
    // fonts, the style's caches): the growth is counted from the end of it, the times from its
    // start.
    for (int i = 0; i < 21; ++i) {
        if (i == 1)
            before_windows = ResidentMb();
        auto start = Clock::now();
        window.OpenSettings(false);
        if (auto* w = window.SettingsWindow())
            w->repaint();
        Settle();
        settings_ms.push_back(Ms(Clock::now() - start));
        window.SettingsWindow()->CloseWindow();
        Settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        start = Clock::now();
        window.OpenAbout();
        if (auto* w = window.AboutWindow())
            w->repaint();
        Settle();
        about_ms.push_back(Ms(Clock::now() - start));
        window.AboutWindow()->CloseWindow();
        Settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double after_windows = ResidentMb();

    // The language switch with the settings window open.
    window.OpenSettings(false);
    Settle();
    const double english_mb = ResidentMb();
    std::vector<double> switch_ms;
    double chinese_mb = 0;
    for (int i = 0; i < 10; ++i) {
        for (int index : {0, 1}) {
            const auto start = Clock::now();
            window.ApplyLanguage(index, false);
            window.repaint();
            window.SettingsWindow()->repaint();
            Settle();
            switch_ms.push_back(Ms(Clock::now() - start));
            if (index == 0 && i == 0)
                chinese_mb = ResidentMb();
        }
    }
    window.SettingsWindow()->CloseWindow();
    Settle();

    // The background: a 1920 x 1080 picture until repainted.
    QImage picture(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x * 255 / 1920, y * 255 / 1080, (x ^ y) & 0xFF);
    }
    const QString big = folder.filePath("big.png");
    picture.save(big);
    std::vector<double> background_ms;
    for (int i = 0; i < 10; ++i) {
        skin.ClearImageCache();  // each change decodes the picture anew
        appearance::SkinChange change;
        change.image = i % 2 == 0 ? big : QStringLiteral("skin_bg/bg_2.png");
        const auto start = Clock::now();
        appearance::SkinNotifier::Instance().Broadcast(change);
        window.repaint();
        background_ms.push_back(Ms(Clock::now() - start));
    }

    std::printf("%-58s %9s %-3s      %-10s\n", "", "median", "", "");
    Row("language switch, main + mouse page + settings (median)", Median(switch_ms), "ms",
        "<= 40 ms", Median(switch_ms) <= 40);
    Row("language switch (slowest of 20)", Max(switch_ms), "ms", "<= 40 ms", Max(switch_ms) <= 40);
    // The first switch to Chinese is the first use of the CJK face (loaded lazily to keep
    // memory down for everyone else).
    const std::vector<double> later_switches(switch_ms.begin() + 1, switch_ms.end());
    Row("language switch (slowest after the first)", Max(later_switches), "ms", "<= 40 ms",
        Max(later_switches) <= 40);
    Row("settings window shown (median of 20)", Median(settings_ms), "ms", "<= 60 ms",
        Median(settings_ms) <= 60);
    Row("about window shown (median of 20)", Median(about_ms), "ms", "<= 40 ms",
        Median(about_ms) <= 40);
    Row("background to a 1920x1080 PNG, to the repaint (median)", Median(background_ms), "ms",
        "<= 30 ms", Median(background_ms) <= 30);
    Row("resident memory, Chinese above English", chinese_mb - english_mb, "MB", "<= 6 MB",
        chinese_mb - english_mb <= 6);
    Row("resident growth, 20 opens of settings and about", after_windows - before_windows, "MB",
        "<= 0.5 MB", after_windows - before_windows <= 0.5);
    std::printf("(first settings opening %.1f ms, first about %.1f ms, first switch %.1f ms)\n",
                settings_ms.front(), about_ms.front(), switch_ms.front());
    window.Exit();
    return 0;
}
