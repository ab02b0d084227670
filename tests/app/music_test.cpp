// Music lighting end to end: a private PulseAudio with a null sink as the default sink, tone
// bursts made with sox and played with paplay, the real capture program zepho7-audio started
// by the main window, and the simulated keyboard and mouse (in-process simulator) receiving
// what the window makes of it. Saves the keyboard page with its music bars as a PNG in
// build/shots (or the folder ZEPHO7_SHOT_DIR names).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "devices/keyboard_animation.h"
#include "devices/keyboard_device.h"
#include "devices/mouse_device.h"
#include "sim/simulator.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using Clock = std::chrono::steady_clock;

// A child process with its own environment additions; ended with SIGTERM when the object goes.
class Child {
  public:
    // Forks once; the child asks for SIGTERM when its parent dies, so a crashed test leaves no
    // stray process. It then builds a null-terminated argv of pointers into its own copy of `args`
    // and runs it via execvp, which searches PATH. If exec fails, `_exit(127)` ends the child
    // without running the test's destructors or atexit handlers. If fork itself fails, pid_ stays
    // -1 and Ended reports true.
    explicit Child(std::vector<std::string> args) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // A child still running when the object is destroyed gets SIGTERM and is reaped here.
    ~Child() { End(); }
    // Copies are forbidden: two objects holding one pid would both signal it and wait on it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Whether it has ended (reaped then), without waiting.
    bool Ended() {
        // Covers both a child already reaped and a fork that never produced one.
        if (pid_ <= 0)
            return true;
        // With WNOHANG, waitpid returns 0 while the child runs. On a match the child has been
        // reaped, so pid_ is cleared and End later leaves it alone.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }
    // Sends SIGTERM and then blocks until the child is reaped. Clearing pid_ makes a second call,
    // such as the destructor's after an explicit End, do nothing.
    void End() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// Runs the line through /bin/sh and returns the raw system() status. Zero means both that the
// shell could run it and that the command exited with 0.
int Shell(const std::string& line) {
    return std::system(line.c_str());
}

// Each test gets a fresh folder, sound server, simulator and main window. The environment
// variables are set before the processes and objects that are started after them.
class MusicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const std::string dir = folder_.path().toStdString();
        // The capture program's lock and the sound server's socket live in the test's folder.
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (dir + "/pulse").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
        ::setenv("PULSE_STATE_PATH", (dir + "/pulse-state").c_str(), 1);
        // Runs pulseaudio in the foreground so that Child owns the process. -n skips the default
        // configuration. The idle exit is disabled so the server survives gaps between plays. It
        // loads a unix socket at dir/native, the same path PULSE_SERVER names, with anonymous auth
        // so clients need no cookie, plus a null sink named "music".
        pulse_ = std::make_unique<Child>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--log-target=stderr", "--log-level=error", "-L",
            "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1", "-L",
            "module-null-sink sink_name=music"});
        // Polls for up to 10 s until pactl gets an answer on the new socket.
        ASSERT_TRUE(QTest::qWaitFor([] { return Shell("pactl info >/dev/null 2>&1") == 0; }, 10000))
            << "no sound server";
        // paplay is given no device, so its output goes to this null sink.
        ASSERT_EQ(Shell("pactl set-default-sink music"), 0);
        // Each file is a 0.1 s stereo 48 kHz sine, padded with 0.1 s of silence and repeated 9
        // more times: 10 bursts of 0.2 s, so 2 s per file, well inside Play's 10 s deadline.
        for (const auto& [name, hz] :
             {std::pair<const char*, int>{"b100.wav", 100}, {"b1k.wav", 1000}, {"b4k.wav", 4000}}) {
            ASSERT_EQ(Shell("sox -n -r 48000 -c 2 " + dir + "/" + name + " synth 0.1 sine " +
                            std::to_string(hz) + " pad 0 0.1 repeat 9"),
                      0);
        }

        // The simulator's folder lies inside the test folder; ZEPHO7_SIM_DIR is exported before
        // both the simulator and the window are created.
        sim_dir_ = dir + "/sim";
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        sim_ = std::make_unique<sim::Simulator>(sim_dir_);
        ASSERT_TRUE(sim_->Ready());
        skin_ = std::make_unique<ui::Skin>(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
        // The factory is filled before the window that receives it is constructed.
        app::RegisterControls(factory_);
        language_ = std::make_unique<ui::Language>(*skin_);
        app::CMainWnd::Options options{
            storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData", dir + "/data"), QString(),
            devices::ScanOptions{}};
        // The window holds references to skin_, factory_ and language_. TearDown destroys the
        // window before those members go.
        window_ = std::make_unique<app::CMainWnd>(*skin_, factory_, *language_, options);
        window_->SetAudioProgram(ZEPHO7_AUDIO_TOOL);
        ASSERT_TRUE(window_->CreateMain());
        // Device pages are read only after the window reports that its first pass is done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->FirstPassDone(); }, 5000));
        // front() needs at least one keyboard page; a page of another type yields nullptr, which
        // the asserts below catch.
        keyboard_ = dynamic_cast<devices::CNerioKeyboardDevice*>(
            window_->Arrival()->Pages(devices::PageList::kKeyboard).front());
        mouse_ = dynamic_cast<devices::CNerioMouseDevice*>(
            window_->Arrival()->Pages(devices::PageList::kMouse).front());
        ASSERT_NE(keyboard_, nullptr);
        ASSERT_NE(mouse_, nullptr);
        // Both models are plugged after the pages exist.
        ASSERT_TRUE(sim_->Plug(sim::Model::Keyboard));
        ASSERT_TRUE(sim_->Plug(sim::Model::Mouse));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waits up to 10 s for both entries to attach and for LedMap()[64] to read 64,
                // before WatchKeyboard relies on the LED map.
                return window_->EntryOf(*keyboard_)->IsAttached() &&
                       window_->EntryOf(*mouse_)->IsAttached() && keyboard_->LedMap()[64] == 64;
            },
            10000));
        // A positive pid shows the window has started its capture program.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Capture()->ChildPid() > 0; }, 5000));
    }
    // Teardown runs in reverse of start-up: the window first, then the simulator, then the sound
    // server. Clearing the variables keeps the next test's SetUp from inheriting them.
    void TearDown() override {
        window_.reset();  // the capture program ends with the window
        sim_.reset();
        pulse_.reset();
        for (const char* name : {"ZEPHO7_SIM_DIR", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                                 "PULSE_STATE_PATH", "XDG_RUNTIME_DIR"})
            ::unsetenv(name);
    }

    // Looks up `name` under the root widget of the page's DevicePageView.
    QWidget* Find(devices::CNerioUSBDevice& page, const char* name) const {
        QWidget* root = dynamic_cast<app::DevicePageView*>(page.View())->Page();
        return ui::Window::FindControl(root, QString::fromLatin1(name));
    }
    // setCurrentIndex alone does not make Qt emit activated, which Qt emits only for user choices.
    // Emitting it by hand runs whatever the page connected to a user's choice.
    void Choose(devices::CNerioUSBDevice& page, const char* combo_name, int index) {
        auto* combo = qobject_cast<QComboBox*>(Find(page, combo_name));
        ASSERT_NE(combo, nullptr) << combo_name;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Plays a file through the sound server; until it ends, `each` runs every few ms.
    void Play(const char* name, const std::function<void()>& each = {}) {
        // Starts paplay on a file in the test folder; the Child ends the player if this function
        // returns early.
        Child player({"paplay", folder_.filePath(QString::fromLatin1(name)).toStdString()});
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!player.Ended() && Clock::now() < end) {
            // The 5 ms waits keep the Qt event loop turning, so the window handles its capture
            // output and repaints while the sound plays.
            QTest::qWait(5);
            if (each)
                each();
        }
        // A player still running after 10 s fails the test; the Child destructor then terminates
        // it.
        ASSERT_TRUE(player.Ended()) << name << " still playing";
    }
    // Uses ZEPHO7_SHOT_DIR if it is set, otherwise the compiled-in folder. mkpath creates any
    // missing parents and succeeds if the folder already exists.
    QString ShotDir() const {
        const QString out =
            qEnvironmentVariable("ZEPHO7_SHOT_DIR", QStringLiteral(ZEPHO7_SHOTS_DIR));
        QDir().mkpath(out);
        return out;
    }

    // The keyboard's streamed frames as they reach the simulator: per frame, the time and
    // which of the bar columns had a key lit.
    struct KeyboardFrames {
        // Guards `frames` between the watch callback, which appends, and the test, which reads
        // after Unwatch.
        std::mutex mutex;
        std::vector<std::pair<Clock::time_point, std::array<bool, devices::kMatrixColumns>>> frames;
        // Maps an LED index 0..125 to its matrix column; -1 marks LEDs with no key in the matrix.
        std::array<int, 126> column_of_led{};
    };
    // First fills column_of_led by walking every matrix cell, skipping cells whose key is not
    // below kKeyboardKeys and LEDs not below 126; a later cell with the same LED overwrites an
    // earlier one. It then watches bytes 0..377 (126 LEDs × 3) of the keyboard's stream region and
    // returns the id that Unwatch needs.
    uint64_t WatchKeyboard(KeyboardFrames& out) {
        out.column_of_led.fill(-1);
        for (int c = 0; c < devices::kMatrixColumns; ++c) {
            for (int r = 0; r < devices::kMatrixRows; ++r) {
                const int key = devices::kKeyMatrix[static_cast<size_t>(c)][static_cast<size_t>(r)];
                if (key >= devices::kKeyboardKeys)
                    continue;
                const int led = keyboard_->LedMap()[static_cast<size_t>(key)];
                if (led < 126)
                    out.column_of_led[static_cast<size_t>(led)] = c;
            }
        }
        return sim_->Watch(
            sim::Model::Keyboard, sim::RegionId::Stream, 0, 126 * 3, [&out](std::string_view line) {
                // Each line is expected to be "<time>: <hex bytes>"; lines without ": " are
                // dropped.
                const size_t colon = line.find(": ");
                if (colon == std::string_view::npos)
                    return;
                std::istringstream hex{std::string(line.substr(colon + 2))};
                std::array<bool, devices::kMatrixColumns> lit{};
                int b = 0;
                // Byte i belongs to LED i/3, clamped to 125. For example, byte 7 belongs to LED 2.
                // Any nonzero byte of an LED marks that LED's column lit in this frame.
                for (size_t i = 0; hex >> std::hex >> b; ++i) {
                    const int column = out.column_of_led[std::min<size_t>(i / 3, 125)];
                    if (b != 0 && column >= 0)
                        lit[static_cast<size_t>(column)] = true;
                }
                // The line's first word: when the frame arrived (CLOCK_MONOTONIC seconds).
                const double seconds =
                    std::strtod(std::string(line.substr(0, 24)).c_str(), nullptr);
                // Turns the seconds into a steady_clock time point. It compares with Clock::now()
                // only because libstdc++ on Linux bases steady_clock on CLOCK_MONOTONIC.
                const Clock::time_point when{std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(seconds))};
                // The lock is held only for the append.
                std::lock_guard lock(out.mutex);
                out.frames.emplace_back(when, lit);
            });
    }

    // Declared first, so it is destroyed last, after every process that used the folder.
    QTemporaryDir folder_;
    std::unique_ptr<Child> pulse_;
    std::string sim_dir_;
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    std::unique_ptr<app::CMainWnd> window_;
    devices::CNerioKeyboardDevice* keyboard_ = nullptr;
    devices::CNerioMouseDevice* mouse_ = nullptr;
};

