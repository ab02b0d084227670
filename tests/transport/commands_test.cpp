/*
 * Runs the command functions against a simulated mouse and checks which reports reach the device
 * and what lands in its memory. CommandsTest connects one DeviceTransceiver by cable or receiver
 * through the fixture, which empties the request log, so Sent() lists only the test's own reports.
 * Sent() reduces each logged frame to its command, length and address, and Memory() reads device
 * memory directly, apart from the transport. The cases cover chunk sizes per link, range and bank
 * checks that send nothing, status bytes that stop a transfer, link queries through the receiver,
 * and several threads sharing one transceiver.
 */
#include "transport/commands.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "base/le.h"
#include "base/trace.h"
#include "sim_fixture.h"

namespace zepho7 {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::Link;
using sim::Model;
using sim::RegionId;

// The header fields a test compares. The defaulted == lets whole vectors of them be compared with
// EXPECT_EQ.
struct Report {
    uint8_t code;
    uint8_t length;
    uint16_t address;
    bool operator==(const Report&) const = default;
};

// Lets gtest print a mismatched Report as {0xcode, length, 0xaddress}. The length goes back to
// decimal between the two hex fields.
std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{0x" << std::hex << int{r.code} << ", " << std::dec << int{r.length} << ", 0x"
              << std::hex << r.address << "}";
}

class CommandsTest : public testing::SimTest {
  protected:
    // Re-plugs and reopens t_ on the given link, and empties the request log.
    void Connect(Link link) { ConnectMouse(t_, link); }

    std::vector<Report> Sent() {
        std::vector<Report> reports;
        for (const sim::Request& r : Sim().Requests(Model::Mouse)) {
            // Byte 3 is the command, byte 4 the length, and bytes 5 and 6 the address, low byte
            // first.
            reports.push_back({r.frame[3], r.frame[4], ReadLe16(&r.frame[5])});
        }
        return reports;
    }

    // Reads the simulated device's memory without the transport, so a write is checked where it
    // landed.
    std::vector<uint8_t> Memory(RegionId region, size_t address, size_t length) {
        return Sim().Device(Model::Mouse).ReadRegion(region, address, length);
    }

    DeviceTransceiver t_;
};

TEST_F(CommandsTest, WritesAreChunkedByTheLink) {
    std::vector<uint8_t> data(75);
    // Values 1..75 make a chunk written at the wrong offset show up as a mismatch.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    const struct {
        Link link;
        std::vector<Report> reports;
    } cases[] = {
        {Link::Cable, {{0x06, 56, 0x80}, {0x06, 19, 0xB8}}},
        {Link::Receiver, {{0x06, 24, 0x80}, {0x06, 24, 0x98}, {0x06, 24, 0xB0}, {0x06, 3, 0xC8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link == Link::Cable ? "cable" : "receiver");
        // Connecting again for each case also clears the previous case's reports.
        Connect(c.link);
        ASSERT_EQ(CmdWriteLight(t_, data, 0x80), kResultOk);
        EXPECT_EQ(Sent(), c.reports);
        EXPECT_EQ(Memory(RegionId::Light, 0x80, 75), data);
        // Every chunk's checksum was accepted by the device.
        EXPECT_EQ(Sim().BadChecksums(Model::Mouse), 0u);
    }
}

TEST_F(CommandsTest, DeviceInformationIsReadInChunks) {
    for (Link link : {Link::Cable, Link::Receiver}) {
        Connect(link);
        std::array<uint8_t, kDeviceInfoSize> info{};
        ASSERT_EQ(CmdReadDeviceInfo(t_, info), kResultOk);
        const std::vector<uint8_t> expected = Memory(RegionId::Info, 0, kDeviceInfoSize);
        EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.end()), expected);
        EXPECT_EQ(info[5], 11);  // the mouse's key count
        if (link == Link::Cable) {
            // One 34-byte read by cable; through the receiver, 24 bytes and then the remaining 10
            // starting at address 24.
            EXPECT_EQ(Sent(), (std::vector<Report>{{0x03, 34, 0}}));
        } else {
            EXPECT_EQ(Sent(), (std::vector<Report>{{0x03, 24, 0}, {0x03, 10, 24}}));
        }
    }
}

