#include "transport/device_transceiver.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "sim_fixture.h"
#include "transport/commands.h"

namespace zepho7 {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::Link;
using sim::Model;
using Clock = std::chrono::steady_clock;

TEST(FrameChecksum, SumsBytesThreeToTheEnd) {
    uint8_t begin[kFrameSize] = {4, 0, 0, 0x01};
    SetFrameChecksum(begin);
    EXPECT_EQ(begin[1], 0x01);
    EXPECT_EQ(begin[2], 0x00);

    uint8_t keys[kFrameSize] = {4, 0, 0, 0x09, 0x38, 0x38, 0x00, 0x00};
    std::memset(keys + 8, 0x01, 56);
    SetFrameChecksum(keys);
    EXPECT_EQ(keys[1], 0xB1);
    EXPECT_EQ(keys[2], 0x00);

    uint8_t full[kFrameSize];
    std::memset(full, 0xFF, sizeof full);
    EXPECT_EQ(FrameChecksum(full), (61 * 255) & 0xFFFF);  // bytes 0..2 do not count
}

// The header's fields land on the bytes the devices read, 16-bit ones low byte first.
TEST(FrameHeader, FieldsAreTheWireBytes) {
    FrameHeader header;
    header.report_id = kReportId;
    header.command = kCmdWriteLight;
    header.length = 0x13;
    header.SetAddress(0x12B8);
    header.status = kStatusFailed;
    header.SetChecksum(0xA1B2);
    uint8_t frame[kFrameSize] = {};
    WriteFrameHeader(frame, header);
    const uint8_t expected[8] = {0x04, 0xB2, 0xA1, 0x06, 0x13, 0xB8, 0x12, 0xFE};
    EXPECT_EQ(std::memcmp(frame, expected, sizeof expected), 0);
    EXPECT_EQ(frame[kFramePayloadOffset], 0);

    const FrameHeader back = ReadFrameHeader(frame);
    EXPECT_EQ(back.Address(), 0x12B8);
    EXPECT_EQ(back.Checksum(), 0xA1B2);
    EXPECT_EQ(back.command, kCmdWriteLight);
}

// A link that never answers.
class SilentLink : public ExchangeLink {
  public:
    bool Write(const uint8_t*, size_t) override { return true; }
    bool Read(uint8_t*, size_t, size_t*) override { return false; }
};

TEST(DeviceTransceiver, LinkModeAndDataLength) {
    DeviceTransceiver t;
    EXPECT_EQ(t.ChunkSize(), 24u);
    EXPECT_EQ(t.DataLength(), 512);
    EXPECT_FALSE(t.IsOpen() || t.IsBusy() || t.IsWireless() || t.IsStreaming());
    SilentLink silent;
    const struct {
        LinkMode mode;
        bool wireless;
        uint32_t chunk;
    } modes[] = {{LinkMode::kCable, false, 56}, {LinkMode::kReceiver, true, 24}};
    for (const auto& m : modes) {
        t.OpenLink(m.mode, silent);
        EXPECT_TRUE(t.IsOpen());
        EXPECT_EQ(t.IsWireless(), m.wireless) << m.wireless;
        EXPECT_EQ(t.ChunkSize(), m.chunk) << m.wireless;
    }
    t.CloseLink();
    EXPECT_FALSE(t.IsOpen());
    EXPECT_TRUE(t.SetDataLength(33));
    EXPECT_FALSE(t.SetDataLength(513));
    EXPECT_EQ(t.DataLength(), 33);
    EXPECT_TRUE(t.SetDataLength(512));
    EXPECT_EQ(t.DataLength(), 512);
}

class TransceiverTest : public testing::SimTest {
  protected:
    // The mouse by cable, or through its receiver.
    void Connect(Link link) { ConnectMouse(t_, link); }

    static void Frame(uint8_t* f, uint8_t code) {
        std::memset(f, 0, kFrameSize);
        f[0] = kReportId;
        f[3] = code;
        SetFrameChecksum(f);
    }

    std::vector<sim::Request> Sent() { return Sim().Requests(Model::Mouse); }

    DeviceTransceiver t_;
};

TEST_F(TransceiverTest, ExchangeGetsTheMatchingReply) {
    Connect(Link::Cable);
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdSessionBegin);
    size_t n = 0;
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(reply[3], kCmdSessionBegin);
    EXPECT_FALSE(t_.IsBusy());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sim().BadChecksums(Model::Mouse), 0u);
}

