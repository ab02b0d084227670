// The update service's reply as it comes off the network: parsed for a hexadecimal and a
// decimal target, and the version text on its own. Nothing may crash, and a file name taken
// from a reply never leaves the update folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (const bool hexadecimal : {true, false}) {
        const zepho7::update::UpdateInfo info =
            zepho7::update::ParseUpdateReply(reply, 0x0105, hexadecimal);
        if (info.status != zepho7::update::kStateNewer &&
            info.status != zepho7::update::kStateLatest)
            std::abort();
        const std::filesystem::path file = zepho7::update::LocalFileFor("/updates", info.name);
        if (!file.empty() && file.parent_path() != "/updates")
            std::abort();
        static_cast<void>(zepho7::update::ParseVersion(reply, hexadecimal));
    }
    return 0;
}