TEST_F(CommandsTest, KeyTableRoundTripAndBankCheck) {
    Connect(Link::Cable);
    // 11 keys of 3 bytes each. The write below sends a single 33-byte report, so this length
    // bounds the transfer rather than the 512-byte buffer.
    ASSERT_TRUE(t_.SetDataLength(11 * 3));
    std::vector<uint8_t> keys(512);
    ASSERT_EQ(CmdReadKeyTable(t_, keys), kResultOk);
    EXPECT_EQ((std::vector<uint8_t>(keys.begin(), keys.begin() + 3)),
              (std::vector<uint8_t>{0x10, 0x01, 0x00}));

    keys[0] = 0x20;  // key 0 becomes the keyboard's A
    keys[1] = 0x00;
    keys[2] = 0x04;
    // Drops the read's reports, so the next check proves that the bank-1 write sent nothing at
    // all.
    Sim().ClearRequests(Model::Mouse);
    EXPECT_EQ(CmdWriteKeyTable(t_, keys, 1), kResultBadBank);
    EXPECT_TRUE(Sent().empty());
    ASSERT_EQ(CmdWriteKeyTable(t_, keys, 0), kResultOk);
    EXPECT_EQ(Sent(), (std::vector<Report>{{0x09, 33, 0}}));
    EXPECT_EQ(Memory(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x20, 0x00, 0x04}));
}

TEST_F(CommandsTest, StatusBytesEndATransferAtTheFailingReport) {
    const struct {
        FaultKind fault;
        int result;
    } cases[] = {{FaultKind::StatusFailed, kResultFailed},
                 {FaultKind::StatusRejected, kResultRejected}};
    Connect(Link::Cable);
    for (const auto& c : cases) {
        // A 100-byte write by cable goes as 56 bytes, then 44.
        std::vector<uint8_t> data(100, static_cast<uint8_t>(c.result & 0xFF));
        Sim().ClearRequests(Model::Mouse);
        // With skip = 1 the first report succeeds. The transfer must stop at the second report,
        // and only the first 56 bytes may reach the device.
        Sim().InjectFault(Model::Mouse, {.kind = c.fault, .skip = 1});  // the second report fails
        EXPECT_EQ(CmdWriteMacroData(t_, data), c.result);
        EXPECT_EQ(Sent().size(), 2u);
        EXPECT_EQ(Memory(RegionId::Macro, 0, 56),
                  std::vector<uint8_t>(data.begin(), data.begin() + 56));
        // Stops the fault from carrying into the next case.
        Sim().ClearFaults(Model::Mouse);
    }
}

TEST_F(CommandsTest, RecoilDataUses56ByteReportsEvenWireless) {
    Connect(Link::Receiver);
    std::vector<uint8_t> data(120, 0x33);
    ASSERT_EQ(CmdWriteRecoilData(t_, data), kResultOk);
    // 120 bytes split into 56 + 56 + 8, at addresses 0, 56 and 112.
    EXPECT_EQ(Sent(), (std::vector<Report>{{0x17, 56, 0}, {0x17, 56, 56}, {0x17, 8, 112}}));
}

TEST_F(CommandsTest, SmallCommandsAndPowerStatus) {
    Connect(Link::Cable);
    EXPECT_EQ(CmdSessionBegin(t_), kResultOk);
    EXPECT_EQ(CmdLightControlNotice(t_), kResultOk);
    EXPECT_EQ(CmdSessionEnd(t_), kResultOk);
    // The two values set here are read back as the first two bytes of the power status.
    Sim().Device(Model::Mouse).SetPowerStatus(57, 1);
    std::array<uint8_t, 6> power{};
    ASSERT_EQ(CmdReadPowerStatus(t_, power, 0), kResultOk);
    EXPECT_EQ(power[0], 57);
    EXPECT_EQ(power[1], 1);
    std::array<uint8_t, 57> too_long{};
    // A 57-byte buffer, one more than the cable's 56-byte chunk, is refused with no report sent.
    // Sent() therefore ends with the 6-byte read.
    EXPECT_EQ(CmdReadPowerStatus(t_, too_long, 0), kResultBadBank);
    EXPECT_EQ(Sent(),
              (std::vector<Report>{{0x01, 0, 0}, {0x1C, 0, 0}, {0x02, 0, 0}, {0x1A, 6, 0}}));
    // The counters show that the device acted on the commands, not just that the commands were
    // logged.
    const auto counters = Sim().Device(Model::Mouse).Counters();
    EXPECT_EQ(counters.sessions_begun, 1u);
    EXPECT_EQ(counters.light_notices, 1u);
}

