// The update query: version rules, reply parsing, and whole queries against the local server.
#include "update/update_check.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "storage/json_file.h"
#include "tests/update/local_server.h"

namespace zepho7::update {
namespace {

namespace fs = std::filesystem;

// Copies one row of devices::kUpdateQueries and replaces only its version, so each test can pick a
// firmware version while keeping the row's key parts, names and version text.
devices::UpdateQueryEntry Row(int index, int version) {
    devices::UpdateQueryEntry row = devices::kUpdateQueries[size_t(index)];
    row.version = version;
    return row;
}
// Indices into devices::kUpdateQueries: per the KeyAndBody test, row 0 gives the key
// "Zepho7_1_ZM-223C_mouse_1" and row 3 gives "Zepho7_0_Zepho7-App_application_1".
constexpr int kMouseRow = 0;
constexpr int kApplicationRow = 3;

// Hex and decimal texts both cover the whole 32-bit range ("ffffffff", "4294967295"). One digit
// past it ("100000000", "4294967296") is rejected, as are a sign, a "0x" prefix, letters in a
// decimal text and an empty text. Surrounding spaces pass in the decimal case. Formatting pads hex
// to four digits (0x105 gives "V0105") but leaves decimal unpadded (103 gives "V103").
TEST(UpdateVersion, VersionTexts) {
    struct Case {
        const char* text;
        bool hexadecimal;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"0104", true, 0x104},
        {"ffFF", true, 0xffff},
        {" 104 ", false, 104},
        {"ffffffff", true, ~0u},
        {"4294967295", false, ~0u},
        {"", true, std::nullopt},
        {"zz", true, std::nullopt},
        {"-1", false, std::nullopt},
        {"0x104", true, std::nullopt},
        {"1a", false, std::nullopt},
        {"100000000", true, std::nullopt},
        {"4294967296", false, std::nullopt},
        {"V1.0.4", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersion(c.text, c.hexadecimal), c.value) << c.text;
    EXPECT_EQ(FormatVersion(0x105, true), "V0105");
    EXPECT_EQ(FormatVersion(103, false), "V103");
    EXPECT_EQ(ApplicationVersionNumber("1.0.3"), 103u);
}

// The query body writes the version as it is stored, without padding. So hex 0x105 and decimal 105
// give the same text "105", which means the server cannot tell them apart from the body alone.
TEST(UpdateVersion, KeyAndBody) {
    EXPECT_EQ(MakeAppKey(Row(kMouseRow, 0x105)), "Zepho7_1_ZM-223C_mouse_1");
    EXPECT_EQ(MakeAppKey(Row(kApplicationRow, 103)), "Zepho7_0_Zepho7-App_application_1");
    EXPECT_EQ(MakeQueryBody("k", 0x105, true), "app_key=k&version=105");
    EXPECT_EQ(MakeQueryBody("k", 105, false), "app_key=k&version=105");
}

// Reply bodies and the state, offered and current texts they give.
TEST(UpdateReply, Table) {
    // One row per reply. `state` is 1 only when a usable reply offers a higher version than
    // `current` (0x106 over 0x105, 104 over 103). An equal or lower offer, and every unusable
    // reply, gives 7. `usable` is whether `failure` stays empty.
    struct Case {
        const char* reply;
        uint32_t current;
        bool hexadecimal;
        int state;
        const char* offered;
        const char* current_text;
        bool usable;
    };
    // The offered text comes from version_name when present, otherwise from the formatted version.
    // A leading comment line is tolerated. An empty name, a numeric version, a string device_id, a
    // top-level array, truncated JSON or HTML all fail with an empty offered text, while the
    // current text is still formatted.
    const Case cases[] = {
        {R"({"name":"fw.bin","version":"0104","path":"https://u/fw.bin","device_id":3})", 0x105,
         true, 7, "V0104", "V0105", true},
        {R"({"name":"fw.bin","version":"0106"})", 0x105, true, 1, "V0106", "V0105", true},
        {R"({"name":"fw.bin","version":"0105"})", 0x105, true, 7, "V0105", "V0105", true},
        {R"({"name":"app.run","version":"104","version_name":"V1.0.4"})", 103, false, 1, "V1.0.4",
         "V103", true},
        {R"(// a comment
            {"name":"app.run","version":"103","version_name":"V1.0.3"})",
         103, false, 7, "V1.0.3", "V103", true},
        {R"({"name":"fw.bin","version":""})", 1, true, 7, "", "V0001", false},
        {R"({"name":"fw.bin","version":"zz"})", 1, true, 7, "", "V0001", false},
        {R"({"name":"fw.bin","version":"-1"})", 1, false, 7, "", "V1", false},
        {R"({"name":"fw.bin","version":"1ffffffff"})", 1, true, 7, "", "V0001", false},
        {R"({"name":"","version":"0200"})", 1, true, 7, "", "V0001", false},
        {R"({"name":"fw.bin","version":512})", 1, true, 7, "", "V0001", false},
        {R"({"name":"fw.bin","version":"0200","device_id":"3"})", 1, true, 7, "", "V0001", false},
        {R"([{"name":"fw.bin","version":"0200"}])", 1, true, 7, "", "V0001", false},
        {R"({"name":"fw.bin","version":)", 1, true, 7, "", "V0001", false},
        {"<html><body>404</body></html>", 1, true, 7, "", "V0001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const UpdateInfo info = ParseUpdateReply(c.reply, c.current, c.hexadecimal);
        EXPECT_EQ(info.status, c.state);
        EXPECT_EQ(info.offered_version_text, c.offered);
        EXPECT_EQ(info.current_version_text, c.current_text);
        EXPECT_EQ(info.failure.empty(), c.usable) << info.failure;
    }
    // A usable reply also fills name, download_path (from "path") and device_id.
    const UpdateInfo full = ParseUpdateReply(
        R"({"name":"fw.bin","version":"0104","path":"https://u/fw.bin","device_id":3})", 0x105,
        true);
    EXPECT_EQ(full.name, "fw.bin");
    EXPECT_EQ(full.download_path, "https://u/fw.bin");
    EXPECT_EQ(full.device_id, 3);
}

// A failed query still yields a row to show. The current text comes from the table row's own
// version_text, and the status is kStateLatest with nothing offered. Once a reply is parsed, the
// current text is the formatted number ("V103") instead.
TEST(UpdateReply, FailedQueryShowsTheRowsVersionText) {
    UpdateInfo failed;
    failed.failure = "unreachable";
    const TargetResult app = MakeTargetResult(Row(kApplicationRow, 103), failed);
    EXPECT_EQ(app.shown_name, "AP");
    EXPECT_EQ(app.current_version_text, devices::kUpdateQueries[kApplicationRow].version_text);
    EXPECT_EQ(app.info.status, kStateLatest);
    EXPECT_EQ(app.info.offered_version_text, "");

    const TargetResult answered = MakeTargetResult(
        Row(kApplicationRow, 103),
        ParseUpdateReply(R"({"name":"a","version":"104","version_name":"V1.0.4"})", 103, false));
    EXPECT_EQ(answered.current_version_text, "V103");
    EXPECT_EQ(answered.info.offered_version_text, "V1.0.4");
    EXPECT_EQ(MakeTargetResult(Row(kMouseRow, 0x102), failed).shown_name, "Mouse");
}

// The three numbers are attached product versions, where 0 means absent. The application target is
// always present and always last: with only zeros it is the single entry, and an attached mouse
// comes first. Product targets carry the given number and an empty version_text, while the
// application target keeps kVersionText.
TEST(UpdateTargetsTest, OnlyAttachedProductsAndAlwaysTheApplication) {
    const auto only_app = UpdateTargets({0, 0, 0});
    ASSERT_EQ(only_app.size(), 1u);
    EXPECT_EQ(only_app[0].query_type, 0);
    EXPECT_EQ(uint32_t(only_app[0].version), ApplicationVersionNumber(kVersion));
    const auto with_mouse = UpdateTargets({0x0102, 0, 0});
    ASSERT_EQ(with_mouse.size(), 2u);
    EXPECT_EQ(with_mouse[0].type_code, "Mouse");
    EXPECT_EQ(with_mouse[0].version, 0x0102);
    EXPECT_EQ(with_mouse[0].version_text, "");
    EXPECT_EQ(only_app[0].version_text, kVersionText);
}

// Any name that is empty, ".", "..", absolute, or has a parent step or subfolder yields an empty
// path. Only a bare file name maps into `folder`.
TEST(UpdateFiles, NamesFromTheReplyStayInsideTheFolder) {
    const fs::path folder = "/tmp/updates";
    EXPECT_EQ(LocalFileFor(folder, "fw.bin"), folder / "fw.bin");
    for (const char* bad : {"../x", "/etc/y", "a/b", "..", "", "."})
        EXPECT_TRUE(LocalFileFor(folder, bad).empty()) << bad;
}

// Each test gets a fresh folder from mkdtemp, which replaces the XXXXXX in place. TearDown removes
// the folder with everything in it.
class UpdateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zepho7-update-test-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// The first read finds no file, so it writes today's date under updatelasttime.value and returns
// it. Once a date is stored, that date is returned unchanged rather than today's.
TEST_F(UpdateFolderTest, LastCheckDateIsStartedAndKept) {
    EXPECT_EQ(ReadOrStartLastCheckDate(folder_), TodayText());
    const Json::Value written = storage::ReadJsonFile(folder_ / "updatetime.config");
    EXPECT_EQ(written["updatelasttime"]["value"].asString(), TodayText());

    Json::Value old;
    old["updatelasttime"]["value"] = "2024-1-5";
    ASSERT_TRUE(storage::WriteJsonFile(old, folder_ / "updatetime.config"));
    EXPECT_EQ(ReadOrStartLastCheckDate(folder_), "2024-1-5");
}

// XDG_CACHE_HOME is set only around the call, so later tests see the environment as before. The
// folder must end up owner-only (0700).
TEST_F(UpdateFolderTest, UpdateFolderIsPrivate) {
    setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    const fs::path updates = UpdateFolder(true);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(updates, folder_ / "Zepho7" / "UpdateData");
    EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Whole queries against the local server.
class UpdateQueryTest : public UpdateFolderTest {
  protected:
    // The replies map app keys to bodies, so only the mouse and application rows get answers. The
    // short timeouts let the hanging fault paths end within about a second.
    void SetUp() override {
        UpdateFolderTest::SetUp();
        replies_ = folder_ / "replies.json";
        std::ofstream(replies_) << R"({
          "Zepho7_1_ZM-223C_mouse_1": {"name": "fw.bin", "version": "0104",
                                       "path": "https://u/fw.bin", "device_id": 7},
          "Zepho7_0_Zepho7-App_application_1": {"name": "app.run", "version": "104",
                                                "version_name": "V1.0.4"}})";
        server_ = std::make_unique<testing::LocalUpdateServer>(folder_ / "certs", replies_);
        ASSERT_TRUE(server_->Running());
        settings_.connect_timeout_ms = 2000;
        settings_.stall_timeout_ms = 500;
    }
    // The server process is stopped and waited for before its certs and replies files are deleted.
    void TearDown() override {
        server_.reset();
        UpdateFolderTest::TearDown();
    }
    fs::path replies_;
    std::unique_ptr<testing::LocalUpdateServer> server_;
    HttpSettings settings_;
};

// Mouse 0x105 offered 0104 is the latest, and app 103 offered 104 is newer. The device_id comes
// through from the replies file.
TEST_F(UpdateQueryTest, AnswersAndFaults) {
    HttpClient client(settings_);
    const UpdateInfo mouse =
        QueryUpdate(client, server_->Url("plain", "svc/api/"), Row(kMouseRow, 0x105));
    EXPECT_EQ(mouse.status, kStateLatest);
    EXPECT_EQ(mouse.offered_version_text, "V0104");
    EXPECT_EQ(mouse.current_version_text, "V0105");
    EXPECT_EQ(mouse.device_id, 7);
    EXPECT_TRUE(mouse.failure.empty());
    const UpdateInfo app =
        QueryUpdate(client, server_->Url("plain", "svc/api/"), Row(kApplicationRow, 103));
    EXPECT_EQ(app.status, kStateNewer);
    EXPECT_EQ(app.offered_version_text, "V1.0.4");

    // Each fault path is reached and answered in some broken way. It must give a failure that is
    // not marked unreachable, with the status left at the latest and nothing offered. On
    // "svc/api/" the keyboard row's key is absent from the replies.
    for (const char* fault : {"svc/api/" /* unknown key: 404 */, "hang/api/", "midbody/api/",
                              "500/api/", "malformed/api/", "array/api/", "wrongtypes/api/",
                              "big/api/", "loop/api/", "toftp/api/"}) {
        SCOPED_TRACE(fault);
        const UpdateInfo info =
            QueryUpdate(client, server_->Url("plain", fault), Row(/*keyboard*/ 1, 0x100));
        EXPECT_EQ(info.status, kStateLatest);
        EXPECT_EQ(info.offered_version_text, "");
        EXPECT_FALSE(info.failure.empty());
        EXPECT_FALSE(info.unreachable);
    }
    // An empty URL, and the TLS listener whose certificate is not accepted, count as unreachable
    // rather than as a bad answer. The status stays at the latest.
    const UpdateInfo nothing = QueryUpdate(client, "", Row(kMouseRow, 0x105));
    EXPECT_TRUE(nothing.unreachable);
    const UpdateInfo untrusted =
        QueryUpdate(client, server_->Url("untrusted", "svc/api/"), Row(kMouseRow, 0x105));
    EXPECT_TRUE(untrusted.unreachable);
    EXPECT_EQ(untrusted.status, kStateLatest);
}

}  // namespace
}  // namespace zepho7::update
