// The update query: asks the update service, for one target (the program or a product),
// whether a newer version exists. No Qt; the settings window and zepho7ctl share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "devices/catalogue.h"
#include "update/http_client.h"

namespace zepho7::update {

// The service's base URL ("…/api/"): ZEPHO7_UPDATE_URL when set, else the build's
// ZEPHO7_UPDATE_BASE_URL setting. Empty: no request is made, every target is unreachable.
inline constexpr const char* kUpdateUrlVariable = "ZEPHO7_UPDATE_URL";
std::string UpdateServiceBaseUrl();

inline constexpr size_t kReplyCapacity = 102400;

// Item and query states.
enum UpdateState : int {
    kStateNoUpdate = 0,
    kStateNewer = 1,
    kStateNewerChosen = 2,
    kStateDownloadWait = 3,
    kStateDownloading = 4,
    kStateDownloaded = 5,
    kStateUpdating = 6,
    kStateLatest = 7,  // also: no newer version, or nothing known
    kStateUpdateFailed = 8,
};

// What one query learnt.
struct UpdateInfo {
    int status = kStateLatest;
    int64_t device_id = 0;
    std::string name;  // the reply's "name"
    std::string offered_version_text;
    std::string current_version_text;
    std::string version_name;
    std::string download_path;
    // Why nothing usable came back ("" when the reply was used): the service was not reached,
    // the transfer failed, or the reply was not a valid answer.
    std::string failure;
    bool unreachable = false;  // the request never reached a server
};

// "vendor_querytype_model_typename_enabled".
std::string MakeAppKey(const devices::UpdateQueryEntry& row);
// The request body: "app_key=…&version=…" (hexadecimal or decimal by the row's format).
std::string MakeQueryBody(const std::string& app_key, uint32_t current_version, bool hexadecimal);
// A version number as the service writes it: hexadecimal or decimal digits only (surrounding
// blanks allowed), fitting 32 bits; anything else is unparsable.
std::optional<uint32_t> ParseVersion(std::string_view text, bool hexadecimal);
// "V%04x" or "V%d".
std::string FormatVersion(uint32_t version, bool hexadecimal);
// The program's own version as the application row carries it: its dotted version with the
// dots removed, read as decimal ("1.0.3" gives 103).
uint32_t ApplicationVersionNumber(std::string_view dotted);

// Turns the reply body into an UpdateInfo (a parse failure sets `failure`).
UpdateInfo ParseUpdateReply(std::string_view reply, uint32_t current_version, bool hexadecimal);

// One query against `base_url` + "updates" (base_url empty: unreachable without traffic).
UpdateInfo QueryUpdate(HttpClient& client, const std::string& base_url,
                       const devices::UpdateQueryEntry& row, std::stop_token stop = {});

// A target's row and its result, as the list and zepho7ctl show them.
struct TargetResult {
    devices::UpdateQueryEntry row;
    UpdateInfo info;
    std::string shown_name;            // "AP" for the application row, else the type code
    std::string current_version_text;  // what the "current" column shows
};
// Applies the list's rules to a result: the current-version column, and for a failed query
// state 7 with no offered version.
TargetResult MakeTargetResult(const devices::UpdateQueryEntry& row, UpdateInfo info);
// The update targets with their current versions: product rows take the release number of
// the attached device of that type (`product_versions` in table order, 0 when none is
// attached), the application row the program's own version. Rows at version 0 are left out.
std::vector<devices::UpdateQueryEntry> UpdateTargets(const std::vector<int>& product_versions);
// The release numbers of the attached products, in update table order, from the cable
// configuration slots of a scan (their identity only is read; 0 where none is attached).
std::vector<int> AttachedProductVersions(const std::vector<devices::InterfaceSlot>& slots);
// The update table row of a device kind, or -1 (the mouse, keyboard and mousepad by cable).
int UpdateRowForKind(uint16_t kind);

// The folder an offered file would be kept in: $XDG_CACHE_HOME/Zepho7/UpdateData (mode 0700,
// created when `create`); empty when it cannot be made.
std::filesystem::path UpdateFolder(bool create);
// The local file of an offer: the folder and the reply's name; empty when the name is not a
// plain file name.
std::filesystem::path LocalFileFor(const std::filesystem::path& folder, std::string_view name);

// "updatetime.config" in the user folder: the date of the last check ("Y-M-D"); when the file
// is missing or holds no date, today's date is written and returned.
std::string ReadOrStartLastCheckDate(const std::filesystem::path& user_folder);
bool WriteLastCheckDate(const std::filesystem::path& user_folder);
std::string TodayText();

}  // namespace zepho7::update
