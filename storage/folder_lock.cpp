#include "storage/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace fs = std::filesystem;

// One per folder and process: flock locks belong to an open file, so the process opens each
// lock file once and lets its threads take turns on it.
struct FolderLock::Entry {
    std::mutex turn;                       // held by the thread that holds the lock
    std::atomic<std::thread::id> owner{};  // that thread
    int depth = 0;                         // re-entries of the owner
    int fd = -1;                           // open while held
    fs::path lock_file;
};

namespace {

std::shared_ptr<FolderLock::Entry> EntryFor(const fs::path& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<FolderLock::Entry>> entries;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (key.empty()) {
        key = folder.lexically_normal();
    }
    std::lock_guard lock(mutex);
    auto& entry = entries[key.string()];
    if (!entry) {
        entry = std::make_shared<FolderLock::Entry>();
        entry->lock_file = key / FolderLock::kFileName;
    }
    return entry;
}

// Polls instead of a timed wait: waits are rare and short, and a polled try-lock is what every
// thread checker understands.
template <typename TryOnce>
bool PollUntil(std::chrono::steady_clock::time_point deadline, TryOnce try_once) {
    for (auto pause = std::chrono::microseconds(200);;
         pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
        if (try_once()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
}

// Takes the file lock, waiting until the deadline; the file descriptor, or -1.
int LockFile(const fs::path& lock_file, std::chrono::steady_clock::time_point deadline) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        SetLastFileErrno(lock_file, errno);
        return -1;
    }
    int error = EWOULDBLOCK;
    const bool locked = PollUntil(deadline, [&] {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            error = 0;
            return true;
        }
        error = errno;
        return error != EWOULDBLOCK && error != EINTR;  // a real error ends the wait
    });
    if (locked && error == 0) {
        return fd;
    }
    ::close(fd);
    SetLastFileError(lock_file, error == EWOULDBLOCK || error == EINTR
                                    ? "another program has held the lock for too long"
                                    : std::strerror(error));
    return -1;
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder, std::chrono::milliseconds wait) {
    if (folder.empty()) {
        SetLastFileError(folder, "no folder to lock");
        return;
    }
    std::shared_ptr<Entry> entry = EntryFor(folder);
    if (entry->owner.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        ++entry->depth;
        entry_ = std::move(entry);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (!PollUntil(deadline, [&] { return entry->turn.try_lock(); })) {
        SetLastFileError(entry->lock_file, "another thread has held the lock for too long");
        return;
    }
    if (!EnsureFolder(folder)) {
        SetLastFileError(folder, "the folder cannot be created");
        entry->turn.unlock();
        return;
    }
    entry->fd = LockFile(entry->lock_file, deadline);
    if (entry->fd < 0) {
        Z7_TRACE("storage: cannot lock %s: %s", entry->lock_file.c_str(),
                 LastFileError().reason.c_str());
        entry->turn.unlock();
        return;
    }
    entry->depth = 1;
    entry->owner.store(std::this_thread::get_id(), std::memory_order_release);
    entry_ = std::move(entry);
}

FolderLock::~FolderLock() {
    if (!entry_ || --entry_->depth > 0) {
        return;
    }
    entry_->owner.store(std::thread::id(), std::memory_order_release);
    ::close(entry_->fd);  // releases the flock
    entry_->fd = -1;
    entry_->turn.unlock();
}

}  // namespace zepho7::storage
