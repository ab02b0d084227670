// The advisory lock of one data folder: an flock on "<folder>/.lock", held around every
// read-modify-write of the folder's shared files (the profile list, the macro library, the
// profile files), so the window and zepho7ctl, or two zepho7ctl, can work on the same folder at
// once without losing each other's changes. A process killed while holding it releases it.
//
// Within a process the lock is re-entrant for the thread that holds it (a profile list
// operation may save a profile document under the same lock), and other threads wait for it
// as other processes do. Lock order: a folder lock is taken before the lock of any object that
// works on files of that folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace zepho7::storage {

class FolderLock {
  public:
    static constexpr const char* kFileName = ".lock";
    // Long enough for any operation of another program, short enough that a program hung
    // while holding the lock shows up as an error instead of a frozen caller.
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    explicit FolderLock(const std::filesystem::path& folder,
                        std::chrono::milliseconds wait = kDefaultWait);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when the folder cannot be created or locked in time; LastFileError says why.
    [[nodiscard]] bool Held() const { return entry_ != nullptr; }

    struct Entry;

  private:
    std::shared_ptr<Entry> entry_;
};

}  // namespace zepho7::storage