// 1 kHz bursts light the keyboard's column of group 13 (music effect 29, sub-mode 0: bars)
// more often than the columns far from it; after the sound the keyboard is dark within 1 s.
TEST_F(MusicTest, TheKeyboardsBarsFollowATone) {
    // Selecting the entry should make the keyboard the current device, which the next line checks.
    window_->EntryOf(*keyboard_)->Select();
    ASSERT_EQ(window_->CurrentDevice(), keyboard_);
    Choose(*keyboard_, "light_combo_modeSelect", devices::kKeyboardMusic);
    Choose(*keyboard_, "light_combo_audiomodeSelect", 0);
    // Frames are watched only once the keyboard streams light frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard_->StreamsLightFrames(); }, 5000));
    KeyboardFrames frames;
    const uint64_t watch = WatchKeyboard(frames);
    // The shot: the window while its key picture shows the most coloured keys.
    int most_coloured = 0;
    QImage shot;
    QWidget* picture = Find(*keyboard_, "keyboard_device_key_light");
    ASSERT_NE(picture, nullptr);
    // While the tone plays, every second pixel in each direction (a quarter of the picture) is
    // tested. A pixel counts when both saturation and value exceed 120 on the 0..255 scale. The
    // whole window is grabbed only on a new maximum, so `shot` ends as the most coloured moment.
    Play("b1k.wav", [&] {
        const QImage keys = picture->grab().toImage();
        int coloured = 0;
        for (int y = 0; y < keys.height(); y += 2) {
            for (int x = 0; x < keys.width(); x += 2) {
                const QColor c = keys.pixelColor(x, y);
                coloured += c.hsvSaturation() > 120 && c.value() > 120 ? 1 : 0;
            }
        }
        if (coloured > most_coloured) {
            most_coloured = coloured;
            shot = window_->grab().toImage();
        }
    });
    EXPECT_GT(most_coloured, 0) << "the key picture showed no music";
    EXPECT_TRUE(shot.save(ShotDir() + QStringLiteral("/music-keyboard.png")));
    // Taken after paplay has ended and the shot is saved, so it is at or after the end of the
    // sound.
    const auto played = Clock::now();
    // 1.5 s more of frames shows how long light lingers after the sound.
    QTest::qWait(1500);
    // Unwatched before the lock is taken, so no append races the counting.
    sim_->Unwatch(watch);
    std::lock_guard lock(frames.mutex);
    // Counts, for each column, the frames in which it was lit. last_lit keeps the time of the
    // latest frame with any column lit.
    std::array<int, devices::kMatrixColumns> lit_frames{};
    Clock::time_point last_lit{};
    for (const auto& [when, lit] : frames.frames) {
        bool any = false;
        for (size_t c = 0; c < lit.size(); ++c) {
            lit_frames[c] += lit[c] ? 1 : 0;
            any = any || lit[c];
        }
        if (any)
            last_lit = when;
    }
    std::ostringstream counts;
    for (int n : lit_frames)
        counts << n << ' ';
    SCOPED_TRACE("frames with the column lit: " + counts.str());
    EXPECT_GT(lit_frames[13], 0);
    // Columns 0–5 and 22 must each be lit in fewer frames than column 13.
    for (size_t c : {0u, 1u, 2u, 3u, 4u, 5u, 22u})
        EXPECT_LT(lit_frames[c], lit_frames[13]) << "column " << c;
    // Silence: dark within a second of the sound's end.
    EXPECT_LT(last_lit - played, std::chrono::seconds(1));
}

