/*
 * Queues palette saves for one background thread. The Save methods overwrite a single pending job
 * of each kind under the mutex and wake the thread. Run takes both pending jobs, writes them with
 * the lock released, then signals. Wait blocks until nothing is pending or being written.
 */
#include "appearance/palette_writer.h"

#include <utility>

#include "storage/json_file.h"

namespace zepho7::appearance {

PaletteWriter::PaletteWriter(std::filesystem::path file, Failed failed)
    : file_(std::move(file)),
      failed_(std::move(failed)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

PaletteWriter::~PaletteWriter() {
    // Waiting before request_stop lets every pending job be written; the jthread joins in its own
    // destructor after this wake-up.
    Wait();
    thread_.request_stop();
    changed_.notify_all();
}

void PaletteWriter::SaveSwatches(const Swatches& colours, int selected) {
    {
        std::lock_guard lock(mutex_);
        swatches_ = SwatchJob{colours, selected};
    }
    changed_.notify_all();
}

void PaletteWriter::SaveCollected(const Collected& slots_to_save, int selected) {
    {
        std::lock_guard lock(mutex_);
        collected_ = CollectedJob{slots_to_save, selected};
    }
    changed_.notify_all();
}

void PaletteWriter::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !writing_ && !swatches_ && !collected_; });
}

void PaletteWriter::Run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, stop, [this] { return swatches_ || collected_; });
        if (!swatches_ && !collected_)
            return;  // asked to stop with nothing left to write
        auto swatches = std::exchange(swatches_, std::nullopt);
        auto collected = std::exchange(collected_, std::nullopt);
        // writing_ covers the time the lock is released, so Wait cannot return between taking the
        // jobs and finishing them.
        writing_ = true;
        lock.unlock();
        bool ok = true;
        if (swatches)
            ok = SavePaletteSwatches(file_, swatches->colours, swatches->selected) && ok;
        if (collected)
            ok = SavePaletteCollected(file_, collected->entries, collected->selected) && ok;
        if (!ok && failed_)
            failed_(storage::DescribeLastFileError());
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace zepho7::appearance
