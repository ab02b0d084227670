/*
 * Builds the update query for each target, sends it and turns the service's JSON reply into an
 * UpdateInfo. AttachedProductVersions reads release numbers from attached devices by table
 * position, and UpdateTargets pairs them with the table rows and the program's own version.
 * QueryUpdate then sends each row through HttpClient, ParseUpdateReply reads the answer, and
 * MakeTargetResult shapes the result for the list. The application row (query_type 0) uses decimal
 * versions; every other row uses hexadecimal.
 */
#include "update/update_check.h"

#include <json/value.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/trace.h"
#include "base/version.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "transport/hid_interface.h"

namespace zepho7::update {

namespace {

constexpr const char* kDateFile = "updatetime.config";

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// A set variable wins even when it is empty; that leaves base empty and makes QueryUpdate report
// every target unreachable. The slash is added so that "updates" can be appended directly.
std::string UpdateServiceBaseUrl() {
    std::string base;
    if (const char* env = std::getenv(kUpdateUrlVariable))
        base = env;
    else
        base = ZEPHO7_UPDATE_BASE_URL;
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base;
}

std::string MakeAppKey(const devices::UpdateQueryEntry& row) {
    std::string key(row.vendor_word);
    key += '_' + std::to_string(row.query_type);
    key += '_' + std::string(row.model_word);
    key += '_' + std::string(row.type_name);
    key += '_' + std::to_string(row.enabled);
    return key;
}

// The same number 258 gives "version=102" in hexadecimal and "version=258" in decimal. Sixteen
// bytes hold any 32-bit value in either form.
std::string MakeQueryBody(const std::string& app_key, uint32_t current_version, bool hexadecimal) {
    char version[16];
    std::snprintf(version, sizeof version, hexadecimal ? "%x" : "%u", current_version);
    return "app_key=" + app_key + "&version=" + version;
}

std::optional<uint32_t> ParseVersion(std::string_view text, bool hexadecimal) {
    text = storage::Trim(text);
    if (text.empty())
        return std::nullopt;
    // Only digits of the chosen base pass, so a sign, a "0x" prefix or "1.2" fail here instead of
    // being read in part by from_chars.
    for (char c : text) {
        if (hexadecimal ? !IsHexDigit(c) : !(c >= '0' && c <= '9'))
            return std::nullopt;
    }
    uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, hexadecimal ? 16 : 10);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;  // more than 32 bits
    return value;
}

// Hexadecimal is padded to four digits and decimal is not: 0x12 gives "V0012", while 103 gives
// "V103".
std::string FormatVersion(uint32_t version, bool hexadecimal) {
    char text[16];
    std::snprintf(text, sizeof text, hexadecimal ? "V%04x" : "V%u", version);
    return text;
}

// Any character other than digits and dots, or an empty text, leaves nothing parsable, and the
// result is 0.
uint32_t ApplicationVersionNumber(std::string_view dotted) {
    std::string digits;
    for (char c : dotted) {
        if (c != '.')
            digits += c;
    }
    return ParseVersion(digits, false).value_or(0);
}

UpdateInfo ParseUpdateReply(std::string_view reply, uint32_t current_version, bool hexadecimal) {
    UpdateInfo info;
    info.current_version_text = FormatVersion(current_version, hexadecimal);
    bool ok = false;
    const Json::Value document = storage::ParseJson(reply, &ok);
    if (!ok || !document.isObject()) {
        info.failure = "the reply is not a JSON object";
        return info;
    }
    // Each member has one type; a member of another type makes the reply unusable.
    const auto text_member = [&](const char* key, std::string& out) {
        const Json::Value& value = document[key];
        if (value.isNull())
            return true;
        if (!value.isString())
            return false;
        out = value.asString();
        return true;
    };
    std::string version;
    const Json::Value& device_id = document["device_id"];
    if (!text_member("path", info.download_path) || !text_member("name", info.name) ||
        !text_member("version_name", info.version_name) || !text_member("version", version) ||
        !(device_id.isNull() || (device_id.isIntegral() && device_id.isInt64()))) {
        // The reset drops members already copied before the failing one, so a rejected reply
        // carries only the current version text and the reason.
        info = UpdateInfo{};
        info.current_version_text = FormatVersion(current_version, hexadecimal);
        info.failure = "a member of the reply has the wrong type";
        return info;
    }
    info.device_id = device_id.isNull() ? 0 : device_id.asInt64();
    const std::optional<uint32_t> offered = ParseVersion(version, hexadecimal);
    // Without a name or a readable version the reply offers nothing. name is cleared for the
    // unreadable-version case too, while the other members stay as parsed.
    if (info.name.empty() || !offered) {
        info.failure = info.name.empty() ? "the reply names no file" : "unreadable version";
        info.name.clear();
        return info;
    }
    // Hexadecimal rows always show the service's raw version text after "V"; decimal rows prefer
    // version_name and fall back to that form.
    info.offered_version_text =
        hexadecimal || info.version_name.empty() ? "V" + version : info.version_name;
    // Only a strictly higher number counts as newer. Current 0x0102 against offered "0103" gives
    // kStateNewer; an equal or lower number gives kStateLatest.
    info.status = current_version < *offered ? kStateNewer : kStateLatest;
    return info;
}

UpdateInfo QueryUpdate(HttpClient& client, const std::string& base_url,
                       const devices::UpdateQueryEntry& row, std::stop_token stop) {
    const bool hexadecimal = row.query_type != 0;
    const auto current = uint32_t(row.version);
    UpdateInfo info;
    info.current_version_text = FormatVersion(current, hexadecimal);
    if (base_url.empty()) {
        info.unreachable = true;
        info.failure = "no update service is configured";
        return info;
    }
    // The service reads the body with its terminating zero, so that is sent too.
    const std::string body = MakeQueryBody(MakeAppKey(row), current, hexadecimal);
    std::vector<char> reply(kReplyCapacity, '\0');
    const int64_t placed = client.Request("POST", base_url + "updates",
                                          std::span(body.data(), body.size() + 1), reply, stop);
    // -1 comes from a rejected URL or method before any traffic, and 0 from a request that never
    // went out. Only 0 together with the marker text counts as unreachable. The buffer was
    // zero-filled, so this comparison reads defined bytes.
    if (placed <= 0) {
        // Nothing came back: the buffer's text is the name ("NO_LINK_SERVER" when no server
        // was reached).
        info.unreachable =
            placed == 0 && std::string_view(reply.data(), kNoLinkServer.size()) == kNoLinkServer;
        info.failure = client.LastErrorText().empty() ? "empty reply" : client.LastErrorText();
        return info;
    }
    // A positive count with an error set is a partial reply, for example after a stall, and it is
    // not parsed.
    if (client.LastError() != 0) {
        info.failure = client.LastErrorText();  // the transfer broke off: not a whole answer
        return info;
    }
    return ParseUpdateReply(std::string_view(reply.data(), size_t(placed)), current, hexadecimal);
}

TargetResult MakeTargetResult(const devices::UpdateQueryEntry& row, UpdateInfo info) {
    TargetResult result{row, std::move(info), {}, {}};
    const bool application = row.query_type == 0;
    result.shown_name = application ? "AP" : std::string(row.type_code);
    // A failed query is shown as up to date with nothing offered, whatever status ParseUpdateReply
    // left.
    if (!result.info.failure.empty()) {
        result.info.status = kStateLatest;
        result.info.offered_version_text.clear();
        result.info.name.clear();
    }
    // A decimal target shows its version text until the service has answered for it.
    result.current_version_text = application && !result.info.failure.empty()
                                      ? std::string(row.version_text)
                                      : FormatVersion(uint32_t(row.version), !application);
    return result;
}

std::vector<devices::UpdateQueryEntry> UpdateTargets(const std::vector<int>& product_versions) {
    std::vector<devices::UpdateQueryEntry> targets;
    for (size_t i = 0; i < devices::kUpdateQueries.size(); ++i) {
        devices::UpdateQueryEntry row = devices::kUpdateQueries[i];
        // Products read their version by position in kUpdateQueries, the same positions
        // UpdateRowForKind gives AttachedProductVersions. A shorter vector gives 0, which drops
        // the row; the application row is always kept.
        if (row.query_type == 0)
            row.version = int(ApplicationVersionNumber(kVersion));
        else
            row.version = i < product_versions.size() ? product_versions[i] : 0;
        if (row.version != 0 || row.query_type == 0)
            targets.push_back(row);
    }
    return targets;
}

int UpdateRowForKind(uint16_t kind) {
    switch (kind) {
        case devices::kKindMouse:
            return 0;
        case devices::kKindKeyboard:
            return 1;
        case devices::kKindMousePad:
            return 2;
        default:
            return -1;
    }
}

std::vector<int> AttachedProductVersions(const std::vector<devices::InterfaceSlot>& slots) {
    std::vector<int> versions(devices::kUpdateQueries.size(), 0);
    for (const devices::InterfaceSlot& slot : slots) {
        const int row = UpdateRowForKind(slot.info.kind);
        // Only configuration-role slots with a path are opened. When two such slots share a kind,
        // the later one's version wins.
        if (row < 0 || slot.info.role != devices::kRoleConfiguration || slot.path.empty())
            continue;
        hid::HidInterface hid;
        // The device is opened with neither read nor write access, just for its attributes; a
        // failed open leaves that row at 0.
        if (hid.Open(slot.path, hid::OpenOptions{.read = false, .write = false}))
            versions[size_t(row)] = hid.GetAttributes().version_number;
    }
    return versions;
}

std::filesystem::path UpdateFolder(bool create) {
    std::filesystem::path cache;
    // XDG_CACHE_HOME is used only when it is an absolute path; otherwise HOME/.cache is used, and
    // with neither set no folder is returned.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = std::filesystem::path(home) / ".cache";
    else
        return {};
    const std::filesystem::path folder = cache / "Zepho7" / "UpdateData";
    if (create) {
        std::error_code error;
        // The error_code form does not throw, and an existing folder is not an error; chmod still
        // sets mode 0700 on it.
        std::filesystem::create_directories(folder, error);
        // Only the user may place files that could later be run.
        if (error || ::chmod(folder.c_str(), 0700) != 0) {
            Z7_TRACE("update folder %s cannot be made", folder.c_str());
            return {};
        }
    }
    return folder;
}

std::filesystem::path LocalFileFor(const std::filesystem::path& folder, std::string_view name) {
    // The name comes from the service's reply, so it is joined to the folder only when
    // IsPlainFileName accepts it.
    if (folder.empty() || !storage::IsPlainFileName(name))
        return {};
    return folder / std::string(name);
}

std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Month and day are not zero-padded, so the seventh day of the third month appears as "Y-3-7".
    std::snprintf(text, sizeof text, "%d-%d-%d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

bool WriteLastCheckDate(const std::filesystem::path& user_folder) {
    const std::filesystem::path file = user_folder / kDateFile;
    Json::Value document;
    // The existing document is read first and only updatelasttime.value is set before the whole
    // document is written back.
    if (!storage::EnsureFolder(user_folder) || !storage::ReadDocumentForUpdate(file, document))
        return false;
    storage::ObjectMember(storage::ObjectMember(document, "updatelasttime"), "value") = TodayText();
    return storage::WriteJsonFile(document, file);
}

std::string ReadOrStartLastCheckDate(const std::filesystem::path& user_folder) {
    const Json::Value document = storage::ReadJsonFile(user_folder / kDateFile);
    const Json::Value& value =
        storage::Member(storage::Member(document, "updatelasttime"), "value");
    // A missing file, a non-string value or an empty value all count as no date. Today's date is
    // then stored and returned, and a failed write is only traced.
    if (value.isString() && !value.asString().empty())
        return value.asString();
    if (!WriteLastCheckDate(user_folder))
        Z7_TRACE("%s", storage::DescribeLastFileError().c_str());
    return TodayText();
}

}  // namespace zepho7::update
