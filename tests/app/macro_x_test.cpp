// The macro and key assignment panels end to end: the main window on its own Xvfb, the simulated
// mouse in a separate zepho7-sim process, clicks and typing by XTest, and the mouse's key table
// and macro memory read back with `zepho7-sim --send "dump mouse ..."`. The input hook is a
// stand-in of the test's own that hands the window the events it would deliver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/keyset_panel.h"
#include "panels/macro_panel.h"
#include "storage/json_file.h"
#include "storage/macro_library.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
// X11 names a constant CurrentTime; the hook interface has a function of that name.
#undef CurrentTime

namespace {

using namespace zepho7;

Display* g_x = nullptr;  // the test's own connection, for XTest

// A child process, ended with SIGTERM when the object goes (and when the test run dies).
class Child {
  public:
    explicit Child(std::vector<std::string> args, int fd3 = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (fd3 >= 0)
                ::dup2(fd3, 3);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
};

// A click where the user would click: the centre of the control, through the X server.
void XClick(const QWidget* control, QPoint at_offset = {}) {
    const QPoint at = control->mapToGlobal(control->rect().center() + at_offset);
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}

void XType(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) {
        const char name[2] = {*k, '\0'};
        const KeyCode code = XKeysymToKeycode(g_x, XStringToKeysym(name));
        XTestFakeKeyEvent(g_x, code, True, 0);
        XTestFakeKeyEvent(g_x, code, False, 0);
    }
    XFlush(g_x);
}

void XKey(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(g_x, sym);
    XTestFakeKeyEvent(g_x, code, True, 0);
    XTestFakeKeyEvent(g_x, code, False, 0);
    XFlush(g_x);
}

class TestHook : public input::HookControl {
  public:
    int InstallHooks(int mode) override {
        mode_ = mode;
        return 1;
    }
    int RemoveHooks() override {
        mode_ = 0;
        return 1;
    }
    std::uint32_t CurrentTime() const override { return now; }
    int Mode() const { return mode_; }
    std::uint32_t now = 1000;

