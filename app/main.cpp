// Zepho7's entry point: private fonts, single instance, skin and controls, the shared
// messages on D-Bus, the main window and the event loop. Exit code 0, except 1 when a running
// copy holds the single-instance lock but does not answer, 2 for a bad command line and 3 when
// the skin or the default data is missing or damaged.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_settings.h"
#include "app/control_registry.h"
#include "app/dbus_service.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "app/shared_messages.h"
#include "app/single_instance.h"
#include "app/stall_meter.h"
#include "appearance/msg_wnd.h"
#include "base/program_files.h"
#include "base/trace.h"
#include "base/version.h"
#include "sim/simulator.h"
#include "storage/folders.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;

int g_signal_fd = -1;  // write end of the signal pipe

void OnSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: one byte is enough to end the program.
    [[maybe_unused]] const ssize_t n = ::write(g_signal_fd, &byte, 1);
}

// The folder holding skin/ and Font/: beside the program (build tree), else the installed
// data folder; the program's own folder when neither has them (the skin then reports it).
QString ResourceFolder(const QString& program_folder) {
    const std::filesystem::path found = install::Find(install::Area::kData, "skin");
    return found.empty() ? program_folder : QString::fromStdString(found.string());
}

QString SkinFolder(const QString& resource_folder) {
    const QByteArray env = qgetenv("ZEPHO7_SKIN_DIR");
    return env.isEmpty() ? resource_folder + QStringLiteral("/skin") : QString::fromLocal8Bit(env);
}

// Where the skin was looked for, for the message when it is missing.
std::string SkinPlaces() {
    if (const char* env = std::getenv("ZEPHO7_SKIN_DIR"); env != nullptr && env[0] != '\0')
        return std::string(env) + " (ZEPHO7_SKIN_DIR)";
    std::string places;
    for (const std::filesystem::path& p : install::Candidates(install::Area::kData))
        places += (places.empty() ? "" : ", ") + (p / "skin").string();
    return places;
}

// The folder of the program's own simulator (removed when the program ends).
std::string SimulatorFolder() {
    return (storage::RuntimeFolder() / ("zepho7-sim-" + std::to_string(::getpid()))).string();
}

void Usage() {
    std::printf(
        "Usage: zepho7 [--sim] [--data-dir DIR] [--minimized] [--trace]\n"
        "Configures Zepho7 peripherals attached to this computer.\n"
        "\n"
        "Options:\n"
        "  --sim           use simulated devices: those of the zepho7-sim folder that\n"
        "                  ZEPHO7_SIM_DIR names, else a simulated mouse of the program's own\n"
        "  --data-dir DIR  keep profiles and settings in DIR instead of\n"
        "                  $XDG_DATA_HOME/Zepho7 (with simulated devices: instead of\n"
        "                  $XDG_RUNTIME_DIR/zepho7-sim-data/Zepho7)\n"
        "  --minimized     start in the notification area (minimised without one), as\n"
        "                  the autostart entry does\n"
        "  --trace         print the diagnostic trace (same as ZEPHO7_TRACE=1)\n"
        "  --version       print the version and exit\n"
        "  -h, --help      print this help and exit\n"
        "\n"
        "Environment:\n"
        "  ZEPHO7_SIM_DIR  also use the devices of that zepho7-sim folder\n"
        "\n"
        "Exit status: 0 done, 1 a running copy does not answer, 2 bad command line,\n"
        "3 the skin or the default data is missing or damaged.\n");
}

// A later start met a copy that holds the lock but does not answer: the user is told, on
// standard error and in a message box.
void TellNotAnswering(long pid, const ui::Skin& skin, const ui::ControlFactory& factory,
                      const ui::Language& language) {
    std::fprintf(stderr, "zepho7: Zepho7 is already running (pid %ld) but does not answer\n", pid);
    QString text = appearance::LanguageText(&language, QStringLiteral("message_already_running"));
    text.replace(QStringLiteral("%d"), QString::number(pid));
    // Without a screen nobody could close the box.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    appearance::CMsgWnd box(skin, factory, &language, nullptr);
    if (box.Prepare({}, text, appearance::MsgText::kPlain, appearance::MsgButtons::kConfirm, 96)) {
        box.CenterWindow();
        static_cast<void>(box.DoModal());
    }
}

// Sanitizer builds take the whole program apart at exit, so that the leak check sees it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kQuickExit = false;
#else
constexpr bool kQuickExit = true;
#endif