// The mouse takes groups 1..9: a 100 Hz tone raises its bands, a 4 kHz one leaves them low.
TEST_F(MusicTest, TheMouseFollowsBassButNotTreble) {
    window_->EntryOf(*mouse_)->Select();
    ASSERT_EQ(window_->CurrentDevice(), mouse_);
    // Plays a file and keeps the largest sum of MouseOut values seen at any sample. It then waits
    // 300 ms before returning.
    const auto loudest = [&](const char* file) {
        int64_t most = 0;
        Play(file, [&] {
            int64_t sum = 0;
            for (int32_t v : window_->Spectrum().MouseOut())
                sum += v;
            most = std::max(most, sum);
        });
        QTest::qWait(300);
        return most;
    };
    const int64_t bass = loudest("b100.wav");
    const int64_t treble = loudest("b4k.wav");
    // For example, bass 2000 requires treble below 200.
    EXPECT_GT(bass, 1500);
    EXPECT_LT(treble * 10, bass) << "bass " << bass << ", treble " << treble;
}

// Run by scripts/bench-audio.sh: the time from sound to light. A player of ours writes 1 kHz
// bursts (0.1 s every 1.5 s) into the sink over libpulse; the moment a burst's first sample is
// heard is when it was written plus the stream latency the server reports for it. The figure is
// the time from there to the first frame at the simulated keyboard with the burst's column lit.
TEST_F(MusicTest, DISABLED_BenchSoundToLight) {
    window_->EntryOf(*keyboard_)->Select();
    Choose(*keyboard_, "light_combo_modeSelect", devices::kKeyboardMusic);
    Choose(*keyboard_, "light_combo_audiomodeSelect", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard_->StreamsLightFrames(); }, 5000));
    // A further 500 ms before watching starts.
    QTest::qWait(500);
    KeyboardFrames frames;
    const uint64_t watch = WatchKeyboard(frames);
    // Takes ZEPHO7_BENCH_BURSTS when it is a positive number; 0, a negative number or text gives
    // 20.
    const int bursts = qEnvironmentVariableIntValue("ZEPHO7_BENCH_BURSTS") > 0
                           ? qEnvironmentVariableIntValue("ZEPHO7_BENCH_BURSTS")
                           : 20;
    std::mutex mutex;
    std::vector<Clock::time_point> heard;
    std::atomic<bool> done{false};
    std::string failure;
    // Writes the bursts on its own thread while the main thread keeps the Qt event loop running.
    std::thread player([&] {
        constexpr int kRate = 48000;
        // 480 frames per chunk, so a buffer holds 960 floats, one per channel.
        constexpr int kChunk = kRate / 100;  // 10 ms, two channels
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 2 chunks × 480 frames × 2 channels × 4 bytes = 7680 bytes, 20 ms of audio. The fields
        // set to -1 leave their values to the server.
        attr.tlength = static_cast<uint32_t>(2 * kChunk * 2 * sizeof(float));  // 20 ms
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        // Null server and device mean the server PULSE_SERVER names and its default sink, the null
        // sink.
        pa_simple* stream = pa_simple_new(nullptr, "zepho7 bench", PA_STREAM_PLAYBACK, nullptr,
                                          "bursts", &spec, nullptr, &attr, &error);
        // On failure the error text is kept and `done` is set, so the main loop stops waiting; the
        // text is checked after join.
        if (stream == nullptr) {
            failure = pa_strerror(error);
            done = true;
            return;
        }
        std::vector<float> silence(2 * kChunk, 0.0f);
        std::vector<float> tone(2 * kChunk);
        long phase = 0;
        // Each burst is 140 chunks of silence (1.4 s), then 10 chunks of tone (0.1 s), so 1.5 s
        // per burst.
        for (int b = 0; b < bursts; ++b) {
            for (int i = 0; i < 140; ++i)
                pa_simple_write(stream, silence.data(), silence.size() * sizeof(float), &error);
            // Taken after the silence has been written, just before the tone is written. Adding
            // the reported latency gives when the tone's first sample is heard.
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            {
                std::lock_guard lock(mutex);
                heard.push_back(Clock::now() + std::chrono::microseconds(latency));
            }
            for (int i = 0; i < 10; ++i) {
                // `phase` runs across chunks and bursts, so the 0.5-amplitude sine has no jumps.
                // Both channels get the same value.
                for (int j = 0; j < kChunk; ++j, ++phase) {
                    const float v =
                        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * phase / kRate));
                    tone[2 * static_cast<size_t>(j)] = v;
                    tone[2 * static_cast<size_t>(j) + 1] = v;
                }
                pa_simple_write(stream, tone.data(), tone.size() * sizeof(float), &error);
            }
        }
        // Blocks until everything written has played.
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
        done = true;
    });
    // The 10 ms waits keep the window processing events while the thread writes.
    while (!done)
        QTest::qWait(10);
    player.join();
    QTest::qWait(500);
    sim_->Unwatch(watch);
    // Read after join, so the thread no longer writes `failure`.
    ASSERT_TRUE(failure.empty()) << failure;

    std::vector<double> ms;
    std::lock_guard lock(frames.mutex);
    // Each burst's window runs from its heard time to the next burst's, or 1 s for the last burst.
    // A burst counts only if column 13 was dark in the last frame before the window. Its figure is
    // the gap to the first frame inside the window with column 13 lit.
    for (size_t b = 0; b < heard.size(); ++b) {
        const Clock::time_point from = heard[b];
        const Clock::time_point until =
            b + 1 < heard.size() ? heard[b + 1] : from + std::chrono::seconds(1);
        bool dark_before = true;
        for (const auto& [when, lit] : frames.frames) {
            if (when < from) {
                dark_before = !lit[13];
                continue;
            }
            if (when >= until)
                break;
            if (lit[13]) {
                if (dark_before)
                    ms.push_back(std::chrono::duration<double, std::milli>(when - from).count());
                break;
            }
        }
    }
    ASSERT_FALSE(ms.empty()) << "no burst lit the keyboard";
    std::sort(ms.begin(), ms.end());
    // For an even count this takes the upper of the two middle values; for example, with 20 values
    // it takes index 10.
    const double median = ms[ms.size() / 2];
    // Index ceil(n·95/100) − 1. For n = 20 that is (1900 + 99)/100 − 1 = 18; for n = 1, (95 +
    // 99)/100 − 1 = 0.
    const double p95 = ms[std::min(ms.size() - 1, (ms.size() * 95 + 99) / 100 - 1)];
    std::printf(
        "sound to light: %zu of %d bursts; median %.1f ms (goal <= 60), 95th percentile "
        "%.1f ms (goal <= 100), from %.1f to %.1f ms\n",
        ms.size(), bursts, median, p95, ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Set before QApplication exists, so no display is needed for widgets or grabs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
