// Music lighting: the styles of "AudioFile.json", the capture program zepho7-audio (started at
// "windowinit", kept running by its link, stopped at shut-down) and the processing of its
// records into the devices' audio inputs.
#include <QMessageBox>
#include <QPointer>

#include "app/main_window.h"
#include "base/trace.h"
#include "devices/usb_device.h"

namespace zepho7::app {

namespace {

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

void CMainWnd::StartAudioCapture() {
    const storage::DataFolders& folders = options_.folders;
    audio_file_ =
        std::make_unique<storage::AudioFile>(folders.UserData() / storage::kAudioFileName,
                                             folders.DefaultData() / storage::kAudioFileName);
    audio_styles_ = audio_file_->Load();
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
            QMetaObject::invokeMethod(
                self.data(),
                [self, record] {
                    if (self)
                        self->OnAudioRecord(record);
                },
                Qt::QueuedConnection);
        },
        [self](const std::string& why) {
            const QString text = QString::fromStdString(why);
            QMetaObject::invokeMethod(
                self.data(),
                [self, text] {
                    if (self)
                        self->ShowRecordOpenFailed(text);
                },
                Qt::QueuedConnection);
        });
    capture_->SetStyle(audio_styles_.CurrentLevels());
    capture_->Start();
}

void CMainWnd::StopAudioCapture() {
    if (capture_)
        capture_->Stop();
}

// Once per run, without waiting for the user: the link keeps retrying and only traces.
void CMainWnd::ShowRecordOpenFailed(const QString& why) {
    Z7_TRACE("Record open failed! (%s)", qPrintable(why));
    if (exiting_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("Record open failed!"), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CMainWnd::RestoreAudioStyles() {
    if (!audio_file_)
        return;
    audio_styles_ = audio_file_->RestoreDefaults();
    if (capture_)
        capture_->SetStyle(audio_styles_.CurrentLevels());
}

void CMainWnd::OnAudioRecord(const audio::Record& record) {
    if (arrival_ == nullptr || record.payload.empty())
        return;
    if (record.type == audio::kRecordPeak) {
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
    if (!spectrum_.Take(values, target))
        return;
    const bool keyboard = target == audio::LevelsTarget::kKeyboard;
    const auto pages =
        arrival_->Pages(keyboard ? devices::PageList::kKeyboard : devices::PageList::kMouse);
    if (pages.empty() || pages.front() == nullptr)
        return;
    if (keyboard)
        pages.front()->OnAudioLevels(spectrum_.Keyboard(), audio::kLevelsAmplitude);
    else
        pages.front()->OnAudioLevels(spectrum_.MouseOut(), audio::kLevelsAmplitude);
}

}  // namespace zepho7::app
