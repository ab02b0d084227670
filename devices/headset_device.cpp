/*
 * Builds the headset's LED frames and sends them from the device worker, and links the headset's
 * audio settings object to the page's panels and the profile. SendLightFrame runs on the page's
 * thread: it draws the previews, builds a frame, skips one equal to the last queued, and hands it
 * to the worker through `pending_` under `frame_mutex_`, with at most one SendPendingFrame job
 * queued at a time. SendPendingFrame writes the reports; after a failed write it pauses for
 * kStreamPauseMs and sets `resend_`, so the page's thread queues its next frame even if unchanged.
 * Audio starts on the first ReadDeviceExtras when the page bound the audio panels, later reads
 * refresh it, and panel changes run through PostAudio on the worker before the panels redraw.
 */
#include "devices/headset_device.h"

#include <algorithm>

#include "base/trace.h"
#include "storage/profile_document.h"

namespace zepho7::devices {

namespace {

// Each target gets six reports. BuildHeadsetFrame loops channel, then target, then half, so
// reports 0-3 are red (0x22 low, 0x22 high, 0x44 low, 0x44 high), 4-7 green and 8-11 blue.
constexpr std::array<uint8_t, 2> kTargets = {0x22, 0x44};
// Registers of LEDs 0-6 by channel (red, green, blue); LEDs 7-12 are 3 above.
constexpr std::array<uint8_t, 3> kLowRegisters = {0xAA, 0xAB, 0xAC};
// LEDs per report: bytes 4-10 hold LEDs first to first+6.
constexpr int kLowLeds = 7;

// The LED's component for `channel` (0 red, 1 green, anything else blue), scaled by its level
// through Scale, then never above kHeadsetChannelCap.
uint8_t ChannelValue(LedColour c, int channel) {
    const uint8_t value = channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
    return std::min<uint8_t>(Scale(value, c.level), kHeadsetChannelCap);
}

}  // namespace

HeadsetFrame BuildHeadsetFrame(const LightEngine& engine) {
    HeadsetFrame frame{};
    // The frame is value-initialised, so LEDs past the engine's count stay zero; an engine with
    // more than 13 LEDs has the rest left out.
    const int count = std::min(engine.LedCount(), kHeadsetFrameLeds);
    size_t n = 0;
    for (int channel = 0; channel < 3; ++channel) {
        for (const uint8_t target : kTargets) {
            for (int half = 0; half < 2; ++half) {
                HeadsetReport& r = frame[n++];
                r[0] = 0xFF;
                r[1] = target;
                // The channel's low register, plus 3 for the second half: green, LEDs 7-12 gives
                // 0xAB + 3 = 0xAE.
                r[2] = static_cast<uint8_t>(kLowRegisters[static_cast<size_t>(channel)] + 3 * half);
                const int first = half * kLowLeds;
                // With a count of 10, half 1 writes LEDs 7-9 into bytes 4-6 and leaves bytes 7-10
                // zero; with a count below 7 its loop is empty. Bytes 3 and 11-16 are never
                // written and stay zero.
                const int last = std::min(first + kLowLeds, count);
                for (int led = first; led < last; ++led)
                    r[static_cast<size_t>(4 + led - first)] =
                        ChannelValue(engine.Led(led), channel);
            }
        }
    }
    return frame;
}

CNerioHS6533Device::CNerioHS6533Device(storage::DataFolders folders)
    : CNerioAccessoryDevice(kHeadsetStyle, std::move(folders),
                            std::make_unique<storage::CHs6533Profiledata>()),
      library_path_(DefaultAudioLibraryPath()),
      audio_(static_cast<storage::CHs6533Profiledata&>(Profile()), [this] { SaveProfile(); }) {}

CNerioHS6533Device::~CNerioHS6533Device() {
    // Jobs from PostAudio and SendLightFrame capture `this` and use `audio_` and the frame fields,
    // so the threads are ended here while those members still exist.
    EndThreads();
}

void CNerioHS6533Device::BuildPage() {
    CNerioAccessoryDevice::BuildPage();
    // The audio starts with the first full read, once the profile it stores into is read: a
    // change made before would go to a profile not yet loaded and be lost.
    audio_page_ = View() != nullptr && View()->BindHeadsetPanels(Kind());
}

void CNerioHS6533Device::StartAudio() {
    // The state takes the profile's clamped values before the start-up reads the headset.
    audio_.LoadFromProfile();
    audio_.Start(library_path_, [this](std::string_view entry) {
        // Each message entry is traced. It is shown only when a view exists, so a program with no
        // page gets the trace alone.
        Z7_TRACE("headset: %.*s\n", static_cast<int>(entry.size()), entry.data());
        if (View() != nullptr)
            View()->ShowMessage(entry);
    });
}

void CNerioHS6533Device::LoadProfile() {
    CNerioAccessoryDevice::LoadProfile();
    audio_.LoadFromProfile();
}

void CNerioHS6533Device::ReadDeviceExtras() {
    // The start-up runs only while the library state is still kNotLoaded and the page has the
    // audio panels; every other full read, including all reads without the panels, goes to
    // Refresh.
    if (audio_page_ && audio_.State().library == AudioLibraryState::kNotLoaded)
        StartAudio();
    else
        audio_.Refresh();
}

void CNerioHS6533Device::RefreshPanels() {
    CNerioAccessoryDevice::RefreshPanels();
    ShowAudio();
}

void CNerioHS6533Device::ReloadProfile() {
    CNerioAccessoryDevice::ReloadProfile();
    // A profile reload copies its values into the audio state and redraws the panels at once.
    audio_.LoadFromProfile();
    ShowAudio();
}

void CNerioHS6533Device::ShowAudio() {
    if (View() != nullptr)
        View()->ShowHeadsetAudio(audio_.State());
}

bool CNerioHS6533Device::PostAudio(std::function<void(HeadsetAudio&)> change) {
    // The change is moved into the job. The panels redraw after every change, whether or not the
    // setter succeeded, so they show what the headset holds. The result is PostJob's.
    return PostJob([this, change = std::move(change)] {
        change(audio_);
        ShowAudio();
    });
}

void CNerioHS6533Device::SendLightFrame() {
    if (!LightingEnabled())
        return;
    // The previews update even while the transceiver is closed.
    for (int i = 0; i < LedCount(); ++i)
        ShowLedPreview(LedControl(i), Engine().Led(i));
    if (!Transceiver().IsOpen())
        return;
    const HeadsetFrame frame = BuildHeadsetFrame(Engine());
    // The worker sets `resend_` after a failed write or a dropped frame. Taking it here forgets
    // the last queued frame, so the same frame is sent again.
    if (resend_.exchange(false))
        have_last_ = false;
    if (have_last_ && frame == last_queued_)
        return;
    last_queued_ = frame;
    have_last_ = true;
    {
        std::lock_guard lock(frame_mutex_);
        pending_ = frame;
        // A job already queued reads `pending_` when it runs, so the newer frame replaces the
        // older one and no second job is posted.
        if (pending_queued_)
            return;
        pending_queued_ = true;
    }
    // When the worker refuses the job, the flag is cleared so that a later call can queue again.
    // `pending_` keeps the frame.
    if (!PostJob([this] { SendPendingFrame(); })) {
        std::lock_guard lock(frame_mutex_);
        pending_queued_ = false;
    }
}

void CNerioHS6533Device::SendPendingFrame() {
    HeadsetFrame frame;
    {
        std::lock_guard lock(frame_mutex_);
        frame = pending_;
        pending_queued_ = false;
    }
    // After a failed write the headset gets a rest of 200 ms; the frames meanwhile are dropped
    // and the page's thread sends the next one whatever it holds.
    const uint32_t now = NowMs();
    // The signed difference keeps the test right across a wrap of the millisecond clock: with
    // `resume_ms_` 5 and `now` 0xFFFFFFFE the result is -7, so the pause still holds.
    if (paused_ && static_cast<int32_t>(now - resume_ms_) < 0) {
        frames_dropped_.fetch_add(1);
        resend_.store(true);
        return;
    }
    paused_ = false;
    // A failing report ends the frame; the reports before it are already written.
    for (const HeadsetReport& report : frame) {
        if (Transceiver().WriteOutputReport(report) != kResultOk) {
            Z7_TRACE("%s: LED frame not written\n", Transceiver().Label().c_str());
            paused_ = true;
            resume_ms_ = now + kStreamPauseMs;
            frames_dropped_.fetch_add(1);
            resend_.store(true);
            return;
        }
    }
    frames_sent_.fetch_add(1);
}

}  // namespace zepho7::devices