  private:
    int mode_ = 0;
};

class MacroXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
        sim_dir_ = folder_.path().toStdString() + "/sim";
        sim_ = std::make_unique<Child>(
            std::vector<std::string>{ZEPHO7_SIM_PROGRAM, "--dir", sim_dir_, "--no-stdin"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::filesystem::exists(sim_dir_ + "/control"); }, 5000));
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        skin_ = std::make_unique<ui::Skin>(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
        app::RegisterControls(factory_);
        language_ = std::make_unique<ui::Language>(*skin_);
        app::CMainWnd::Options options{storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                                            folder_.path().toStdString() + "/data"),
                                       QString(), devices::ScanOptions{}};
        window_ = std::make_unique<app::CMainWnd>(*skin_, factory_, *language_, options);
        window_->SetHookControl(HookForTest());
        ASSERT_TRUE(window_->CreateMain());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->FirstPassDone(); }, 5000));
        mouse_ = dynamic_cast<devices::CNerioMouseDevice*>(
            window_->Arrival()->Pages(devices::PageList::kMouse).front());
        ASSERT_NE(mouse_, nullptr);
        PlugMouse();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->EntryOf(*mouse_)->IsAttached() && !Keys(4).empty(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture_.Contains("active DPI stage"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mouse_->Worker().Idle(); }, 5000));
    }
    void TearDown() override {
        window_.reset();
        sim_.reset();
        ::unsetenv("ZEPHO7_SIM_DIR");
        qunsetenv("ZEPHO7_AUTO_ANSWER");
    }
    // The simulator starts with a mouse plugged.
    virtual void PlugMouse() { Send("plug mouse"); }
    // The hook the window's panels get; nullptr: the window's own X11 hook.
    virtual input::HookControl* HookForTest() { return &hook_; }

    app::DevicePageView* View() const { return dynamic_cast<app::DevicePageView*>(mouse_->View()); }
    // A control of the mouse's page (the keyboard's page has the same names), else of the
    // window.
    QWidget* Find(const char* name) const {
        const QString wanted = QString::fromLatin1(name);
        QWidget* page = mouse_ != nullptr ? View()->Page() : nullptr;
        QWidget* found = page != nullptr ? ui::Window::FindControl(page, wanted) : nullptr;
        return found != nullptr ? found : window_->FindControl(wanted);
    }
    std::string Send(const std::string& command) const {
        const std::string line = std::string(ZEPHO7_SIM_PROGRAM) + " --dir " + sim_dir_ +
                                 " --send \"" + command + "\" 2>/dev/null";
        std::string answer;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[4096];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr)
                answer += buffer;
            ::pclose(out);
        }
        return answer;
    }
    // The bytes of a dump, each line "ADDRESS: BYTES".
    static std::vector<int> Bytes(const std::string& answer) {
        std::vector<int> bytes;
        std::istringstream lines(answer);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos)
                continue;
            std::istringstream hex(line.substr(colon + 2));
            int b = 0;
            while (hex >> std::hex >> b)
                bytes.push_back(b);
        }
        return bytes;
    }
    // Key `key`'s three bytes in the mouse's key table.
    std::vector<int> Keys(int key) const {
        return Bytes(Send("dump mouse keys " + std::to_string(key * 3) + " 3"));
    }
    std::vector<int> Macros() const { return Bytes(Send("dump mouse macro 0 64")); }
    void Wait() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return mouse_->Worker().Idle(); }, 5000));
        QTest::qWait(50);
    }
    void ClickTab(const char* tab, const char* shown) {
        XClick(Find(tab));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget* page = Find(shown);  // built when first shown
                return page != nullptr && page->isVisible();
            },
            3000))
            << tab;
    }
    void Choose(const char* combo_name, int index) {
        auto* combo = qobject_cast<QComboBox*>(Find(combo_name));
        ASSERT_NE(combo, nullptr) << combo_name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->isVisible(); }, 3000)) << combo_name;
        QTest::qWait(100);  // laid out
        XClick(combo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 3000))
            << combo_name;
        const QRect rect = combo->view()->visualRect(combo->model()->index(index, 0));
        XClick(combo->view()->viewport(),
               rect.center() - combo->view()->viewport()->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == index; }, 3000));
    }
    // A key of the test's hook: press and release at the server times given.
    void HookKey(input::HookMessage m, std::uint16_t scan, bool down, std::uint32_t t) {
        hook_.now = t;
        window_->OnHookKeyEvent(m, {down ? input::kKeyDown : input::kKeyUp, scan, false, t});
    }
    // Records A and B as a new macro through the window.
    void RecordMacro() {
        ClickTab("macro_Op_tab", "macro_name_list");
        XClick(Find("macro_btn_name_add"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return View()->MacroPanel()->GetSelectedMacroIndex() >= 0; }, 3000));
        hook_.now = 1000;
        XClick(Find("macro_btn_starredio"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hook_.Mode() == input::kHookRecord; }, 3000));
        EXPECT_FALSE(Find("device_select_layout")->isEnabled());
        HookKey(input::HookMessage::kKeyboardMacro, 0x1E, true, 1000);
        HookKey(input::HookMessage::kKeyboardMacro, 0x1E, false, 1120);
        HookKey(input::HookMessage::kKeyboardMacro, 0x30, true, 1300);
        HookKey(input::HookMessage::kKeyboardMacro, 0x30, false, 1380);
        Shot("macro-page-recording.png");
        XClick(Find("macro_btn_stopredio"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hook_.Mode() == 0; }, 3000));
        EXPECT_TRUE(Find("device_select_layout")->isEnabled());
    }
    void Shot(const char* name) {
        const QString out =
            qEnvironmentVariable("ZEPHO7_SHOT_DIR", QStringLiteral(ZEPHO7_SHOTS_DIR));
        QDir().mkpath(out);
        QTest::qWait(100);
        const QPixmap shot = window_->screen()->grabWindow(window_->winId());
        EXPECT_TRUE(shot.save(out + u'/' + QString::fromLatin1(name)));
    }
    void SelectKey(int key) {
        // The bar may show the key tab already: another tab first, so the click selects it.
        ClickTab("deng_Op_tab", "device_setkeyinfo_list");
        ClickTab("key_Op_tab", "device_setkeyinfo_list");
        XClick(Find(("key_" + std::to_string(key)).c_str()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget* keys = Find("keyset_layout");
                return keys != nullptr && keys->isVisible();
            },
            3000));
        ASSERT_EQ(View()->KeySetPanel()->Key(), key);
    }

    trace::Capture capture_;
    QTemporaryDir folder_;
    std::string sim_dir_;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    TestHook hook_;
    std::unique_ptr<app::CMainWnd> window_;
    devices::CNerioMouseDevice* mouse_ = nullptr;
};

