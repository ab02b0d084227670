// The program end to end under its own Xvfb: start with and without simulated devices, single
// instance (also facing a copy that does not answer), tray icon and menu, SIGTERM, the D-Bus
// name, devices plugged and pulled in a separate zepho7-sim process, the start language, the
// logo's address and the window's geometry on scaled displays. The test binary runs under
// dbus-run-session; a tray host is started where needed. Each test has its own runtime and
// data folders, so nothing is written into the user's.
//
// What the program does is observed from outside: the X server (its window mapped or not, the
// tray icon), the simulator's statistics and the program's trace on stderr (ZEPHO7_TRACE=1),
// whose "window: ..." lines name the states of the selector strip and the pages.
// gtest first: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/update/local_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kTitle[] = "Zepho7 Gaming Mouse 1.0";

// A child process; killed (SIGKILL) if still running when the object goes. `err_file`: where
// its stderr goes (else nowhere, unless E2E_VERBOSE is set).
class Process {
  public:
    Process(std::vector<std::string> args, std::vector<std::string> env = {}, int out_fd = -1,
            const std::string& err_file = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            if (out_fd >= 0)
                ::dup2(out_fd, 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (!err_file.empty())
                ::dup2(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            else if (!std::getenv("E2E_VERBOSE"))
                ::dup2(null, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not end in time.
    int Wait(int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Signal(int sig) const { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// zepho7-sim in a folder of its own, driven with --send.
class SimulatorTool {
  public:
    explicit SimulatorTool(std::string dir)
        : dir_(std::move(dir)),
          process_({ZEPHO7_SIM_PROGRAM, "--dir", dir_, "--no-stdin", "mouse"}) {
        for (int i = 0; i < 250 && !std::filesystem::exists(dir_ + "/control"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~SimulatorTool() {
        process_.Signal(SIGTERM);
        (void)process_.Wait(5000);
    }
    const std::string& Dir() const { return dir_; }
    // The answer of one command.
    std::string Send(const std::string& command) const {
        const std::string line =
            std::string(ZEPHO7_SIM_PROGRAM) + " --dir " + dir_ + " --send \"" + command + "\" 2>&1";
        std::string answer;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr)
                answer += buffer;
            ::pclose(out);
        }
        return answer;
    }
    // A number of the mouse's statistics line ("requests", "sessions", ...).
    long MouseStat(const std::string& name) const {
        std::istringstream lines(Send("stats"));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find(" " + name + "=");
            if (line.rfind("mouse", 0) == 0 && at != std::string::npos)
                return std::stol(line.substr(at + name.size() + 2));
        }
        return -1;
    }

  private:
    std::string dir_;
    Process process_;
};

class E2eTest : public ::testing::Test {
  protected:
    // The Xvfb screen, WIDTHxHEIGHT.
    virtual std::string ScreenSize() const { return "1366x768"; }

    void SetUp() override {
        char folder[] = "/tmp/zepho7-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        runtime_ = folder;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        xvfb_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                     ScreenSize() + "x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, fds[1]);
        ::close(fds[1]);
        // Xvfb writes the display number and a newline once it accepts connections.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        ASSERT_TRUE(WaitFor([&] { return (x_ = XOpenDisplay(display_.c_str())) != nullptr; }, 5000))
            << "cannot open " << display_;
        // The windows this test looks at come and go while it walks the tree (a tray menu
        // closing): a window gone between the listing and the question is no finding. Xlib's
        // default handler would end the test process and leave the program and the server
        // running until the test's time-out.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (x_)
            XCloseDisplay(x_);
        if (xvfb_) {
            xvfb_->Signal(SIGTERM);  // lets it remove its lock file and socket
            (void)xvfb_->Wait(5000);
        }
        xvfb_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }

    std::vector<std::string> Env() const {
        return {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtime_,
                "XDG_DATA_HOME=" + runtime_ + "/data"};
    }
    std::unique_ptr<Process> Start(std::vector<std::string> args = {"--sim"}) {
        args.insert(args.begin(), ZEPHO7_PROGRAM);
        return std::make_unique<Process>(args, Env());
    }
    // The program with its trace (and everything else on stderr) in trace_file_.
    std::unique_ptr<Process> StartWithTrace(std::vector<std::string> args,
                                            std::vector<std::string> env = {}) {
        trace_file_ = runtime_ + "/trace-" + std::to_string(++traces_) + ".txt";
        args.insert(args.begin(), ZEPHO7_PROGRAM);
        auto all = Env();
        all.insert(all.end(), env.begin(), env.end());
        all.push_back("ZEPHO7_TRACE=1");
        return std::make_unique<Process>(args, all, -1, trace_file_);
    }
    // The program against the simulator folder `sim_dir`, its trace in trace_file_.
    std::unique_ptr<Process> StartTraced(const std::string& sim_dir) {
        return StartWithTrace({}, {"ZEPHO7_SIM_DIR=" + sim_dir});
    }
    // Whether anything of the program's is in the user's data folder.
    bool UserDataTouched() const { return std::filesystem::exists(runtime_ + "/data/Zepho7"); }
    // How many trace lines contain `text`.
    int TraceCount(const std::string& text) const {
        std::ifstream in(trace_file_);
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool WaitTrace(const std::string& text, int count = 1, int timeout_ms = 10000) {
        return WaitFor([&] { return TraceCount(text) >= count; }, timeout_ms);
    }

    // Polls the server (the test waits; the program is not disturbed by it).
    bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 15000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The viewable top-level window with the program's title, or 0.
    Window MainWindow() { return TopLevel(kTitle); }
    // The viewable top-level window with that title, or 0.
    Window TopLevel(const char* title) {
        Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(x_, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes wa;
            if (XFetchName(x_, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0 && XGetWindowAttributes(x_, children[i], &wa) &&
                    wa.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // A small viewable window of the program inside the tray host (the tray icon), or 0.
    Window TrayIcon(Window w) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x_, w, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            XWindowAttributes wa;
            if (XGetClassHint(x_, children[i], &hint)) {
                const bool ours = hint.res_class && std::strcmp(hint.res_class, "Zepho7") == 0;
                XFree(hint.res_name);
                XFree(hint.res_class);
                if (ours && XGetWindowAttributes(x_, children[i], &wa) &&
                    wa.map_state == IsViewable && wa.width <= 64 && w != DefaultRootWindow(x_))
                    found = children[i];
            }
            if (!found)
                found = TrayIcon(children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    void ClickAt(Window w, int x, int y, unsigned button) {
        Window child;
        int rx = 0, ry = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(x_, -1, rx, ry, 0);
        XTestFakeButtonEvent(x_, button, True, 0);
        XTestFakeButtonEvent(x_, button, False, 0);
        XSync(x_, False);
    }
    void Key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x_, sym);
        XTestFakeKeyEvent(x_, code, True, 0);
        XTestFakeKeyEvent(x_, code, False, 0);
        XSync(x_, False);
    }

    std::string runtime_, display_, trace_file_;
    int traces_ = 0;
    std::unique_ptr<Process> xvfb_;
    Display* x_ = nullptr;
};

// Whether a folder of the program's own simulator ("zepho7-sim-<pid>") is in `folder`.
bool HasSimulatorFolder(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zepho7-sim-", 0) == 0 && name != "zepho7-sim-data")
            return true;
    }
    return false;
}

TEST_F(E2eTest, StartsIntoItsWindowAndEndsCleanlyOnSigterm) {
    auto program = StartWithTrace({"--sim"});
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(x_, MainWindow(), &wa));
    EXPECT_EQ(wa.width, 1000);
    EXPECT_EQ(wa.height, 640);
    // Asked for, the simulated mouse was plugged in a folder of its own and keeps its profiles
    // apart from the user's.
    EXPECT_TRUE(HasSimulatorFolder(runtime_));
    EXPECT_TRUE(WaitTrace("window: entry mouse shown"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::filesystem::exists(runtime_ +
                                           "/zepho7-sim-data/Zepho7/mouse/ProfileList.ini");
        },
        5000));
    EXPECT_FALSE(UserDataTouched());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
    EXPECT_FALSE(HasSimulatorFolder(runtime_)) << "left behind";
}

TEST_F(E2eTest, WithoutADeviceItShowsNoDeviceLinkAndSimulatesNothing) {
    auto program = StartWithTrace({});
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    EXPECT_TRUE(WaitTrace("window: shown with No_device_Link"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(TraceCount("window: entry mouse shown"), 0);
    EXPECT_FALSE(HasSimulatorFolder(runtime_));
    EXPECT_FALSE(std::filesystem::exists(runtime_ + "/zepho7-sim-data"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

TEST_F(E2eTest, AChosenDataFolderHoldsTheSimulatedMouseProfiles) {
    const std::string folder = runtime_ + "/mine";
    auto program = StartWithTrace({"--sim", "--data-dir", folder});
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    EXPECT_TRUE(WaitTrace("window: entry mouse shown"));
    EXPECT_TRUE(
        WaitFor([&] { return std::filesystem::exists(folder + "/mouse/ProfileList.ini"); }, 5000));
    EXPECT_FALSE(std::filesystem::exists(runtime_ + "/zepho7-sim-data"));
    EXPECT_FALSE(UserDataTouched());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

TEST_F(E2eTest, ClosingHidesToTheTrayWhoseIconAndASecondStartBringItBack) {
    Process tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--SetDockType", "false"},
                 Env());
    auto first = Start();
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    const Window window = MainWindow();
    ASSERT_TRUE(WaitFor([&] { return TrayIcon(DefaultRootWindow(x_)) != 0; })) << "no tray icon";
    // The close button (top right) hides the window to the tray.
    ClickAt(window, 1000 - 10 - 18, 28, Button1);
    ASSERT_TRUE(WaitFor([&] { return MainWindow() == 0; })) << "close did not hide the window";
    // A left click on the tray icon shows it again; another hides it.
    ASSERT_TRUE(WaitFor([&] { return TrayIcon(DefaultRootWindow(x_)) != 0; }));
    ClickAt(TrayIcon(DefaultRootWindow(x_)), 4, 4, Button1);
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "the tray icon did not show it";
    // Past the double-click time, so that the next click is a click of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ClickAt(TrayIcon(DefaultRootWindow(x_)), 4, 4, Button1);
    ASSERT_TRUE(WaitFor([&] { return MainWindow() == 0; })) << "the tray icon did not hide it";

    Process second({ZEPHO7_PROGRAM}, Env());
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "the first copy did not come back";

    // "exit" of the tray menu (its last item) ends the program with 0.
    const Window icon = TrayIcon(DefaultRootWindow(x_));
    ASSERT_NE(icon, 0u);
    ClickAt(icon, 4, 4, Button3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Key(XK_Up);
    Key(XK_Return);
    EXPECT_EQ(first->Wait(10000), 0);
}

TEST_F(E2eTest, OwnsItsNameOnTheSessionBusAndAnswersTheDeviceListRequest) {
    auto program = Start();
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    const std::string signals = runtime_ + "/signals.txt";
    const auto call = [](const std::string& args) {
        return std::system(("dbus-send --session --print-reply --dest=io.zepho7.Zepho7 "
                            "/io/zepho7/Zepho7 io.zepho7.Zepho7.Post " +
                            args + " >/dev/null 2>&1")
                               .c_str());
    };
    EXPECT_EQ(call("string:Zepho7 int32:0 int32:1"), 0);
    EXPECT_EQ(call("string:{4695579F-999A-41d4-9FAF-EFFCE93EBF17} int32:1 int32:0"), 0);
    EXPECT_NE(call("string:no-such-message int32:0 int32:0"), 0);
    // The device list goes out as the signal DeviceList: version 2.3.0.2, four device types.
    const std::string listen =
        "timeout 5 dbus-monitor --session \"type='signal',member='DeviceList'\" > " + signals +
        " 2>&1 &";
    ASSERT_EQ(std::system(listen.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(call("string:{4695579F-999A-41d4-9FAF-EFFCE93EBF18} int32:0 int32:0"), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            std::ifstream in(signals);
            std::stringstream text;
            text << in.rdbuf();
            return text.str().find("02 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 04 00 00 00") !=
                   std::string::npos;
        },
        5000))
        << "no DeviceList signal";
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

TEST_F(E2eTest, AGameMessageShowsItsEffectUntilTheOldOneComesBackFiveSecondsLater) {
    SimulatorTool sim(runtime_ + "/sim");
    auto program = StartTraced(sim.Dir());
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    ASSERT_TRUE(WaitTrace("active DPI stage 1"));
    // Byte 1 of the mouse's settings block is its effect.
    const auto effect = [&] {
        const std::string dump = sim.Send("dump mouse light 0 2");
        const size_t colon = dump.find(": ");
        return colon == std::string::npos ? -1 : std::stoi(dump.substr(colon + 5, 2), nullptr, 16);
    };
    const int before = effect();
    ASSERT_GE(before, 0);
    const auto post = [&](const std::string& args) {
        const std::string out = runtime_ + "/post.txt";
        const int status = std::system(("dbus-send --session --print-reply "
                                        "--dest=io.zepho7.Zepho7 /io/zepho7/Zepho7 "
                                        "io.zepho7.Zepho7.Post " +
                                        args + " >" + out + " 2>&1")
                                           .c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return std::make_pair(status, text.str());
    };
    EXPECT_EQ(post("string:Game_Start int32:0 int32:2").first, 0);
    ASSERT_TRUE(WaitFor([&] { return effect() == 2; }, 5000));
    const auto shown = Clock::now();
    // An effect the mouse does not have is refused and changes nothing.
    const auto [status, answer] = post("string:Game_Kill int32:1 int32:200");
    EXPECT_NE(status, 0);
    EXPECT_NE(answer.find("io.zepho7.Zepho7.Error.InvalidArgs"), std::string::npos) << answer;
    // The old effect (effect 1 for 0 and those above 20) comes back after five seconds.
    const int old = before == 0 || before > 20 ? 1 : before;
    if (old != 2) {
        ASSERT_TRUE(WaitFor([&] { return effect() == old; }, 9000));
        EXPECT_GE(Clock::now() - shown, std::chrono::milliseconds(4500));
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

TEST_F(E2eTest, DevicesPluggedAndPulledInTheSimulatorComeAndGo) {
    SimulatorTool sim(runtime_ + "/sim");
    ASSERT_NE(sim.Send("unplug mouse").find("unplugged"), std::string::npos);
    auto program = StartTraced(sim.Dir());

    // The window shows once the first scan is done, with nothing attached.
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    EXPECT_TRUE(WaitTrace("window: the first device scan is done"));
    EXPECT_TRUE(WaitTrace("window: shown with No_device_Link"));

    // A mouse by cable: its entry shows and its page is read.
    sim.Send("plug mouse");
    EXPECT_TRUE(WaitTrace("window: entry mouse shown"));
    EXPECT_TRUE(WaitTrace("window: No_device_Link hidden"));
    EXPECT_TRUE(WaitTrace("active DPI stage 1"));
    EXPECT_TRUE(WaitTrace("window: mouse by cable"));
    EXPECT_GT(sim.MouseStat("sessions"), 0);

    // Its receiver too: the page stays on the cable. Then the cable goes: the page moves to
    // the receiver and the entry stays.
    sim.Send("plug mouse:receiver");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(TraceCount("through the receiver"), 0);
    sim.Send("unplug mouse:cable");
    EXPECT_TRUE(WaitTrace("window: mouse through the receiver"));
    EXPECT_EQ(TraceCount("window: entry mouse hidden"), 0);

    // Everything pulled: "No_device_Link".
    sim.Send("unplug mouse:receiver");
    EXPECT_TRUE(WaitTrace("window: entry mouse hidden"));
    EXPECT_TRUE(WaitTrace("window: No_device_Link shown"));

    // A receiver whose mouse is off shows no entry; switched on, the mouse appears within the
    // receiver check's 3 s.
    sim.Send("link off");
    sim.Send("plug mouse:receiver");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(TraceCount("window: entry mouse shown"), 1);
    sim.Send("link on");
    EXPECT_TRUE(WaitTrace("window: entry mouse shown", 2, 4500));
    sim.Send("unplug mouse:receiver");
    EXPECT_TRUE(WaitTrace("window: No_device_Link shown", 2));

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
    EXPECT_EQ(TraceCount("超时"), 0) << "a thread did not stop in time";
    // A simulator's devices keep their profiles apart from the user's.
    EXPECT_TRUE(
        std::filesystem::exists(runtime_ + "/zepho7-sim-data/Zepho7/mouse/ProfileList.ini"));
    EXPECT_FALSE(UserDataTouched());
}

// The recoil page with real clicks and typing: gun 2, bullet 5, the horizontal switch turned
// to the right, 33 typed; the write button (which takes no focus) saves the edit first and
// writes the four guns: the mouse's recoil memory holds the bullet. The points are the controls'
// places in the 1000x645 window at 96 DPI.
TEST_F(E2eTest, TheRecoilPageWritesWhatWasTypedToTheMouse) {
    SimulatorTool sim(runtime_ + "/sim");
    auto program = StartTraced(sim.Dir());
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    ASSERT_TRUE(WaitTrace("active DPI stage 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Window window = MainWindow();
    ClickAt(window, 387, 175, Button1);  // "mouse_device_seting_option_2"
    ClickAt(window, 178, 286, Button1);  // "shoot_gun_op_1"
    ClickAt(window, 631, 369, Button1);  // "bullet_op_4"
    ClickAt(window, 607, 479, Button1);  // "bullet_x_check": to the right
    ClickAt(window, 757, 479, Button1);  // "bullet_x_eidt"
    Key(XK_End);
    for (int i = 0; i < 3; ++i)
        Key(XK_BackSpace);
    Key(XK_3);
    Key(XK_3);
    ClickAt(window, 886, 286, Button1);  // "shootdate_save_btn"
    ASSERT_TRUE(WaitTrace("window: recoil write to mouse came to 1"));
    EXPECT_EQ(TraceCount("recoil panel: write in progress"), 1);
    // Gun 1's events start at 752; bullet 4's horizontal event is event 26: delay 5, type 4
    // released ("up": to the right), offset 33; its vertical event keeps the default.
    EXPECT_EQ(sim.Send("dump mouse recoil 856 8"), "0358: 05 00 04 21 5a 00 05 07\n");
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

TEST_F(E2eTest, ASecondStartTellsWhenTheRunningCopyDoesNotAnswer) {
    auto first = Start({});
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    // Holding its lock but answering nothing.
    first->Signal(SIGSTOP);
    auto second = StartWithTrace({});
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = TopLevel("msgwnd")) != 0; }, 10000))
        << "no message box";
    EXPECT_EQ(TraceCount("Zepho7 is already running (pid " + std::to_string(first->pid()) +
                         ") but does not answer"),
              1);
    // Its "OK" ends the second start.
    ClickAt(box, 350, 153, Button1);
    EXPECT_EQ(second->Wait(5000), 1);

    // Once the silent copy is gone, a start takes over.
    first->Signal(SIGKILL);
    EXPECT_NE(first->Wait(5000), -1);
    ASSERT_TRUE(WaitFor([&] { return MainWindow() == 0; }));
    auto third = StartWithTrace({});
    EXPECT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window after the take-over";
    third->Signal(SIGTERM);
    EXPECT_EQ(third->Wait(5000), 0);
}

TEST_F(E2eTest, TheStartLanguageFollowsTheDesktopUntilTheUserChooses) {
    struct Case {
        const char* locale;
        const char* stored;  // settings.json, or nullptr for none
        const char* language;
    };
    const Case cases[] = {{"zh_CN.UTF-8", nullptr, "language: lan_cn"},
                          {"de_DE.UTF-8", nullptr, "language: lan_en"},
                          {"zh_CN.UTF-8", R"({"LANGUAGE": 1033})", "language: lan_en"}};
    for (const Case& c : cases) {
        if (c.stored != nullptr) {
            std::filesystem::create_directories(runtime_ + "/data/Zepho7");
            std::ofstream(runtime_ + "/data/Zepho7/settings.json") << c.stored;
        }
        auto program = StartWithTrace({}, {std::string("LC_ALL=") + c.locale});
        EXPECT_TRUE(WaitTrace(c.language)) << c.locale;
        EXPECT_TRUE(WaitTrace("window: shown")) << c.locale;
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(5000), 0);
        // The desktop's choice is not stored: only the user's is.
        if (c.stored == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(runtime_ + "/data/Zepho7/settings.json"));
        }
    }
}

TEST_F(E2eTest, TheLogoOpensOnlyTheAddressTheUserSet) {
    // A stand-in for the desktop's launcher notes what it was asked to open.
    const std::string bin = runtime_ + "/bin", opened = runtime_ + "/opened.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> " << opened << "\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = "PATH=" + bin + ":" + std::getenv("PATH");
    const auto click_logo = [&] {
        auto program = StartWithTrace({}, {path});
        EXPECT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
        EXPECT_TRUE(WaitTrace("window: shown"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ClickAt(MainWindow(), 33, 28, Button1);  // "logo_btn"
        EXPECT_TRUE(WaitTrace("logo_btn"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(5000), 0);
    };
    click_logo();
    EXPECT_FALSE(std::filesystem::exists(opened)) << "opened an address nobody set";

    std::filesystem::create_directories(runtime_ + "/data/Zepho7");
    std::ofstream(runtime_ + "/data/Zepho7/settings.json")
        << R"({"HomePage": "https://example.org/zepho7"})";
    click_logo();
    std::ifstream in(opened);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "https://example.org/zepho7");
}

// The window under Qt's own scaling, on displays of both rules (1920x1080: 144 DPI,
// 1366x768: 96 DPI), must lie wholly on the screen.
struct ScaleCase {
    const char* screen;
    const char* scale;
};

class ScaledDisplayTest : public E2eTest, public ::testing::WithParamInterface<ScaleCase> {
  protected:
    std::string ScreenSize() const override { return GetParam().screen; }

    // A value of xwininfo's report on the window, e.g. "Width".
    static int Field(const std::string& report, const std::string& name) {
        const size_t at = report.find(name + ":");
        return at == std::string::npos ? -1000000 : std::stoi(report.substr(at + name.size() + 1));
    }
};

TEST_P(ScaledDisplayTest, TheWindowLiesWhollyOnTheScreen) {
    auto program = StartWithTrace({}, {std::string("QT_SCALE_FACTOR=") + GetParam().scale});
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << "no window";
    ASSERT_TRUE(WaitTrace("window: shown"));
    // The fit timer runs once more after the window first shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", MainWindow());
    std::string report;
    if (FILE* out =
            ::popen(("xwininfo -display " + display_ + " -id " + id + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            report += buffer;
        ::pclose(out);
    }
    const int x = Field(report, "Absolute upper-left X");
    const int y = Field(report, "Absolute upper-left Y");
    const int width = Field(report, "Width");
    const int height = Field(report, "Height");
    const std::string screen = GetParam().screen;
    const int screen_width = std::stoi(screen);
    const int screen_height = std::stoi(screen.substr(screen.find('x') + 1));
    EXPECT_GE(x, 0) << report;
    EXPECT_GE(y, 0) << report;
    EXPECT_LE(x + width, screen_width) << report;
    EXPECT_LE(y + height, screen_height) << report;
    // Not shrunk to nothing either: at least half the size the rule asks for.
    EXPECT_GE(width, screen_width > 1500 ? 750 : 500) << report;
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothRules, ScaledDisplayTest,
    ::testing::Values(ScaleCase{"1920x1080", "1"}, ScaleCase{"1920x1080", "1.25"},
                      ScaleCase{"1920x1080", "1.5"}, ScaleCase{"1920x1080", "2"},
                      ScaleCase{"1366x768", "1"}, ScaleCase{"1366x768", "1.25"},
                      ScaleCase{"1366x768", "1.5"}, ScaleCase{"1366x768", "2"}),
    [](const ::testing::TestParamInfo<ScaleCase>& param_info) {
        std::string name = std::string(param_info.param.screen) + "_at_" + param_info.param.scale;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Settings against the local update server, opened from the tray menu and from "setbtn" with
// XTest clicks; ZEPHO7_SHOT_DIR (with ZEPHO7_XSHOT naming bench/tools/xshot) keeps screenshots.
class SettingsE2eTest : public E2eTest {
  protected:
    void SetUp() override {
        E2eTest::SetUp();
        std::ofstream(runtime_ + "/replies.json") << R"({
          "Zepho7_1_ZM-223C_mouse_1": {"name": "fw.bin", "version": "0104",
                                       "path": "https://example.org/fw"},
          "Zepho7_0_Zepho7-App_application_1": {"name": "app.run", "version": "1",
                                                "version_name": "V0.0.1"}})";
        server_ = std::make_unique<zepho7::testing::LocalUpdateServer>(runtime_ + "/certs",
                                                                       runtime_ + "/replies.json");
        ASSERT_TRUE(server_->Running());
    }
    void TearDown() override {
        server_.reset();
        E2eTest::TearDown();
    }
    std::unique_ptr<Process> StartAgainst(const std::string& service) {
        return StartWithTrace({"--sim"}, {"ZEPHO7_UPDATE_URL=" + service, "ZEPHO7_NO_BROWSER=1",
                                          "XDG_CACHE_HOME=" + runtime_ + "/cache"});
    }
    void Shot(Window w, const std::string& name) {
        const char* folder = std::getenv("ZEPHO7_SHOT_DIR");
        const char* xshot = std::getenv("ZEPHO7_XSHOT");
        if (folder == nullptr || xshot == nullptr)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", w);
        const std::string command =
            "DISPLAY=" + display_ + " " + xshot + " " + id + " " + folder + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    static constexpr char kSettingsTitle[] = "Zepho7 Settings";
    std::unique_ptr<zepho7::testing::LocalUpdateServer> server_;
};

TEST_F(SettingsE2eTest, FromTheTrayMenuAndTheTitleBarTheListFills) {
    Process tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--SetDockType", "false"},
                 Env());
    auto program = StartAgainst(server_->Url("plain", "svc/api/"));
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    ASSERT_TRUE(WaitFor([&] { return TrayIcon(DefaultRootWindow(x_)) != 0; })) << "no tray icon";
    ASSERT_TRUE(WaitTrace("window: shown"));

    // "Settings", the menu's first item: the mouse (0x0102) is offered 0104.
    ClickAt(TrayIcon(DefaultRootWindow(x_)), 4, 4, Button3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Key(XK_Down);
    Key(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; })) << "no settings window";
    ASSERT_TRUE(WaitTrace("settings: status 1")) << "no update offered";
    Shot(TopLevel(kSettingsTitle), "settings-update-offered");
    // Its close button (top right).
    ClickAt(TopLevel(kSettingsTitle), 630 - 10 - 15, 24, Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) == 0; })) << "not closed";

    // "setbtn" of the title bar opens it again; the check runs anew.
    ClickAt(MainWindow(), 861, 28, Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; })) << "setbtn opened nothing";
    ASSERT_TRUE(WaitTrace("settings: status 1", 2));
    // "exit" closes it first and the program still ends within its bounds.
    ClickAt(TrayIcon(DefaultRootWindow(x_)), 4, 4, Button3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Key(XK_Up);
    Key(XK_Return);
    EXPECT_EQ(program->Wait(10000), 0);
}

TEST_F(SettingsE2eTest, ClosingWhileTheServiceIsSilent) {
    auto program = StartAgainst(server_->Url("plain", "hang/api/"));
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    ASSERT_TRUE(WaitTrace("window: shown"));
    ClickAt(MainWindow(), 861, 28, Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; }));
    ASSERT_TRUE(WaitTrace("settings: status 0"));
    Shot(TopLevel(kSettingsTitle), "settings-checking");
    ClickAt(TopLevel(kSettingsTitle), 630 - 10 - 15, 24, Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) == 0; }, 2000));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

// No service at 144 DPI (a 1920x1080 screen): every row unreachable, "NoUpdateInfoText".
class SettingsAt144Test : public SettingsE2eTest {
  protected:
    std::string ScreenSize() const override { return "1920x1080"; }
};

TEST_F(SettingsAt144Test, NoNetworkShowsTheServiceUnreachable) {
    auto program = StartAgainst("http://127.0.0.1:1/api/");
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    ASSERT_TRUE(WaitTrace("window: shown"));
    ClickAt(MainWindow(), 861 * 3 / 2, 28 * 3 / 2, Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; })) << "setbtn opened nothing";
    ASSERT_TRUE(WaitTrace("settings: status 2"));
    Shot(TopLevel(kSettingsTitle), "settings-no-network-144dpi");
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);
}

// Language, about and background end to end: the settings window's language list from the tray
// menu and from "setbtn", the choice kept over a restart, the about window from the tray menu,
// a preset background from the skin window kept over a restart. Screenshots in both languages
// when ZEPHO7_SHOT_DIR and ZEPHO7_XSHOT are set.
class SkinLanguageE2eTest : public SettingsE2eTest, public ::testing::WithParamInterface<int> {
  protected:
    std::string ScreenSize() const override { return GetParam() == 144 ? "1920x1080" : "1366x768"; }
    int S(int pixels) const { return pixels * GetParam() / 96; }
    std::unique_ptr<Process> StartHere() {
        return StartWithTrace({"--sim"},
                              {"ZEPHO7_UPDATE_URL=http://127.0.0.1:1/api/", "ZEPHO7_NO_BROWSER=1",
                               "LC_ALL=en_US.UTF-8", "XDG_CACHE_HOME=" + runtime_ + "/cache"});
    }
    void TrayItem(int downs) {
        ClickAt(TrayIcon(DefaultRootWindow(x_)), 4, 4, Button3);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (Window menu = TopLevel("zepho7-tray-menu"); menu != 0)
            Shot(menu, "tray-menu-" + Tag());
        for (int i = 0; i < downs; ++i)
            Key(XK_Down);
        Key(XK_Return);
    }
    // Picks entry `index` of "Language_combox_info" on the settings window's language page.
    void PickLanguage(int index) {
        const Window settings = TopLevel(kSettingsTitle);
        ClickAt(settings, S(20 + 120 + 16 + 60), S(49 + 20), Button1);  // "set_language_option"
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ClickAt(settings, S(24 + 160 + 12 + 110), S(89 + 20 + 17), Button1);  // the list
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Key(index == 0 ? XK_Up : XK_Down);
        Key(XK_Return);
    }
    std::string Tag() const { return language_ + "-" + std::to_string(GetParam()); }
    std::string language_ = "en";
};

TEST_P(SkinLanguageE2eTest, LanguageAndBackgroundAreChosenShownAndKept) {
    Process tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--SetDockType", "false"},
                 Env());
    auto program = StartHere();
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; }));
    ASSERT_TRUE(WaitFor([&] { return TrayIcon(DefaultRootWindow(x_)) != 0; })) << "no tray icon";
    ASSERT_TRUE(WaitTrace("window: shown"));
    ASSERT_TRUE(WaitTrace("language: lan_en"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot(MainWindow(), "main-" + Tag());

    // A window's close button sits at its right edge, wherever the texts put that edge.
    const auto ClickClose = [this](Window window) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_, window, &a);
        ClickAt(window, a.width - S(10 + 15), S(24), Button1);
    };
    // The settings window keeps its layout's width in every language (a long text wraps).
    const auto ExpectSettingsWidth = [this] {
        XWindowAttributes a{};
        XGetWindowAttributes(x_, TopLevel(kSettingsTitle), &a);
        EXPECT_EQ(a.width, S(630)) << Tag();
    };

    // Settings from the tray menu: English (already), then 简体中文.
    TrayItem(1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; })) << "no settings window";
    PickLanguage(0);
    ASSERT_TRUE(WaitTrace("language: 0 (lan_cn) applied")) << "no change to Chinese";
    language_ = "cn";
    Shot(TopLevel(kSettingsTitle), "settings-" + Tag());
    ExpectSettingsWidth();
    ClickClose(TopLevel(kSettingsTitle));
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) == 0; })) << "not closed";
    Shot(MainWindow(), "main-" + Tag());

    // From "setbtn": English, then 简体中文 again.
    ClickAt(MainWindow(), S(861), S(28), Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) != 0; })) << "setbtn opened nothing";
    PickLanguage(1);
    ASSERT_TRUE(WaitTrace("language: 1 (lan_en) applied")) << "no change to English";
    language_ = "en";
    Shot(TopLevel(kSettingsTitle), "settings-" + Tag());
    ExpectSettingsWidth();
    PickLanguage(0);
    ASSERT_TRUE(WaitTrace("language: 0 (lan_cn) applied", 2));
    language_ = "cn";
    ClickClose(TopLevel(kSettingsTitle));
    ASSERT_TRUE(WaitFor([&] { return TopLevel(kSettingsTitle) == 0; }));

    // About from the tray menu, and closed by its button.
    TrayItem(2);
    ASSERT_TRUE(WaitFor([&] { return TopLevel("AboutWnd") != 0; })) << "no about window";
    Shot(TopLevel("AboutWnd"), "about-" + Tag());
    ClickClose(TopLevel("AboutWnd"));
    ASSERT_TRUE(WaitFor([&] { return TopLevel("AboutWnd") == 0; })) << "about not closed";

    // The skin window under "skinbtn": its first preset picture.
    ClickAt(MainWindow(), S(821), S(28), Button1);
    ASSERT_TRUE(WaitFor([&] { return TopLevel("skinframe") != 0; })) << "no skin window";
    Shot(TopLevel("skinframe"), "skin-" + Tag());
    ClickAt(TopLevel("skinframe"), S(64), S(89), Button1);
    ASSERT_TRUE(WaitTrace("skin: skin_bg/bg_1.png")) << "no preset chosen";
    ClickAt(MainWindow(), S(500), S(28), Button1);  // elsewhere: the pop-up closes
    ASSERT_TRUE(WaitFor([&] { return TopLevel("skinframe") == 0; })) << "skin window stays";
    Shot(MainWindow(), "main-background-" + Tag());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(5000), 0);

    // The next start keeps both.
    auto again = StartHere();
    ASSERT_TRUE(WaitTrace("window: shown"));
    EXPECT_TRUE(WaitTrace("language: lan_cn")) << "the language was not kept";
    EXPECT_TRUE(WaitTrace("skin: background skin_bg/bg_1.png restored"));
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Dpi, SkinLanguageE2eTest, ::testing::Values(96, 144));

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
