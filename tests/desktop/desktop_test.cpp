// The desktop settings: the values computed from the panel's sliders, the pointer mapping, the
// settings programs found by desktop and PATH, GSettings through a stub `gsettings`, and the
// pointer and key repeat on an Xvfb started by the test.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/system_settings.h"

namespace {

using namespace zepho7::desktop;
namespace fs = std::filesystem;

TEST(DesktopValuesTest, SlidersGiveTheProcessWideValues) {
    // The pairs show speed = 2 + 2 × position, capped at 20 (9 and 12 both give 20) and floored at
    // 1 (−3 gives 1).
    const std::pair<int, int> speeds[] = {{0, 2}, {4, 10}, {9, 20}, {12, 20}, {-3, 1}};
    for (const auto& [position, speed] : speeds)
        EXPECT_EQ(PointerSpeedFor(position), speed) << position;
    EXPECT_EQ(ScrollLinesFor(2, false), 3);
    // The second argument selects page scrolling, which returns kScrollPage in place of a line
    // count.
    EXPECT_EQ(ScrollLinesFor(2, true), kScrollPage);
    // Position 0 of a 9-step slider gives 1000 ms, the top gives 100 ms, and values beyond the top
    // are clamped to 100.
    EXPECT_EQ(DoubleClickMsFor(0, 9), 1000);
    EXPECT_EQ(DoubleClickMsFor(9, 9), 100);
    EXPECT_EQ(DoubleClickMsFor(500, 9), 100);  // a stored value past the slider
    // 250 ms per index starting at 250, capped at 1000 from index 3 on.
    const std::pair<int, int> delays[] = {{0, 250}, {1, 500}, {2, 750}, {3, 1000}, {7, 1000}};
    for (const auto& [index, ms] : delays)
        EXPECT_EQ(RepeatDelayMs(index), ms) << index;
    EXPECT_EQ(RepeatIntervalMs(0), 400);  // 2.5 a second
    // 1000 / 30 ≈ 33 ms, matching the 30-a-second note.
    EXPECT_EQ(RepeatIntervalMs(31), 33);  // 30 a second
}

TEST(DesktopValuesTest, ThePointerMappingRisesWithTheSpeed) {
    double previous = 0;
    // The factor numerator / denominator must rise strictly across speeds 1 to 20, and the
    // libinput value must stay within [−1, 1].
    for (int speed = 1; speed <= 20; ++speed) {
        const PointerControl c = MapPointer(speed, true);
        const double factor = static_cast<double>(c.numerator) / c.denominator;
        EXPECT_GT(factor, previous) << speed;
        previous = factor;
        EXPECT_GE(LibinputAccelSpeed(speed), -1.0);
        EXPECT_LE(LibinputAccelSpeed(speed), 1.0);
    }
    // Speed 10 is the unit factor 10/10 with threshold 4. Without precision the threshold is 0. On
    // the libinput scale, 10 maps to 0 and 20 to the top, 1.
    EXPECT_EQ(MapPointer(10, true), (PointerControl{10, 10, 4}));
    EXPECT_EQ(MapPointer(10, false).threshold, 0);
    EXPECT_DOUBLE_EQ(LibinputAccelSpeed(10), 0.0);
    EXPECT_DOUBLE_EQ(LibinputAccelSpeed(20), 1.0);
}

// A folder of executable stubs that record their arguments.
class StubFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char folder[] = "/tmp/zepho7-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Stub(const std::string& name, const std::string& body = "") {
        const fs::path file = dir_ / name;
        // Each stub appends its arguments as one line to dir_/calls, then runs body. The temporary
        // stream closes before the permissions call below makes the file executable.
        std::ofstream(file) << "#!/bin/sh\necho \"$@\" >> " << (dir_ / "calls").string() << "\n"
                            << body;
        fs::permissions(file, fs::perms::owner_all);
    }
    // Returns the whole call log, or an empty string if no stub has run.
    std::string Calls() const {
        std::ifstream in(dir_ / "calls");
        std::string all, line;
        while (std::getline(in, line))
            all += line + "\n";
        return all;
    }
    fs::path dir_;
};

