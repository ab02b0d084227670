// Finds the program's own files (skin, default data, fonts, helper programs): beside the
// executable first (the build tree), then in the installed layout relative to the executable (an
// install tree moved elsewhere), then under the configured install prefix.
#pragma once

#include <filesystem>
#include <vector>

namespace zepho7::install {

enum class Area {
    kData,     // share/zepho7: skin/, DefaultData/, Font/
    kLibexec,  // libexec/zepho7: zepho7-audio
};

// The folder of the running executable (empty when it cannot be found).
std::filesystem::path ExecutableFolder();
// The folders searched for `area`, in order, without duplicates.
std::vector<std::filesystem::path> Candidates(Area area);
// The first candidate that holds `relative`; empty when none does.
std::filesystem::path Find(Area area, const std::filesystem::path& relative);

}  // namespace zepho7::install