TEST_F(TransceiverTest, ExchangeIsTracedAsTwoLinesPerDirection) {
    Connect(Link::Cable);
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdSessionBegin);
    size_t n = 0;
    trace::Capture capture;
    ASSERT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "命令");
    EXPECT_EQ(lines[1],
              "04 01 00 01   00 00 00 00   00 00 00 00   00 00 00 00  00 00 00 00  00 00 00 00  "
              "00 00 00 00  00 00 00 00");
    EXPECT_EQ(lines[3], "返回");
    EXPECT_EQ(lines[4].substr(0, 11), "04 01 00 01");

    capture.Clear();
    ASSERT_EQ(t_.ExchangeQuiet(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(TransceiverTest, NotOpenReturnsZeroAndSendsNothing) {
    Connect(Link::Cable);
    t_.CloseLink();
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdSessionBegin);
    size_t n = 7;
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultReadFailed);
    EXPECT_EQ(n, 0u);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Sent().empty());
}

// Replies go to every open file of the node, so a second opener's exchanges leave stray
// replies queued for the transceiver, as a light frame slipping in between would.
TEST_F(TransceiverTest, MismatchedRepliesAreReadTwiceAtMost) {
    Connect(Link::Cable);
    hid::HidInterface other;
    ASSERT_TRUE(other.Open(MousePath()));
    auto send = [&](uint8_t code) {
        uint8_t f[kFrameSize];
        Frame(f, code);
        size_t n = 0;
        ASSERT_TRUE(other.Write(f, sizeof f, &n, 1000));
    };
    auto stray = [&](uint8_t code) {
        send(code);
        uint8_t r[kFrameSize];
        size_t n = 0;
        do {  // `other` sees every reply too; the one to its request was delivered to both
            ASSERT_TRUE(other.Read(r, sizeof r, &n, 1000));
        } while (r[3] != code);
    };
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdSessionBegin);
    size_t n = 0;

    // Replies waiting before the request (another reader's, like the headset's audio library)
    // are taken away first.
    stray(kCmdLightControlNotice);
    stray(kCmdSessionEnd);
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    EXPECT_EQ(reply[3], kCmdSessionBegin);

    // Replies arriving after it: one is passed over, a second goes to the caller. The other
    // reader's requests are held back 100 ms, and reach the device before this one.
    const auto received = [&](uint64_t count) {
        for (int i = 0; i < 200 && Sim().RequestCount(Model::Mouse) < count; ++i)
            std::this_thread::sleep_for(1ms);
    };
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::Delay, .count = 1, .delay_ms = 100});
    uint64_t before = Sim().RequestCount(Model::Mouse);
    send(kCmdLightControlNotice);
    received(before + 1);
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    EXPECT_EQ(reply[3], kCmdSessionBegin);
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::Delay, .count = 2, .delay_ms = 100});
    before = Sim().RequestCount(Model::Mouse);
    send(kCmdLightControlNotice);
    send(kCmdSessionEnd);
    received(before + 2);
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
    EXPECT_EQ(reply[3], kCmdSessionEnd);  // the caller judges this reply's status
}

TEST_F(TransceiverTest, ReceiverWithoutItsDeviceGivesMinus101AfterOneRead) {
    Connect(Link::Receiver);
    Sim().SetReceiverLinked(false);
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdReadDeviceInfo);
    size_t n = 0;
    const auto start = Clock::now();
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultUnreachable);
    EXPECT_LT(Clock::now() - start, 1000ms);  // no second read waiting for a time-out
}

TEST_F(TransceiverTest, SilentDeviceCostsTwoReadTimeouts) {
    Connect(Link::Cable);
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::Silence, .count = -1});
    uint8_t request[kFrameSize];
    uint8_t reply[kFrameSize];
    Frame(request, kCmdSessionBegin);
    size_t n = 0;
    const auto start = Clock::now();
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultReadFailed);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_FALSE(t_.IsBusy());

    Sim().ClearFaults(Model::Mouse);
    EXPECT_EQ(t_.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
}

