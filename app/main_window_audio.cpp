// Music lighting: the styles of "AudioFile.json", the capture program zepho7-audio (started at
// "windowinit", kept running by its link, stopped at shut-down) and the processing of its
// records into the devices' audio inputs.
#include <QMessageBox>
#include <QPointer>

#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "appearance/music_wnd.h"
#include "base/trace.h"
#include "devices/usb_device.h"
#include "ui/attributes.h"
#include "ui/controls.h"

namespace zepho7::app {

namespace {

// Maps a device to the spectrum target it receives: a receiver counts as the keyboard or mouse it
// serves, and a null device or any other kind gives kNone.
audio::LevelsTarget TargetOf(const devices::CNerioUSBDevice* device) {
    if (device == nullptr)
        return audio::LevelsTarget::kNone;
    switch (device->Kind()) {
        case devices::kKindKeyboard:
        case devices::kKindKeyboardReceiver:
            return audio::LevelsTarget::kKeyboard;
        case devices::kKindMouse:
        case devices::kKindMouseReceiver:
            return audio::LevelsTarget::kMouse;
        default:
            return audio::LevelsTarget::kNone;
    }
}

}  // namespace

// The styles are loaded even when no capture program is set, so the music window and the restore
// still have styles to show. The file object is given both the user copy path and the default copy
// path.
void CMainWnd::StartAudioCapture() {
    const storage::DataFolders& folders = options_.folders;
    audio_file_ =
        std::make_unique<storage::AudioFile>(folders.UserData() / storage::kAudioFileName,
                                             folders.DefaultData() / storage::kAudioFileName);
    audio_styles_ = audio_file_->Load();
    // With no program, capture_ stays null; every later use of it checks for that first.
    if (audio_program_.empty()) {
        Z7_TRACE("audio capture: none for this run");
        return;
    }
    audio::CaptureLink::Options link;
    link.program = audio_program_;
    // Records arrive on the link's thread and are handled on this one; a record still queued
    // when the window goes is dropped with it.
    QPointer<CMainWnd> self(this);
    capture_ = std::make_unique<audio::CaptureLink>(
        std::move(link),
        [self](const audio::Record& record) {
            // Both callbacks run on the link's thread and only queue work onto the window's
            // thread. The queued lambda tests the pointer again because the window may be
            // destroyed between posting and running.
            QMetaObject::invokeMethod(
                self.data(),
                [self, record] {
                    if (self)
                        self->OnAudioRecord(record);
                },
                Qt::QueuedConnection);
        },
        [self](const std::string& why) {
            // Converted here so the queued lambda holds its own copy; `why` is only a reference
            // that ends when this callback returns.
            const QString text = QString::fromStdString(why);
            QMetaObject::invokeMethod(
                self.data(),
                [self, text] {
                    if (self)
                        self->ShowRecordOpenFailed(text);
                },
                Qt::QueuedConnection);
        });
    // The style is set before Start so the first records are already processed with the current
    // levels style.
    capture_->SetStyle(audio_styles_.CurrentLevels());
    capture_->Start();
}

// Only stops a link that was created; capture_ itself is kept.
void CMainWnd::StopAudioCapture() {
    if (capture_)
        capture_->Stop();
}

// Once per run, without waiting for the user: the link keeps retrying and only traces.
void CMainWnd::ShowRecordOpenFailed(const QString& why) {
    Z7_TRACE("Record open failed! (%s)", qPrintable(why));
    // No box is shown during shut-down; the trace above is still written.
    if (exiting_)
        return;
    // open() shows the box without blocking. Because it is parented to the window and deleted on
    // close, nothing has to keep it.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("Record open failed!"), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Does nothing before StartAudioCapture has created the file object. Otherwise the default styles
// replace the current ones and reach the link if it runs.
void CMainWnd::RestoreAudioStyles() {
    if (!audio_file_)
        return;
    audio_styles_ = audio_file_->RestoreDefaults();
    if (capture_)
        capture_->SetStyle(audio_styles_.CurrentLevels());
}

void CMainWnd::OpenMusic() {
    // A window that is already open and visible is brought forward instead of opening a second
    // one.
    if (appearance::CMusicWnd* open = music_wnd_.data(); open != nullptr && !open->isHidden()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The callback can run after this window is gone, so it checks the pointer. Only a confirmed
    // close hands the styles over.
    QPointer<CMainWnd> self(this);
    music_wnd_ = appearance::OpenMusicWindow(
        this, audio_styles_, [self](bool confirmed, const storage::AudioStyleRecord& styles) {
            if (self && confirmed)
                self->TakeMusicStyles(styles);
        });
    if (!music_wnd_)
        Z7_TRACE("music: window not opened");
}

appearance::CMusicWnd* CMainWnd::MusicWindow() const {
    return music_wnd_.data();
}

void CMainWnd::TakeMusicStyles(const storage::AudioStyleRecord& styles) {
    audio_styles_ = styles;
    if (capture_)
        capture_->SetStyle(audio_styles_.CurrentLevels());
    // The styles stay in use for this run even when the file cannot take them; the user is told.
    if (audio_file_ && !audio_file_->Save(audio_styles_)) {
        Z7_TRACE("music: %s not written", audio_file_->UserFile().string().c_str());
        appearance::ShowMessageBox(this, QStringLiteral("message_music_not_saved"));
    }
}

void CMainWnd::OnBeatColourSlider(const Dispatched& d) {
    const QString& name = d.notification.sender_name;
    // Red maps to 0, green to 1, and any other sender name to 2 (blue).
    const int channel = ui::IsName(name, "R_light_slider")   ? 0
                        : ui::IsName(name, "G_light_slider") ? 1
                                                             : 2;
    // The slider value is forced into 0..255, so 300 becomes 255 and -5 becomes 0.
    const int value = std::clamp(static_cast<int>(d.notification.wparam), 0, 255);
    // Green and blue are sent as kCommandRed + 1 and kCommandRed + 2.
    if (capture_)
        capture_->SendCommand(audio::kCommandRed + channel, value);
    // Every device page has the lighting panel: all of them show the same colour.
    static constexpr const char* kSliders[3] = {"R_light_slider", "G_light_slider",
                                                "B_light_slider"};
    static constexpr const char* kLabels[3] = {"R_light_label", "G_light_label", "B_light_label"};
    static constexpr const char* kFormats[3] = {"R %1", "G %1", "B %1"};
    for (auto* slider : findChildren<ui::Slider*>(QLatin1String(kSliders[channel]))) {
        // Signals are blocked so that moving the other pages' sliders does not send fresh change
        // notifications for them.
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
    // For example, green at 128 gives the text "G 128".
    const QString text = QString::fromLatin1(kFormats[channel]).arg(value);
    for (auto* label : findChildren<QWidget*>(QLatin1String(kLabels[channel])))
        ui::SetAttribute(label, QStringLiteral("text"), text);
}

void CMainWnd::OnAudioRecord(const audio::Record& record) {
    // Records are dropped before arrival_ exists and whenever a payload is empty.
    if (arrival_ == nullptr || record.payload.empty())
        return;
    if (record.type == audio::kRecordPeak) {
        // A peak payload is read as kPeakBytes / 4 values. Peaks always go to the first keyboard
        // page, whichever device is selected.
        const std::vector<int32_t> values =
            audio::PayloadValues(record.payload, audio::kPeakBytes / 4);
        const auto keyboards = arrival_->Pages(devices::PageList::kKeyboard);
        if (!keyboards.empty() && keyboards.front() != nullptr)
            keyboards.front()->OnAudioPeak(values);
        return;
    }
    if (record.type != audio::kRecordSpectrum)
        return;
    const std::vector<int32_t> values =
        audio::PayloadValues(record.payload, audio::kSpectrumBytes / 4);
    const audio::LevelsTarget target = TargetOf(CurrentDevice());
    // The spectrum object gets each frame, but only a true result leads to a page update.
    if (!spectrum_.Take(values, target))
        return;
    const bool keyboard = target == audio::LevelsTarget::kKeyboard;
    const auto pages =
        arrival_->Pages(keyboard ? devices::PageList::kKeyboard : devices::PageList::kMouse);
    if (pages.empty() || pages.front() == nullptr)
        return;
    // A keyboard target gets the keyboard levels. Any other result that got this far gets the
    // mouse output, both scaled with kLevelsAmplitude.
    if (keyboard)
        pages.front()->OnAudioLevels(spectrum_.Keyboard(), audio::kLevelsAmplitude);
    else
        pages.front()->OnAudioLevels(spectrum_.MouseOut(), audio::kLevelsAmplitude);
}

}  // namespace zepho7::app
