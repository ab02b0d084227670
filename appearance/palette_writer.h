// Writes the palette file on a thread of its own, so that the UI thread never waits for the
// disk (an atomic write flushes the file to it). Changes of one kind that come while a write
// is under way replace each other: the newest is written, once.
#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "appearance/palette_file.h"

namespace zepho7::appearance {

class PaletteWriter {
  public:
    using Swatches = std::array<std::optional<uint32_t>, kPaletteSlots>;
    using Collected = std::array<std::optional<PaletteSlot>, kPaletteSlots>;
    // Called on the writer's thread when a write failed, with the reason.
    using Failed = std::function<void(const std::string& why)>;

    PaletteWriter(std::filesystem::path file, Failed failed);
    // Writes what is still pending, then ends.
    ~PaletteWriter();
    PaletteWriter(const PaletteWriter&) = delete;
    PaletteWriter& operator=(const PaletteWriter&) = delete;

    void SaveSwatches(const Swatches& colours, int selected);
    void SaveCollected(const Collected& slots_to_save, int selected);
    // Returns once everything asked for so far is written (or failed).
    void Wait();

  private:
    struct SwatchJob {
        Swatches colours;
        int selected = 0;
    };
    struct CollectedJob {
        Collected entries;
        int selected = 0;
    };
    void Run(const std::stop_token& stop);

    const std::filesystem::path file_;
    const Failed failed_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<SwatchJob> swatches_;
    std::optional<CollectedJob> collected_;
    bool writing_ = false;
    std::jthread thread_;  // last: starts once the members above exist
};

}  // namespace zepho7::appearance
