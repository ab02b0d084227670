/*
 * Checks the command-line diagnostics helpers. It compares the generated udev rules with the
 * packaged rules file and the product-id catalogue. It runs the descriptor reader and describer
 * over a corpus of captured descriptors, each with a reference JSON decode, and over hand-written
 * files in several spellings. It also covers the hidraw node listing with its permission advice.
 * Each test builds its own inputs, either temporary files or NodeReport values, then checks the
 * JSON fields and text fragments that the functions fill through their out-parameters.
 */
#include "cli/diagnostics.h"

#include <json/json.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/product_ids.h"

namespace zepho7::cli {
namespace {

namespace fs = std::filesystem;

// Copies the whole stream through rdbuf. A file that cannot be opened yields an empty string, so
// the equality check at the call fails with its out-of-date message.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped rule is what the catalogue gives a build without the keyboard's ids; a build
// with them grants them as well.
TEST(UdevRules, MatchShippedRuleAndCatalogue) {
    const std::string rules = UdevRules();
    // Only a build whose catalogue has both keyboard ids at zero must reproduce the shipped file
    // byte for byte. Otherwise the ids it knows must appear in the rules.
    if (kKeyboardProductId == 0 && kKeyboardReceiverProductId == 0) {
        EXPECT_EQ(rules, ReadText(fs::path(ZEPHO7_SOURCE_DIR) / "packaging/70-zepho7.rules"))
            << "packaging/70-zepho7.rules is out of date: zepho7ctl udev-rules writes it";
    } else {
        // Eight chars hold four hex digits plus the terminator with room to spare, and snprintf
        // never writes past sizeof id. Lower-case %04x matches how the needles below spell ids,
        // e.g. "320f".
        char id[8];
        std::snprintf(id, sizeof id, "%04x", kKeyboardProductId);
        EXPECT_NE(rules.find(id), std::string::npos);
        std::snprintf(id, sizeof id, "%04x", kKeyboardReceiverProductId);
        EXPECT_NE(rules.find(id), std::string::npos);
    }
    // These vendor and product matches must be present in every build, whichever branch ran above.
    for (const char* needle : {"ATTRS{idVendor}==\"320f\"", "223c|223d", "1004",
                               "ATTRS{idVendor}==\"0c76\", ATTRS{idProduct}==\"1630\""})
        EXPECT_NE(rules.find(needle), std::string::npos) << needle;
    // %04x would write a zero id as "0000", so this check requires the generator to leave out any
    // id it does not know.
    EXPECT_EQ(rules.find("0000"), std::string::npos) << "an unknown id is no id to grant";
}

// Every captured descriptor, read from its file as the command reads it, gives each top-level
// collection the reports and lengths the reference decoder found.
TEST(HidDescribe, MatchesReferenceDecodes) {
    // ZEPHO7_TESTDATA_DIR comes from the build. Each .rdesc in it is paired with
    // "<stem>.expected.json".
    const fs::path corpus = fs::path(ZEPHO7_TESTDATA_DIR) / "hid-descriptors";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        // Skips the .expected.json files and anything else, so only descriptors are counted and
        // read.
        if (entry.path().extension() != ".rdesc")
            continue;
        ++files;
        // Tags every failure below with the descriptor's file name.
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(ReadDescriptorFile(entry.path(), bytes, error)) << error;
        Json::Value got;
        std::string text;
        ASSERT_TRUE(DescribeDescriptor(bytes, got, text)) << text;
        Json::Value expected;
        std::ifstream json(corpus / (entry.path().stem().string() + ".expected.json"));
        // Parse errors are discarded (nullptr). A bad reference file fails only this assertion.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), json, &expected, nullptr));
        EXPECT_EQ(got["descriptor_length"], expected["descriptor_length"]);
        const Json::Value& want = expected["top_level_collections"];
        const Json::Value& have = got["top_level_collections"];
        // A fatal check, so the per-collection loop below never indexes past either array.
        ASSERT_EQ(have.size(), want.size());
        for (Json::ArrayIndex c = 0; c < want.size(); ++c) {
            // Only these five keys are compared; any other keys in either JSON are ignored.
            for (const char* key : {"number", "usage_page", "usage", "reports", "hidp_caps_style"})
                EXPECT_EQ(have[c][key], want[c][key]) << "collection " << c << " " << key;
        }
    }
    // Pins the corpus size, so an empty or missing directory, or a lost or added capture, fails
    // instead of passing with nothing checked.
    EXPECT_EQ(files, 30);
}

TEST(HidDescribe, ReadsHexInEveryCommonSpellingAndRefusesTheRest) {
    // The pid in the name keeps parallel runs from sharing one folder.
    const fs::path dir =
        fs::temp_directory_path() / ("zepho7-describe-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A one-collection vendor descriptor: page 0xff00, usage 1, 8 input bytes.
    const std::vector<uint8_t> raw = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01,
                                      0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
                                      0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xc0};
    struct Case {
        const char* name;
        std::string content;
        bool ok;
    };
    // All three accepted spellings must yield exactly raw. "long-token" shows that a four-digit
    // token such as 00ff is refused, not split into two bytes. Comment-only and empty files give
    // no bytes and must fail with a message.
    const Case cases[] = {
        {"spaces", "06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 08 09 01 81 02 c0\n", true},
        {"c-array",
         "# from a driver\n0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,\n"
         "0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0,  # end\n",
         true},
        {"binary", std::string(raw.begin(), raw.end()), true},
        {"words", "hello world\n", false},
        {"long-token", "06 00ff 09\n", false},
        {"comment-only", "# nothing\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        // Written in binary mode so the raw case keeps its bytes unchanged. The temporary stream
        // closes at the end of the statement, before the file is read.
        std::ofstream(file, std::ios::binary) << c.content;
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(ReadDescriptorFile(file, bytes, error), c.ok) << error;
        if (c.ok)
            EXPECT_EQ(bytes, raw);
        else
            EXPECT_FALSE(error.empty());
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // A missing file must fail too.
    EXPECT_FALSE(ReadDescriptorFile(dir / "missing", bytes, error));
    fs::remove_all(dir);

    Json::Value json;
    std::string text;
    ASSERT_TRUE(DescribeDescriptor(raw, json, text));
    EXPECT_NE(text.find("usage page 0xff00 (Vendor-defined), usage 0x0001"), std::string::npos)
        << text;
    // Eight 8-bit fields make 8 data bytes. The 9 counts one extra report-id byte, as
    // HIDP_CAPS-style lengths do even when the descriptor declares no report ID.
    EXPECT_NE(text.find("input 9, output 0, feature 0"), std::string::npos) << text;
    // Cut short: the collection is never closed.
    EXPECT_FALSE(DescribeDescriptor(std::span(raw).first(raw.size() - 1), json, text));
    EXPECT_NE(text.find("truncated"), std::string::npos) << text;
}

// A supported device the user may not open is named, with the fix; others are listed plainly.
TEST(ListAll, NamesPermissionProblemsWithTheirFix) {
    // A node with supported ids that failed to open with EACCES.
    hid::NodeReport mouse;
    mouse.node = "/dev/hidraw4";
    mouse.attributes = {0x320F, 0x223C, 0x0100};
    mouse.interface_number = 1;
    mouse.access = {hid::IoError::kSystem, EACCES};
    // A node with other ids and default access, which counts as opening.
    hid::NodeReport other;
    other.node = "/dev/hidraw0";
    other.attributes = {0x046D, 0xC52B, 0};
    other.interface_number = 2;
    Json::Value json;
    std::string text;
    DescribeNodes({mouse, other}, json, text);
    // One JSON entry per node, in input order.
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["device"].asString(), "mouse");
    EXPECT_FALSE(json[0]["opens"].asBool());
    EXPECT_EQ(json[0]["access"].asString(), "permission denied");
    EXPECT_NE(json[0]["fix"].asString().find("udev"), std::string::npos);
    EXPECT_FALSE(json[1]["supported"].asBool());
    EXPECT_TRUE(json[1]["opens"].asBool());
    EXPECT_NE(text.find("/dev/hidraw4"), std::string::npos);
    EXPECT_NE(text.find("320f:223c"), std::string::npos);
    EXPECT_NE(text.find("supported: mouse"), std::string::npos);
    EXPECT_NE(text.find("cannot be opened. To fix it, "), std::string::npos) << text;

    // Only an unsupported node denied: no call to action.
    other.access = {hid::IoError::kSystem, EACCES};
    DescribeNodes({other}, json, text);
    EXPECT_EQ(text.find("To fix it"), std::string::npos) << text;
    // With no nodes, the text is exactly this one line.
    DescribeNodes({}, json, text);
    EXPECT_EQ(text, "no HID node (hidraw) on this machine\n");
}

}  // namespace
}  // namespace zepho7::cli