// A switch of the link cancels the exchange in flight, then takes the exchange lock. An exchange
// that was waiting for that lock uses the link it then finds: the receiver the device was moved
// to, or none (result 0, nothing sent) when the link was closed or it got the lock first; never
// the closed cable.
TEST_F(TransceiverTest, ExchangeWaitingForALinkSwitchUsesTheLinkItFinds) {
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    ASSERT_TRUE(Sim().Plug(Model::Mouse, Link::Receiver));
    // A silent cable keeps the first exchange, and the exchange lock, until the switch.
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::Silence, .count = -1, .link = Link::Cable});
    for (const bool to_receiver : {true, false}) {
        SCOPED_TRACE(to_receiver ? "moved to the receiver" : "closed");
        DeviceTransceiver t;
        ASSERT_TRUE(t.OpenLink(LinkMode::kCable, MousePath()));
        Sim().ClearRequests(Model::Mouse);
        const auto exchange = [&t](int& result) {
            uint8_t request[kFrameSize];
            uint8_t reply[kFrameSize];
            Frame(request, kCmdSessionBegin);
            size_t n = 0;
            result = t.Exchange(request, sizeof request, reply, sizeof reply, &n);
        };
        int holder = 99;
        int waiter = 99;
        std::thread first([&] { exchange(holder); });
        while (Sent().empty())  // the first waits for its reply now
            std::this_thread::sleep_for(1ms);
        std::thread second([&] { exchange(waiter); });
        std::this_thread::sleep_for(50ms);  // ... and the second for the exchange lock
        const auto start = Clock::now();
        const bool switched =
            to_receiver ? t.OpenLink(LinkMode::kReceiver, ReceiverPath()) : (t.CloseLink(), true);
        const auto took = Clock::now() - start;
        first.join();
        second.join();
        EXPECT_TRUE(switched);
        EXPECT_LT(took, 900ms);  // cancelled, not waited out (1 s per read by cable)
        EXPECT_EQ(holder, kResultReadFailed);
        std::this_thread::sleep_for(20ms);
        size_t on_cable = 0;
        size_t on_receiver = 0;
        for (const sim::Request& r : Sent())
            ++(r.link == Link::Cable ? on_cable : on_receiver);
        EXPECT_EQ(on_cable, 1u);  // the first exchange's request only
        if (to_receiver && waiter == kResultOk) {
            EXPECT_EQ(on_receiver, 1u);
        } else {
            EXPECT_EQ(waiter, kResultReadFailed);
            EXPECT_EQ(on_receiver, 0u);
        }
    }
}

// The result codes stay as they are; the failure's cause tells an unplug from a silence, and
// the trace names it.
TEST_F(TransceiverTest, AFailedExchangeKeepsItsCause) {
    const struct {
        const char* name;
        std::optional<FaultKind> fault;
        int result;
        hid::IoError cause;
        const char* traced;  // in the failure's trace line
    } cases[] = {
        {"answered", std::nullopt, kResultOk, hid::IoError::kNone, nullptr},
        {"silent", FaultKind::Silence, kResultReadFailed, hid::IoError::kTimedOut, "(timed out)"},
        {"unplugged", FaultKind::UnplugMidTransfer, kResultReadFailed, hid::IoError::kGone,
         "(device gone (unplugged))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTransceiver t;
        t.SetTimeouts(100, 100);
        ConnectMouse(t, Link::Cable);
        if (c.fault)
            Sim().InjectFault(Model::Mouse, {.kind = *c.fault, .count = -1});
        uint8_t request[kFrameSize];
        uint8_t reply[kFrameSize];
        Frame(request, kCmdSessionBegin);
        size_t n = 0;
        trace::Capture capture;
        EXPECT_EQ(t.Exchange(request, sizeof request, reply, sizeof reply, &n), c.result);
        EXPECT_EQ(t.LastLinkFailure().cause, c.cause);
        const std::vector<std::string> lines = capture.Lines();
        ASSERT_FALSE(lines.empty());
        if (c.traced != nullptr) {
            EXPECT_NE(lines.back().find("failed: 0 " + std::string(c.traced)), std::string::npos)
                << lines.back();
        }
        Sim().ClearFaults(Model::Mouse);
        if (c.fault == FaultKind::Silence) {  // a later answered exchange keeps the cause
            EXPECT_EQ(t.Exchange(request, sizeof request, reply, sizeof reply, &n), kResultOk);
            EXPECT_EQ(t.LastLinkFailure().cause, c.cause);
        }
        if (Sim().IsPlugged(Model::Mouse, Link::Cable)) {
            ASSERT_TRUE(Sim().Unplug(Model::Mouse));
        }
    }
}

TEST_F(TransceiverTest, UnplugInTheMiddleFailsAtOnceAndTheReopenedLinkWorks) {
    Connect(Link::Cable);
    Sim().InjectFault(Model::Mouse, {.kind = FaultKind::UnplugMidTransfer, .skip = 1});
    std::vector<uint8_t> data(75, 0x5A);
    const auto start = Clock::now();
    EXPECT_NE(CmdWriteLight(t_, data, 0x80), kResultOk);
    EXPECT_LT(Clock::now() - start, 1000ms);

    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    ASSERT_TRUE(t_.OpenLink(LinkMode::kCable, MousePath()));
    EXPECT_EQ(CmdSessionBegin(t_), kResultOk);
}

}  // namespace
}  // namespace zepho7