TEST_F(MacroXTest, RecordedMacroOnKeyFourCountedFiveTimesReachesTheMouse) {
    RecordMacro();
    SelectKey(4);
    Choose("keyset_function_combo", 9);
    Choose("keyset_macro_combo", 0);
    Choose("keyset_macro_over_combo", 4);
    auto* cycle = qobject_cast<QLineEdit*>(Find("keyset_macro_cycle_edit"));
    XClick(cycle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cycle->hasFocus(); }, 3000));
    XKey(XK_End);
    for (int i = 0; i < 3; ++i)
        XKey(XK_BackSpace);
    XType("5");
    XKey(XK_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find("key_butt_prosave")->isEnabled(); }, 3000));
    Wait();
    Shot("keyset-page-macro.png");
    XClick(Find("key_butt_prosave"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Keys(4) == std::vector<int>{0x71, 0x00, 0x05};
        },
        5000))
        << Send("dump mouse keys 12 3");
    // The macro image holds the recorded events: A down with the 120 ms to its release.
    const std::vector<int> image = Macros();
    const std::vector<int> a_down = {0x78, 0x00, 0x8A, 0x04};
    EXPECT_NE(std::search(image.begin(), image.end(), a_down.begin(), a_down.end()), image.end())
        << Send("dump mouse macro 0 64");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Find("key_butt_prosave")->isEnabled(); }, 3000));
}

TEST_F(MacroXTest, ShiftAndACapturedKeyReachTheMouse) {
    SelectKey(4);
    Choose("keyset_function_combo", 6);
    XClick(Find("key_ComBox_check_2"));
    XClick(Find("keyset_keyboard_text_edit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hook_.Mode() == input::kHookCaptureKey; }, 3000));
    HookKey(input::HookMessage::kSingleKey, 0x1E, true, 2000);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find("keyset_keyboard_text_edit"))->text(), "A");
    XClick(Find("key_butt_keysave"));  // leaving the field gives the keyboard back
    ASSERT_TRUE(QTest::qWaitFor([&] { return hook_.Mode() == 0; }, 3000));
    Wait();
    XClick(Find("key_butt_prosave"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Keys(4) == std::vector<int>{0x20, 0x02, 0x04};
        },
        5000));
    // The profile keeps it too.
    const Json::Value keys =
        storage::ReadJsonFile(mouse_->Profile().GetProfilePath())["Device"][0]["KeyList"];
    EXPECT_NE(keys.toStyledString().find(std::to_string(0x200204)), std::string::npos);
}

TEST_F(MacroXTest, TheLastLeftButtonCannotBeEditedAway) {
    ClickTab("deng_Op_tab", "device_setkeyinfo_list");
    ClickTab("key_Op_tab", "device_setkeyinfo_list");
    XClick(Find("key_0"));
    QTest::qWait(200);
    Wait();
    EXPECT_NE(View()->KeySetPanel()->Key(), 0) << "the only left button stays as it is";
}

// A mouse with the smallest macro memory (128 bytes, 32 events).
class SmallMacroMemoryTest : public MacroXTest {
  protected:
    void PlugMouse() override {
        Send("unplug mouse");
        Send("plug mouse macro-memory=128");
    }
};

TEST_F(SmallMacroMemoryTest, MacrosTooLargeChangeNothingOnTheMouse) {
    RecordMacro();
    auto* panel = View()->MacroPanel();
    for (int i = 0; i < 20; ++i)
        panel->Events().InsertButton(1, true, true);
    ASSERT_TRUE(panel->SaveMacro());
    const std::vector<int> before = Macros();
    SelectKey(4);
    Choose("keyset_function_combo", 9);
    Choose("keyset_macro_combo", 0);
    Wait();
    XClick(Find("key_butt_prosave"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture_.Contains("macros not written"); }, 5000))
        << "the user is told; " << [&] {
               std::string seen;
               for (const std::string& l : capture_.Lines())
                   seen += l.find("window") != std::string::npos ? l + "\n" : "";
               return seen;
           }();
    Wait();
    EXPECT_EQ(Keys(4), (std::vector<int>{0x10, 0x08, 0x00}));
    EXPECT_EQ(Macros(), before);
    // The key took its default again and the buttons stay enabled.
    EXPECT_EQ(View()->KeySetPanel()->Current(), (keycodes::FunctionCode{0x10, 0x08, 0x00}));
    EXPECT_TRUE(Find("key_butt_prosave")->isEnabled());
}

}  // namespace