TEST_F(StubFolder, TheDesktopsSettingsProgramIsFoundOnPath) {
    Stub("gnome-control-center");
    Stub("kcmshell5");
    Stub("xfce4-keyboard-settings");
    // The missing first PATH entry checks that lookups pass over directories that do not exist.
    const std::string path = "/nonexistent:" + dir_.string();
    const std::string bin = dir_.string() + "/";
    struct Case {
        int which;
        const char* desktop;
        std::vector<std::string> argv;
    };
    // As the cases show, which 0 asks for the keyboard program and 1 for the mouse program. A
    // colon list such as "ubuntu:GNOME" still finds GNOME. An empty argv means no program was
    // found.
    const Case cases[] = {
        {1, "GNOME", {bin + "gnome-control-center", "mouse"}},
        {0, "ubuntu:GNOME", {bin + "gnome-control-center", "keyboard"}},
        {1, "KDE", {bin + "kcmshell5", "mouse"}},  // systemsettings and kcmshell6 are missing
        {0, "XFCE", {bin + "xfce4-keyboard-settings"}},
        {1, "XFCE", {}},  // its mouse program is missing
        {1, "Hyprland", {}},
        {1, "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindSettingsProgram(c.which, c.desktop, path), c.argv) << c.desktop;
}

TEST_F(StubFolder, DoubleClickGoesThroughGsettingsOnlyWhenItsSchemaIsThere) {
    // PATH is saved here and restored at the end. Only EXPECTs follow, so the restore always runs.
    const char* old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", dir_.c_str(), 1);
    // No gsettings at all.
    EXPECT_FALSE(ApplyDoubleClick(400).ok);
    // A gsettings without the schema: "get" fails, nothing is set.
    Stub("gsettings", "[ \"$1\" = get ] && exit 1\nexit 0\n");
    // The stub exits 1 for "get". The log must then show no "set", so nothing is written without
    // the schema.
    const ApplyResult missing = ApplyDoubleClick(400);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("kept in the profile"), std::string::npos);
    EXPECT_EQ(Calls().find("set"), std::string::npos);
    // With it.
    Stub("gsettings", "exit 0\n");
    // Rewriting the stub replaces its body. The log keeps earlier calls, and the search spans all
    // of them.
    EXPECT_TRUE(ApplyDoubleClick(400).ok);
    EXPECT_NE(Calls().find("set org.gnome.desktop.peripherals.mouse double-click 400"),
              std::string::npos);
    ::setenv("PATH", saved.c_str(), 1);
}

// An Xvfb of the test's own.
class XServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        // Xvfb writes its display number and a newline to fd 3 (-displayfd). The child maps the
        // pipe's write end onto fd 3 before exec.
        ASSERT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            // -noreset: the settings outlive the connection that made them, as on a desktop.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        std::string number;
        // Reads one byte at a time up to the newline. Because the parent closed its write end, a
        // failed exec (exit 127) gives EOF and an empty number, so the test is skipped.
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            GTEST_SKIP() << "no Xvfb";
        display_ = ":" + number;
    }
    void TearDown() override {
        // Stops and reaps the server. pid_ stays −1 only if fork failed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid_ = -1;
    std::string display_;
};

TEST_F(XServerTest, PointerAndKeyRepeatReachTheServer) {
    for (const auto& [speed, precision] : {std::pair{20, true}, std::pair{3, false}}) {
        const ApplyResult result = ApplyPointer(display_, speed, precision);
        ASSERT_TRUE(result.ok) << result.error;
        // ReadPointer must return exactly what MapPointer computes for the same speed and
        // precision.
        EXPECT_EQ(ReadPointer(display_), MapPointer(speed, precision));
    }
    // Delay index 2 and interval index 31 give 750 ms and 33 ms, the values checked in the table
    // test.
    ASSERT_TRUE(ApplyKeyRepeat(display_, 2, 31).ok);
    Display* x = XOpenDisplay(display_.c_str());
    ASSERT_NE(x, nullptr);
    unsigned delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(x, XkbUseCoreKbd, &delay, &interval));
    EXPECT_EQ(delay, 750u);
    EXPECT_EQ(interval, 33u);
    XCloseDisplay(x);

    // No server listens on ":9999", so applying fails and reading gives no value.
    EXPECT_FALSE(ApplyPointer(":9999", 10, true).ok);
    EXPECT_FALSE(ReadPointer(":9999").has_value());
}

}  // namespace