// The simulator this run started for --sim goes with its folder.
void RemoveSimulator(std::unique_ptr<sim::Simulator>& simulator, const std::string& folder) {
    if (!simulator)
        return;
    simulator.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    bool want_sim = false;
    bool minimised = false;
    std::filesystem::path data_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sim") {
            want_sim = true;
        } else if (arg == "--minimized" || arg == "--minimised") {
            minimised = true;
        } else if (arg == "--trace") {
            trace::SetEnabled(true);
        } else if (arg == "--data-dir" || arg.starts_with("--data-dir=")) {
            if (arg == "--data-dir" && i + 1 < argc)
                data_dir = argv[++i];
            else if (arg != "--data-dir")
                data_dir = std::string(arg.substr(std::strlen("--data-dir=")));
            if (data_dir.empty()) {
                std::fprintf(stderr, "zepho7: --data-dir needs a folder\n");
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::printf("zepho7 %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
            return 0;
        }
        // Other arguments are ignored: the program has no command line beyond these.
    }
    const bool outside_sim = storage::SimulatorRequested();
    const bool simulated = want_sim || outside_sim;
    if (data_dir.empty())
        data_dir = simulated ? storage::SimulatedUserDataFolder() : storage::FindUserDataFolder();
    const storage::DataFolders folders(storage::FindDefaultDataFolder(), data_dir);
    // Without the default data every page would be empty: say so and stop.
    if (storage::LocateDefaultDataFolder().empty()) {
        std::string places;
        for (const std::filesystem::path& p : storage::DefaultDataCandidates())
            places += (places.empty() ? "" : ", ") + p.string();
        std::fprintf(stderr,
                     "zepho7: the default data folder is missing (looked in %s); reinstall "
                     "Zepho7 or set ZEPHO7_DATA_DIR to its DefaultData folder\n",
                     places.c_str());
        return 3;
    }

    // On X11 the toolkit shares its window picture with the X server through shared memory, and
    // before it repaints a part it has just shown it waits for the server to have read it: a
    // round trip on every repaint of the live LED previews, as long as the server is busy. Sent
    // over the connection instead, the picture is the server's once sent, and the window never
    // waits for it.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(app::kProductName));
    // The desktop entry's id: the desktop shows its name and icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zepho7.Zepho7"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x11, 0x13, 0x18));
    palette.setColor(QPalette::WindowText, QColor(0xE6, 0xE8, 0xEE));
    palette.setColor(QPalette::Base, QColor(0x17, 0x1A, 0x21));
    palette.setColor(QPalette::Text, QColor(0xE6, 0xE8, 0xEE));
    palette.setColor(QPalette::Button, QColor(0x1F, 0x24, 0x30));
    palette.setColor(QPalette::ButtonText, QColor(0xE6, 0xE8, 0xEE));
    palette.setColor(QPalette::Highlight, QColor(0x22, 0xD3, 0xEE));
    palette.setColor(QPalette::HighlightedText, QColor(0x0B, 0x0E, 0x13));
    QApplication::setPalette(palette);
    const QString program_folder = QCoreApplication::applicationDirPath();

    const QString resource_folder = ResourceFolder(program_folder);
    app::PrivateFonts fonts(resource_folder);

    // Skin, the program's controls and the language: the desktop's until the user chose one.
    const ui::Skin skin(SkinFolder(resource_folder));
    if (!skin.IndexLoaded()) {
        std::fprintf(stderr,
                     "zepho7: the skin is missing or damaged (no readable res.xml in %s); "
                     "reinstall Zepho7\n",
                     SkinPlaces().c_str());
        return 3;
    }
    ui::ControlFactory factory;
    app::RegisterControls(factory);
    ui::Language language(skin);
    const app::AppSettings settings = app::ReadAppSettings(folders.UserData());
    static_cast<void>(app::LoadStartLanguage(language, folders, settings, QLocale::system()));

    // One copy per user: a later start brings the first copy's window to the front.
    app::CMainWnd* main_window = nullptr;
    const auto raise = [&main_window] {
        if (main_window != nullptr)
            main_window->OnInstanceMessage(0, 1);
    };
    app::SingleInstance instance;
    if (!instance.Acquire(raise)) {
        Z7_TRACE("软件标示：%s (second copy)", app::kInstanceMessage);
        if (instance.AskFirstToRaise(3000))
            return 0;
        // The lock holder may have ended while it was asked: then this copy takes over.
        if (!instance.Acquire(raise)) {
            Z7_TRACE("the running copy did not answer");
            TellNotAnswering(instance.HolderPid(), skin, factory, language);
            return 1;
        }
        Z7_TRACE("the running copy is gone: this copy takes over");
    }

    // SIGTERM and SIGINT take the same path as "exit" of the tray menu.
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipe) == 0) {
        g_signal_fd = pipe[1];
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        signal_notifier = std::make_unique<QSocketNotifier>(pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [&main_window] {
            if (main_window != nullptr)
                main_window->Exit();
            else
                QCoreApplication::quit();
        });
    }

    // The shared messages.
    app::DBusService bus([&main_window](const QString& message, int w, int l) {
        return main_window != nullptr ? main_window->PostSharedMessage(message, w, l)
                                      : app::DBusService::Answer::kUnknown;
    });
    bus.SetAudioHandler([&main_window](const QList<int>& values, int amplitude, bool peak) {
        if (main_window != nullptr)
            main_window->FeedAudio(values, amplitude, peak);
    });
    (void)bus.Start();

    // Simulated devices only when asked for: a simulator the user runs (zepho7-sim) is used as
    // it is; --sim without one plugs a simulated mouse of the program's own.
    std::unique_ptr<sim::Simulator> simulator;
    std::string simulator_folder;
    if (outside_sim) {
        Z7_TRACE("devices: simulator folder %s", std::getenv("ZEPHO7_SIM_DIR"));
    } else if (want_sim) {
        simulator_folder = SimulatorFolder();
        simulator = std::make_unique<sim::Simulator>(simulator_folder);
        if (simulator->Ready() && simulator->Plug(sim::Model::Mouse)) {
            ::setenv("ZEPHO7_SIM_DIR", simulator_folder.c_str(), 1);
            Z7_TRACE("devices: simulated mouse in %s", simulator_folder.c_str());
        } else {
            std::fprintf(stderr, "zepho7: cannot start the device simulator in %s\n",
                         simulator_folder.c_str());
            simulator.reset();
        }
    }
    if (simulated && !storage::EnsureFolder(folders.UserData())) {
        std::fprintf(stderr, "zepho7: cannot create the data folder %s\n",
                     folders.UserData().c_str());
    }
    Z7_TRACE("data folder %s", folders.UserData().c_str());

    int exit_code = 0;
    {
        app::CMainWnd::Options options;
        options.folders = folders;
        options.home_page = app::HomePageAddress(settings);
        options.start_minimised = minimised;
        // Opt-in: how long the UI thread stays away from its event loop (scripts/bench-devices.sh).
        std::unique_ptr<app::StallMeter> stall_meter;
        if (const char* log = std::getenv("ZEPHO7_STALL_METER"); log != nullptr && log[0] != '\0')
            stall_meter = std::make_unique<app::StallMeter>(log);
        app::CMainWnd window(skin, factory, language, std::move(options));
        window.SetBus(&bus);
        // Beside the program in the build tree, in the helper folder once installed.
        std::filesystem::path audio_folder = install::Find(install::Area::kLibexec, "zepho7-audio");
        if (audio_folder.empty())
            audio_folder = program_folder.toStdString();
        window.SetAudioProgram(audio_folder / "zepho7-audio");
        window.SetFirstShownHook([&fonts] { fonts.LoadRest(); });
        // The window shows once the device scan's first pass is done.
        if (window.CreateMain()) {
            main_window = &window;
            QApplication::exec();
            main_window = nullptr;
            window.EndDeviceWork();
            if (kQuickExit) {
                // Every change was written when it was made and every thread has ended: what
                // is left is taking thousands of widgets apart one by one, which took longer
                // than all the rest of the exit. The kernel frees them at once.
                stall_meter.reset();  // writes its summary
                RemoveSimulator(simulator, simulator_folder);
                std::fflush(nullptr);
                std::_Exit(0);
            }
        } else {
            std::fprintf(stderr, "zepho7: cannot read the skin in %s\n", qPrintable(skin.Folder()));
            exit_code = 3;
        }
    }

    RemoveSimulator(simulator, simulator_folder);
    signal_notifier.reset();
    if (pipe[0] >= 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        g_signal_fd = -1;
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    return exit_code;
}
