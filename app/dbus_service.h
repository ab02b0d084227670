// The program on the D-Bus session bus: it owns io.zepho7.Zepho7 and carries the shared
// messages as a method (into the program) and a signal (out of it). See docs/dbus.md.
#pragma once

#include <QByteArray>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace zepho7::app {

class DBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.zepho7.Zepho7")

  public:
    // What became of a posted message.
    enum class Answer {
        kTaken,
        kUnknown,      // a name the program does not know
        kInvalidArgs,  // a known message with parameters it cannot take
    };
    using Handler = std::function<Answer(const QString& message, int wparam, int lparam)>;

    // Music-lighting input for the keyboards: the spectrum (25 levels and the amplitude) or the
    // external colour (six values), already checked for length.
    using AudioHandler = std::function<void(const QList<int>& values, int amplitude, bool peak)>;

    explicit DBusService(Handler handler);
    void SetAudioHandler(AudioHandler handler) { audio_handler_ = std::move(handler); }
    ~DBusService() override;

    // Registers the object and the name. False (one trace line) without a session bus or
    // when the name is taken; the program runs on without these messages.
    bool Start();
    [[nodiscard]] bool Running() const noexcept { return running_; }

    // Sends a message to every listener (the Windows program broadcast it to all windows).
    void Broadcast(const QString& message, int wparam, int lparam);
    // Answers a device-list request: the block goes out as the signal DeviceList.
    void SendDeviceList(const QByteArray& block);

  public slots:
    Q_SCRIPTABLE void Post(const QString& message, int wparam, int lparam);
    // Until the audio capture program feeds the keyboards itself, anyone may (see docs/dbus.md).
    Q_SCRIPTABLE void AudioLevels(const QList<int>& levels, int amplitude);
    Q_SCRIPTABLE void AudioPeak(const QList<int>& values);

  signals:
    Q_SCRIPTABLE void Message(const QString& message, int wparam, int lparam);
    Q_SCRIPTABLE void DeviceList(const QByteArray& block);

  private:
    void PassAudio(const QList<int>& values, int most, int amplitude, bool peak);

    Handler handler_;
    AudioHandler audio_handler_;
    bool running_ = false;
};

}  // namespace zepho7::app
