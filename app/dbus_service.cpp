/*
 * Puts the program on the session bus. Start registers the object and takes the name; after that,
 * Post and the audio slots pass incoming calls to the two handlers, and Broadcast and
 * SendDeviceList emit the outgoing signals. running_ records a successful Start. The emitters do
 * nothing before it, and the destructor releases the bus only after it.
 */
#include "app/dbus_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include "app/shared_messages.h"
#include "base/trace.h"

namespace zepho7::app {

namespace {
// The lengths the two audio calls pad to: the spectrum takes 25 levels and the external colour
// takes six values.
constexpr int kAudioBands = 25;
constexpr int kAudioPeakValues = 6;
}  // namespace

DBusService::DBusService(Handler handler) : handler_(std::move(handler)) {}

DBusService::~DBusService() {
    if (running_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kBusPath));
        bus.unregisterService(QString::fromLatin1(kBusName));
    }
}

bool DBusService::Start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Z7_TRACE("D-Bus: no session bus, shared messages unavailable");
        return false;
    }
    // The object is registered before the name is taken. If taking the name fails, the object is
    // unregistered again, so a failed Start leaves nothing registered.
    if (!bus.registerObject(
            QString::fromLatin1(kBusPath), this,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals) ||
        !bus.registerService(QString::fromLatin1(kBusName))) {
        Z7_TRACE("D-Bus: cannot own %s: %s", kBusName, qPrintable(bus.lastError().message()));
        bus.unregisterObject(QString::fromLatin1(kBusPath));
        return false;
    }
    running_ = true;
    return true;
}

void DBusService::Broadcast(const QString& message, int wparam, int lparam) {
    if (running_)
        emit Message(message, wparam, lparam);
}

void DBusService::SendDeviceList(const QByteArray& block) {
    if (running_)
        emit DeviceList(block);
}

void DBusService::Post(const QString& message, int wparam, int lparam) {
    // The handler runs for local calls as well. Only a call that came over D-Bus gets an error
    // reply, and a taken message gets the normal empty reply.
    const Answer answer = handler_ ? handler_(message, wparam, lparam) : Answer::kUnknown;
    if (!calledFromDBus())
        return;
    if (answer == Answer::kUnknown) {
        sendErrorReply(QStringLiteral("io.zepho7.Zepho7.Error.UnknownMessage"),
                       QStringLiteral("unknown message ") + message);
    } else if (answer == Answer::kInvalidArgs) {
        sendErrorReply(
            QStringLiteral("io.zepho7.Zepho7.Error.InvalidArgs"),
            QStringLiteral("%1 cannot take (%2, %3)").arg(message).arg(wparam).arg(lparam));
    }
}

void DBusService::AudioLevels(const QList<int>& levels, int amplitude) {
    PassAudio(levels, kAudioBands, amplitude, false);
}

void DBusService::AudioPeak(const QList<int>& values) {
    PassAudio(values, kAudioPeakValues, 0, true);
}

// Example: AudioPeak with three values passes [a, b, c, 0, 0, 0]. Seven values are refused with an
// error for a bus caller and dropped silently for a local one, and in both cases the handler is
// not called.
void DBusService::PassAudio(const QList<int>& values, int most, int amplitude, bool peak) {
    if (values.size() > most) {
        if (calledFromDBus()) {
            sendErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("at most %1 values, not %2").arg(most).arg(values.size()));
        }
        return;
    }
    // Fewer values than the keyboards take are padded with zeros.
    QList<int> padded = values;
    padded.resize(most, 0);
    if (audio_handler_)
        audio_handler_(padded, amplitude, peak);
}

}  // namespace zepho7::app