// The window's own X11 hook: keys and clicks injected with XTest while the window records.
class RealHookTest : public MacroXTest {
  protected:
    input::HookControl* HookForTest() override { return nullptr; }
    void StartRecording() {
        ClickTab("macro_Op_tab", "macro_name_list");
        XClick(Find("macro_btn_name_add"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return View()->MacroPanel()->GetSelectedMacroIndex() >= 0; }, 3000));
        XClick(Find("macro_btn_starredio"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return View()->MacroPanel()->Recording(); }, 3000));
    }
    Json::Value SavedEvents() const {
        return storage::MacroLibrary(mouse_->Folders().UserFolder(storage::kMouseType))
            .LoadEvents(View()->MacroPanel()->GetSelectedMacroIndex());
    }
    static void Key(KeySym sym, bool down) {
        XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, sym), down ? True : False, 0);
        XSync(g_x, False);
    }
    // Whether another program could take the keyboard now.
    static bool KeyboardFree() {
        const int status =
            XGrabKeyboard(g_x, DefaultRootWindow(g_x), False, GrabModeAsync, GrabModeAsync, 0);
        XUngrabKeyboard(g_x, 0);
        XSync(g_x, False);
        return status == GrabSuccess;
    }
};

TEST_F(RealHookTest, RecordedDelaysAreTheServersGapsAndTheStopClickAddsNothing) {
    // A bare XInput 2 client beside the window, for the server's time stamps.
    Display* listener = XOpenDisplay(nullptr);
    ASSERT_NE(listener, nullptr);
    int opcode = 0;
    int event = 0;
    int error = 0;
    XQueryExtension(listener, "XInputExtension", &opcode, &event, &error);
    int major = 2;
    int minor = 2;
    XIQueryVersion(listener, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(listener, DefaultRootWindow(listener), &mask, 1);
    XSync(listener, False);

    StartRecording();
    EXPECT_FALSE(KeyboardFree());
    // A down, 120 ms, A up, 180 ms, B down, 80 ms, B up; the window's thread sleeps meanwhile,
    // which must not change the delays.
    Key(XK_a, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    Key(XK_a, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(180));
    Key(XK_b, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    Key(XK_b, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return View()->MacroPanel()->Events().Count() == 4; }, 3000));
    XClick(Find("macro_btn_stopredio"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !View()->MacroPanel()->Recording(); }, 3000));
    EXPECT_TRUE(KeyboardFree());

    std::vector<std::uint32_t> seen;
    XSync(listener, False);
    while (XPending(listener) > 0) {
        XEvent e;
        XNextEvent(listener, &e);
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode &&
            XGetEventData(listener, &e.xcookie)) {
            seen.push_back(
                static_cast<std::uint32_t>(static_cast<XIRawEvent*>(e.xcookie.data)->time));
            XFreeEventData(listener, &e.xcookie);
        }
    }
    XCloseDisplay(listener);
    ASSERT_EQ(seen.size(), 4u);
    const Json::Value events = SavedEvents();
    ASSERT_EQ(events.size(), 4u);  // the stop click is not among them
    const int slept[] = {120, 180, 80};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        const int delay = std::stoi(events[i]["Delay"].asString());
        EXPECT_EQ(delay, static_cast<int>(seen[i + 1] - seen[i])) << i;
        EXPECT_GE(delay, slept[i]) << i;
    }
    EXPECT_EQ(events[3]["Delay"].asString(), "0");
}

TEST_F(RealHookTest, PullingTheMouseMidRecordingGivesTheKeyboardBackAndSaves) {
    StartRecording();
    Key(XK_a, true);
    Key(XK_a, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return View()->MacroPanel()->Events().Count() == 2; }, 3000));
    Send("unplug mouse");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !View()->MacroPanel()->Recording(); }, 5000));
    EXPECT_TRUE(KeyboardFree());
    EXPECT_EQ(SavedEvents().size(), 2u);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    std::string number;
    {
        Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1366x768x24", "-nolisten", "tcp"},
                   fds[1]);
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        const std::string display = ":" + number;
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_x = XOpenDisplay(display.c_str());
        if (g_x == nullptr)
            return 1;
        int result = 0;
        {
            QApplication app(argc, argv);
            result = RUN_ALL_TESTS();
        }
        XCloseDisplay(g_x);
        return result;
    }
}
