/*
 * Keeps one copy per user: Acquire takes an exclusive non-blocking flock on the lock file, writes
 * the process id into it and listens on the local socket for a "raise" line, which it answers with
 * "ok" after running the callback. A copy whose Acquire returns false sends that line with
 * AskFirstToRaise and reads HolderPid from the same file. The destructor closes the descriptor,
 * and the lock goes with it.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <filesystem>
#include <string>

#include "base/trace.h"
#include "storage/folders.h"

namespace zepho7::app {

namespace {

// The user's runtime folder, created (private) when it is the fallback under /tmp.
QString RuntimeFolder() {
    // The mkdir result is ignored: an existing folder fails with EEXIST and keeps its mode.
    const std::filesystem::path folder = storage::RuntimeFolder();
    ::mkdir(folder.c_str(), 0700);
    return QString::fromStdString(folder.string());
}

}  // namespace

SingleInstance::SingleInstance(QString folder) {
    if (folder.isEmpty())
        folder = RuntimeFolder();
    socket_path_ = folder + QStringLiteral("/zepho7.sock");
    lock_path_ = folder + QStringLiteral("/zepho7.lock");
}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lock_fd_ >= 0)
        ::close(lock_fd_);  // releases the lock
}

bool SingleInstance::Acquire(std::function<void()> on_raise) {
    // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock.
    lock_fd_ = ::open(lock_path_.toLocal8Bit().constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
        Z7_TRACE("single instance: cannot open %s; running as the only copy",
                 qPrintable(lock_path_));
        return true;
    }
    // LOCK_NB fails at once while another copy holds the lock; the kernel drops a lock when its
    // process ends, so a file left by a crash never blocks.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    // A later copy names this one when it does not answer.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first so only this id stays; a failed write is only traced, since the lock holds
    // anyway.
    if (::ftruncate(lock_fd_, 0) != 0 ||
        ::pwrite(lock_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        Z7_TRACE("single instance: cannot write the process id into %s", qPrintable(lock_path_));
    }
    // The lock is ours, so a socket left behind by a copy that crashed can go.
    on_raise_ = std::move(on_raise);
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits the socket to this user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // This copy still holds the lock, so it stays the first copy; later copies cannot reach it,
    // and their AskFirstToRaise runs out its time.
    if (!server_->listen(socket_path_)) {
        Z7_TRACE("single instance: cannot listen on %s: %s", qPrintable(socket_path_),
                 qPrintable(server_->errorString()));
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // Until a whole line is in, this waits for the next readyRead; a line other than
            // "raise" gets no answer, only the disconnect.
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray line = peer->readLine().trimmed();
                if (line == "raise") {
                    if (on_raise_)
                        on_raise_();
                    peer->write("ok\n");
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::AskFirstToRaise(int timeout_ms) const {
    // One deadline covers connecting, writing and reading: with 2000 ms and 300 spent connecting,
    // the write and read share the remaining 1700 ms.
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    // The first copy may hold the lock but not listen yet: try again until the deadline.
    while (true) {
        socket.connectToServer(socket_path_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    socket.write("raise\n");
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

long SingleInstance::HolderPid() const {
    QFile file(lock_path_);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // readLine caps the read at 32 bytes; an empty, non-numeric, zero or negative value gives 0.
    const long pid = file.readLine(32).trimmed().toLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

}  // namespace zepho7::app