TEST_F(CommandsTest, ZeroLengthAndOutOfRangeTransfersSendNothing) {
    Connect(Link::Cable);
    // An empty write succeeds without sending a report.
    EXPECT_EQ(CmdWriteLight(t_, {}, 0x80), kResultOk);
    std::vector<uint8_t> frame(512);
    EXPECT_EQ(CmdWriteLightFrame(t_, frame, 200, 512), kResultBadBank);  // beyond 16-bit addresses
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CommandsTest, QueryLinkFollowsTheReceiver) {
    Connect(Link::Cable);
    // By cable the query answers true without any exchange.
    EXPECT_TRUE(CmdQueryLink(t_));
    EXPECT_TRUE(Sent().empty());  // the cable needs no question

    DeviceTransceiver wireless;
    ASSERT_TRUE(Sim().Plug(Model::Mouse, Link::Receiver));
    ASSERT_TRUE(wireless.OpenLink(LinkMode::kReceiver, ReceiverPath()));
    EXPECT_TRUE(CmdQueryLink(wireless));
    Sim().SetReceiverLinked(false);
    // Through the receiver the answer follows the simulated link state. Reading device info while
    // the link is down gives kResultUnreachable.
    EXPECT_FALSE(CmdQueryLink(wireless));
    std::array<uint8_t, kDeviceInfoSize> info{};
    EXPECT_EQ(CmdReadDeviceInfo(wireless, info), kResultUnreachable);
    Sim().SetReceiverLinked(true);

    // Only the query's own answer says "away"; a refused query keeps its status.
    wireless.SetTimeouts(100, 100);
    // QueryLink returns the result code, and CmdQueryLink is true only when that code is
    // kResultOk.
    const struct {
        std::optional<FaultKind> fault;
        bool linked;
        int result;
    } cases[] = {{std::nullopt, true, kResultOk},
                 {std::nullopt, false, kResultUnreachable},
                 {FaultKind::StatusRejected, true, kResultRejected},
                 {FaultKind::StatusFailed, true, kResultFailed},
                 {FaultKind::Silence, true, kResultReadFailed}};
    for (const auto& c : cases) {
        Sim().SetReceiverLinked(c.linked);
        if (c.fault)
            Sim().InjectFault(Model::Mouse, {.kind = *c.fault, .count = 2});
        EXPECT_EQ(QueryLink(wireless), c.result) << c.result;
        EXPECT_EQ(CmdQueryLink(wireless), c.result == kResultOk);
        Sim().ClearFaults(Model::Mouse);
    }
}

// Light frames must not queue behind a slow configuration exchange: their reports are
// dropped while one is in flight, and the command still completes.
TEST_F(CommandsTest, StreamDropsReportsWhileAnotherExchangeRuns) {
    Connect(Link::Cable);
    // The 300 ms delay holds the session command's exchange open long enough for a frame to arrive
    // during it.
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::Delay, .delay_ms = 300});
    std::thread slow([&] { EXPECT_EQ(CmdSessionBegin(t_), kResultOk); });
    // Waits until the slow command really holds the exchange. Otherwise the frame could go out
    // first and the drop would not be tested.
    while (!t_.IsBusy())
        std::this_thread::yield();
    trace::Capture capture;
    std::vector<uint8_t> colours(33, 0x7F);
    EXPECT_EQ(CmdStreamLightFrame(t_, colours), kResultOk);
    slow.join();
    EXPECT_TRUE(capture.Contains("放弃灯光数据"));
    // No stream report, code 0x12, may reach the device while the exchange was busy.
    for (const Report& r : Sent())
        EXPECT_NE(r.code, 0x12);

    capture.Clear();  // the slow command traced its own frames
    ASSERT_EQ(CmdStreamLightFrame(t_, colours), kResultOk);  // idle: sent, without a trace
    EXPECT_EQ(Memory(RegionId::Stream, 0, 33), colours);
    // The header line that opens every traced Exchange must be missing, because an idle stream
    // frame is sent untraced.
    EXPECT_FALSE(capture.Contains("命令"));
}

// Commands and light frames from several threads: each reply lands with its request.
TEST_F(CommandsTest, ConcurrentCommandsAndFramesKeepTheirReplies) {
    Connect(Link::Cable);
    // Shortens each key-table read to 33 bytes.
    ASSERT_TRUE(t_.SetDataLength(33));
    // Atomic because all three threads increment it.
    std::atomic<int> failures{0};
    std::thread frames([&] {
        std::vector<uint8_t> colours(33, 0x11);
        for (int i = 0; i < 200; ++i) {
            if (CmdStreamLightFrame(t_, colours) != kResultOk)
                ++failures;
        }
    });
    std::thread reader([&] {
        std::vector<uint8_t> keys(512);
        for (int i = 0; i < 50; ++i) {
            // keys[0] and info[5] have known values, so a reply handed to the wrong caller shows
            // up as a failure.
            if (CmdReadKeyTable(t_, keys) != kResultOk || keys[0] != 0x10)
                ++failures;
        }
    });
    std::array<uint8_t, kDeviceInfoSize> info{};
    for (int i = 0; i < 50; ++i) {
        if (CmdReadDeviceInfo(t_, info) != kResultOk || info[5] != 11)
            ++failures;
    }
    frames.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zepho7
