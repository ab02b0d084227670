// The headset built on the 6533 audio chip, its lighting and battery: the shared accessory
// lighting with the headset's wave, and each LED frame sent as 12 output reports of 17 bytes
// on the headset's HID interface (see docs/devices.md). Its audio settings go through the
// audio library (devices/headset_audio.h, docs/headset.md), on the device's worker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "devices/accessory_device.h"
#include "devices/headset_audio.h"

namespace zepho7::devices {

inline constexpr AccessoryStyle kHeadsetStyle = {
    .class_name = "NerioHS6533Device",
    .kind = kKindHeadset,
    .type_name = storage::kHeadsetType,
    .light_row = storage::light_row::kHeadset,
    .led_container = "hs6533_device_key_light",
    .wheel_spacing = 16,
    .curve_step = 3,
    .curve_spacing = 10,
    .curve_offset = 0,
    .light_exit_trace = "MS灯光线程设定退出",
    .notification_exit_trace = "MS设备同步线程设定退出",
};

inline constexpr size_t kHeadsetReportSize = 17;
inline constexpr size_t kHeadsetFrameReports = 12;
inline constexpr int kHeadsetFrameLeds = 13;
inline constexpr uint8_t kHeadsetChannelCap = 247;
using HeadsetReport = std::array<uint8_t, kHeadsetReportSize>;
using HeadsetFrame = std::array<HeadsetReport, kHeadsetFrameReports>;

// The 12 reports of one frame of `engine`'s first 13 LEDs: per channel (red, green, blue), LEDs
// 0-6 and 7-12 to target 0x22, then the same to 0x44; each value colour × level >> 8, at most
// 247.
HeadsetFrame BuildHeadsetFrame(const LightEngine& engine);

class CNerioHS6533Device : public CNerioAccessoryDevice {
  public:
    explicit CNerioHS6533Device(storage::DataFolders folders);
    ~CNerioHS6533Device() override;

    // The previews, then the frame to the headset (from the worker) unless it equals the last
    // one sent.
    void SendLightFrame() override;
    // The page and its audio panels; the audio starts with the first full read (on the worker).
    void BuildPage() override;
    void LoadProfile() override;
    void RefreshPanels() override;
    void ReloadProfile() override;

    // The audio library's file (tests; by default SDK/libosconf.so, DefaultAudioLibraryPath).
    // Before the start-up.
    void SetAudioLibraryPath(std::filesystem::path path) { library_path_ = std::move(path); }
    // The audio start-up where it runs (the worker, or a program without a page); messages go
    // to the view.
    void StartAudio();
    // A change of the audio settings from a panel: runs on the worker, then the panels show the
    // headset's state. False when the worker is stopping.
    bool PostAudio(std::function<void(HeadsetAudio&)> change);
    // The audio settings, on the thread that runs the exchanges.
    HeadsetAudio& Audio() { return audio_; }
    // Frames written to the headset and frames dropped after a failed write (tests, bench).
    uint64_t FramesSent() const { return frames_sent_.load(); }
    uint64_t FramesDropped() const { return frames_dropped_.load(); }

  protected:
    void ReadDeviceExtras() override;

  private:
    void SendPendingFrame();
    void ShowAudio();

    std::filesystem::path library_path_;
    HeadsetAudio audio_;
    bool audio_page_ = false;  // the page has the audio panels (set before the worker's jobs)

    std::mutex frame_mutex_;
    HeadsetFrame pending_{};
    bool pending_queued_ = false;
    HeadsetFrame last_queued_{};  // page's thread
    bool have_last_ = false;      // page's thread
    std::atomic<bool> resend_{false};
    uint32_t resume_ms_ = 0;  // worker
    bool paused_ = false;     // worker
    std::atomic<uint64_t> frames_sent_{0};
    std::atomic<uint64_t> frames_dropped_{0};
};

}  // namespace zepho7::devices
