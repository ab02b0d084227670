// The simulator seen from the outside: real seqpacket sockets, raw frames.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "base/le.h"
#include "base/product_ids.h"
#include "base/simwire.h"
#include "base/unix_socket.h"
#include "sim/console.h"
#include "sim/descriptors.h"
#include "sim/simulator.h"

// Declared for posix_spawn, which hands the test's own environment to the tool.
extern char** environ;

namespace zepho7::sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Makes a unique folder under /tmp and removes it, with all it holds, on destruction.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique name over the XXXXXX of this writable buffer, which is why it
        // is an array and not a string literal.
        char tmpl[] = "/tmp/z7simXXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from throwing in a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A minimal hidraw-like client: one message per report.
class RawClient {
  public:
    explicit RawClient(const std::string& path) {
        // The descriptor is taken out of its owning wrapper, so this class closes it; connected()
        // is true only when it is not negative.
        fd_ = ConnectUnix(path, SOCK_SEQPACKET | SOCK_CLOEXEC).Release();
    }
    ~RawClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connected() const { return fd_ >= 0; }

    // The next message, nullopt on time-out; an empty vector means the peer closed.
    std::optional<Bytes> Read(int timeout_ms = 2000) {
        // poll returns 0 on time-out and a negative value on error; both give nullopt.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return std::nullopt;
        }
        // kMaxHelloSize bounds the largest message read here; a seqpacket recv delivers one whole
        // message up to the buffer's size.
        Bytes buf(simwire::kMaxHelloSize);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        // A recv of 0 bytes is the peer closing and gives the empty vector; a negative result
        // gives an empty vector too.
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    bool Write(const uint8_t* data, size_t size) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; a short send also counts as failure.
        return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool Write(const Frame& f) { return Write(f.data(), f.size()); }
    // Connects and reads the hello first.
    bool ReadHello() {
        // True when the first message is at least a Hello header long; the descriptor after it is
        // not checked here.
        const auto hello = Read();
        return hello && hello->size() >= sizeof(simwire::Hello);
    }
    // Sends one request and takes the next message as its reply; a failed send, a time-out, a
    // closed peer or any size other than kFrameSize gives nullopt.
    std::optional<Frame> Exchange(const Frame& request, int timeout_ms = 2000) {
        if (!Write(request)) {
            return std::nullopt;
        }
        const auto reply = Read(timeout_ms);
        if (!reply || reply->size() != kFrameSize) {
            return std::nullopt;
        }
        Frame f;
        // The size was checked to equal kFrameSize, so the copy fills the frame exactly.
        std::copy(reply->begin(), reply->end(), f.begin());
        return f;
    }

  private:
    int fd_ = -1;
};

// Builds the header, copies the payload after it and sets the checksum last, since the checksum
// covers the other bytes.
Frame MakeRequest(uint8_t code, uint8_t length = 0, uint16_t address = 0,
                  const Bytes& payload = {}) {
    // Zero-initialised, so the status and every byte past the payload stay 0.
    Frame f{};
    FrameHeader header;
    header.report_id = kReportId;
    header.command = code;
    header.length = length;
    header.SetAddress(address);
    WriteFrameHeader(f.data(), header);
    // The payload must fit after kFramePayloadOffset; the callers here pass at most 56 bytes.
    std::copy(payload.begin(), payload.end(), f.begin() + kFramePayloadOffset);
    SetFrameChecksum(f.data());
    return f;
}

// A message too short for a header, such as the empty end-of-file vector, adds a test failure and
// gives a default header instead of reading past the buffer.
FrameHeader Head(std::span<const uint8_t> message) {
    if (message.size() < sizeof(FrameHeader)) {
        ADD_FAILURE() << "a message of " << message.size() << " bytes has no frame header";
        return {};
    }
    return ReadFrameHeader(message.data());
}

// Copies n payload bytes from the reply; n must fit in the frame after kFramePayloadOffset.
Bytes Data(const Frame& reply, size_t n) {
    return Bytes(reply.begin() + kFramePayloadOffset,
                 reply.begin() + kFramePayloadOffset + static_cast<long>(n));
}

// dir_ is declared before sim_, so the folder exists when the simulator is built in it and is
// removed only after the simulator is destroyed.
class SimTest : public ::testing::Test {
  protected:
    SimTest() : sim_(dir_.path() + "/sim") {}
    // Opens the model's configuration interface on the given link and checks the connection and
    // the hello, so each test starts right at request frames.
    std::unique_ptr<RawClient> Open(Model m, Link l = Link::Cable) {
        auto c = std::make_unique<RawClient>(sim_.SocketPath(m, l, ConfigInterface(m)));
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->ReadHello());
        return c;
    }
    TempDir dir_;
    Simulator sim_;
};

TEST_F(SimTest, ChecksumMatchesTheWorkedExamples) {
    // The report id and the checksum bytes themselves do not count.
    EXPECT_EQ(Head(MakeRequest(0x01)).Checksum(), 0x0001);
    // Command 0x01 alone sums to 1; the second frame sums 0x09 + 0x38 + 0x38 + 56 × 0x01 = 177 =
    // 0x00B1.
    EXPECT_EQ(Head(MakeRequest(0x09, 0x38, 0x38, Bytes(56, 0x01))).Checksum(), 0x00B1);
}

// One expected hello per socket: model, link, interface number and the vendor and product ids that
// socket announces.
struct HelloCase {
    Model model;
    Link link;
    int interface_number;
    uint16_t vendor, product;
};

TEST_F(SimTest, HelloCarriesIdentityAndDescriptor) {
    // The cable and receiver mice differ only in product id; the headset is the only case with
    // another vendor id.
    const HelloCase cases[] = {
        {Model::Mouse, Link::Cable, 0, 0x320F, 0x223C},
        {Model::Mouse, Link::Cable, 1, 0x320F, 0x223C},
        {Model::Mouse, Link::Receiver, 1, 0x320F, 0x223D},
        {Model::Keyboard, Link::Cable, 0, 0x320F, kKeyboardProductId},
        {Model::Keyboard, Link::Cable, 1, 0x320F, kKeyboardProductId},
        {Model::MousePad, Link::Cable, 1, 0x320F, 0x1004},
        {Model::Headset, Link::Cable, 3, 0x0C76, 0x1630},
    };
    // All four models are plugged by cable and the mouse also by receiver, so every socket in the
    // table exists before it is opened.
    for (Model m : {Model::Mouse, Model::Keyboard, Model::MousePad, Model::Headset}) {
        ASSERT_TRUE(sim_.Plug(m));
    }
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + "-" + LinkName(c.link) + "-if" +
                     std::to_string(c.interface_number));
        const std::string path = sim_.SocketPath(c.model, c.link, c.interface_number);
        // Socket files are named model-link-ifN.sock inside the simulator's folder.
        EXPECT_EQ(fs::path(path).filename().string(),
                  std::string(ModelName(c.model)) + "-" + LinkName(c.link) + "-if" +
                      std::to_string(c.interface_number) + ".sock");
        RawClient client(path);
        ASSERT_TRUE(client.connected());
        const auto hello = client.Read();
        ASSERT_TRUE(hello);
        ASSERT_GE(hello->size(), sizeof(simwire::Hello));
        // Hello as read here: 8 bytes of magic, vendor at 8, product at 10, 0x0102 at 12, the
        // interface number at 14 and the descriptor length at 16, the 16-bit fields little-endian.
        const uint8_t* h = hello->data();
        EXPECT_EQ(0, std::memcmp(h, simwire::kMagic, 8));
        EXPECT_EQ(ReadLe16(h + 8), c.vendor);
        EXPECT_EQ(ReadLe16(h + 10), c.product);
        EXPECT_EQ(ReadLe16(h + 12), 0x0102);
        EXPECT_EQ(h[14], c.interface_number);
        const uint16_t length = ReadLe16(h + 16);
        // The descriptor follows the fixed header, so the message is exactly the header plus that
        // length.
        ASSERT_EQ(hello->size(), sizeof(simwire::Hello) + length);
        const Bytes descriptor(hello->begin() + sizeof(simwire::Hello), hello->end());
        const InterfaceSpec* layout = nullptr;
        // Finds the same interface number in the model's table; the descriptor sent must equal
        // that table's bytes.
        for (const auto& s : Interfaces(c.model)) {
            if (s.number == c.interface_number) {
                layout = &s;
            }
        }
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(descriptor, Bytes(layout->descriptor.begin(), layout->descriptor.end()));
    }
}

// Checks the second entry of the mouse's interface list by its first eight bytes, by the two
// collections it ends with and by one collection found anywhere in it.
TEST(SimDescriptors, ConfigInterfaceHoldsTheFourCollectionsInOrder) {
    const Bytes notification = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15,
                                0x00, 0x26, 0xFF, 0x3F, 0x19, 0x00, 0x2A, 0xFF, 0x3F,
                                0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
    const Bytes vendor = {0x06, 0x1C, 0xFF, 0x09, 0x92, 0xA1, 0x01, 0x85, 0x04,
                          0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
                          0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
    const auto d = Interfaces(Model::Mouse)[1].descriptor;
    const Bytes all(d.begin(), d.end());
    // Ends with the notification collection followed by the vendor collection.
    ASSERT_GT(all.size(), notification.size() + vendor.size());
    EXPECT_EQ(Bytes(all.end() - static_cast<long>(vendor.size()), all.end()), vendor);
    // The notification collection sits just before the vendor collection at the very end.
    EXPECT_EQ(Bytes(all.end() - static_cast<long>(vendor.size() + notification.size()),
                    all.end() - static_cast<long>(vendor.size())),
              notification);
    // Keyboard (usage 6, id 1) first, then system control (usage 0x80, id 2).
    const Bytes head = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01};
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 8), head);
    const Bytes system = {0x05, 0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x02};
    // std::search shows only that the system control header appears somewhere, not where.
    EXPECT_NE(std::search(all.begin(), all.end(), system.begin(), system.end()), all.end());
}

TEST_F(SimTest, ReadAndWriteRoundTripByCable) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    auto c = Open(Model::Mouse);

    // Asks for 34 bytes of device information from address 0; the reply echoes the command with an
    // OK status and a valid checksum.
    auto reply = c->Exchange(MakeRequest(kCmdReadDeviceInfo, 34, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Head(*reply).command, kCmdReadDeviceInfo);
    EXPECT_EQ(Head(*reply).status, kStatusOk);
    EXPECT_EQ(Head(*reply).Checksum(), FrameChecksum(reply->data()));
    const Bytes info = Data(*reply, 34);
    EXPECT_EQ(info[5], 11);               // keys
    EXPECT_EQ(info[11], 50);              // DPI step
    EXPECT_EQ(ReadLe16(&info[12]), 518);  // highest slider position
    EXPECT_EQ(ReadLe16(&info[14]), 100);  // lowest DPI
    EXPECT_EQ(info[18], 32);              // macro memory units

    // A 75-byte settings block at block 1 goes out as 56 + 19 bytes.
    Bytes block(75);
    // Bytes 1 to 75, so each position reads back distinguishable.
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    reply = c->Exchange(
        MakeRequest(kCmdWriteLight, 56, 0x80, Bytes(block.begin(), block.begin() + 56)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Head(*reply).status, kStatusOk);
    // The second part starts at 0x80 + 56 = 0xB8 and carries the remaining 75 − 56 = 19 bytes.
    reply =
        c->Exchange(MakeRequest(kCmdWriteLight, 19, 0xB8, Bytes(block.begin() + 56, block.end())));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Head(*reply).status, kStatusOk);

    // One reply carries at most 56 bytes, so the wire read checks the first part and the firmware
    // memory check covers all 75.
    reply = c->Exchange(MakeRequest(kCmdReadLight, 56, 0x80));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Data(*reply, 56), Bytes(block.begin(), block.begin() + 56));
    EXPECT_EQ(sim_.Device(Model::Mouse).ReadRegion(RegionId::Light, 0x80, 75), block);

    // The log holds this mouse's requests in order: the info read, two writes and the read, so
    // index 1 is the first write.
    const auto log = sim_.Requests(Model::Mouse);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(Head(log[1].frame).command, kCmdWriteLight);
    EXPECT_EQ(log[1].link, Link::Cable);
}

// Reads the firmware's memory directly, with nothing plugged, so these are the values before any
// request.
TEST_F(SimTest, DefaultMemoryFollowsTheDeviceLayouts) {
    Firmware& mouse = sim_.Device(Model::Mouse);
    // Mouse key entries are 3 bytes each, 11 keys × 3 = 33; the checks cover the first, the ninth
    // and the eleventh entry.
    const Bytes keys = mouse.ReadRegion(RegionId::Keys, 0, 33);
    EXPECT_EQ(Bytes(keys.begin(), keys.begin() + 3), (Bytes{0x10, 0x01, 0x00}));
    EXPECT_EQ(Bytes(keys.begin() + 24, keys.begin() + 27), (Bytes{0xA0, 0x1B, 0x00}));
    EXPECT_EQ(Bytes(keys.begin() + 30, keys.begin() + 33), (Bytes{0x14, 0x78, 0x02}));
    // The first 80 bytes of light block 0: byte 0 is the active block, byte 12 the active DPI
    // stage, and stage 1's entry begins at 14 + 9.
    const Bytes block0 = mouse.ReadRegion(RegionId::Light, 0, 80);
    EXPECT_EQ(block0[0], 0);   // active block
    EXPECT_EQ(block0[12], 1);  // active DPI stage
    // Stage 1: enabled, 800 DPI = 100 + 50 × 14.
    EXPECT_EQ(block0[14 + 9], 1);
    // The 16-bit value 14 is a slider position; with the info's DPI step of 50 and lowest DPI of
    // 100 it gives 100 + 50 × 14 = 800.
    EXPECT_EQ(ReadLe16(&block0[14 + 9 + 2]), 14);

    Firmware& kbd = sim_.Device(Model::Keyboard);
    // The keyboard's key count is 126, so its last key entry starts at 125 × 3 and its Attrs
    // region holds one byte per key.
    EXPECT_EQ(kbd.ReadRegion(RegionId::Info)[5], 126);
    EXPECT_EQ(kbd.ReadRegion(RegionId::Keys, 125 * 3, 3), (Bytes{0x20, 0x80, 0x00}));
    EXPECT_EQ(kbd.RegionSize(RegionId::Attrs), 126u);
    EXPECT_EQ(kbd.ReadRegion(RegionId::Light, 0, 1)[0], 0);  // record selector

    EXPECT_EQ(sim_.Device(Model::MousePad).ReadRegion(RegionId::Power), (Bytes{80, 0, 0, 0, 0, 1}));
}

// One firmware serves both links: a write by cable shows up by receiver, and the light read by
// receiver equals the firmware memory.
TEST_F(SimTest, ReceiverReachesTheSameFirmware) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    auto cable = Open(Model::Mouse);
    auto receiver = Open(Model::Mouse, Link::Receiver);

    const Bytes payload = {9, 8, 7, 6};
    ASSERT_TRUE(cable->Exchange(MakeRequest(kCmdWriteMacroData, 4, 100, payload)));
    auto reply = receiver->Exchange(MakeRequest(kCmdReadLight, 24, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Data(*reply, 24), sim_.Device(Model::Mouse).ReadRegion(RegionId::Light, 0, 24));
    EXPECT_EQ(sim_.Device(Model::Mouse).ReadRegion(RegionId::Macro, 100, 4), payload);

    // A linked receiver answers the link query with 0xFF as its first payload byte; unlinked, it
    // answers with 0xAA as the next test shows.
    reply = receiver->Exchange(MakeRequest(kCmdQueryLink));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Head(*reply).command, kCmdQueryLink);
    EXPECT_EQ((*reply)[kFramePayloadOffset], 0xFF);

    // The wireless flag of the power status tells the link the question came over.
    reply = receiver->Exchange(MakeRequest(kCmdReadPowerStatus, 6, 0));
    ASSERT_TRUE(reply);
    // The two replies differ only in byte 3.
    EXPECT_EQ(Data(*reply, 6), (Bytes{80, 0, 0, 1, 0, 0}));
    reply = cable->Exchange(MakeRequest(kCmdReadPowerStatus, 6, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Data(*reply, 6), (Bytes{80, 0, 0, 0, 0, 0}));
}

TEST_F(SimTest, UnlinkedReceiverAnswersEveryRequestWithAA) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    auto receiver = Open(Model::Mouse, Link::Receiver);
    // Unlinking after opening keeps the socket connected; the receiver then answers each request
    // itself with command 0xAA and a zero first payload byte.
    sim_.SetReceiverLinked(false);
    for (uint8_t code : {kCmdQueryLink, kCmdReadDeviceInfo, kCmdWriteLight}) {
        const auto reply = receiver->Exchange(MakeRequest(code, 4, 0, {1, 2, 3, 4}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(Head(*reply).command, 0xAA);
        EXPECT_EQ((*reply)[kFramePayloadOffset], 0);
    }
    EXPECT_EQ(sim_.Device(Model::Mouse).Counters().requests, 0u);  // nothing reached the mouse
    // Linking again restores normal answers on the same connection.
    sim_.SetReceiverLinked(true);
    const auto reply = receiver->Exchange(MakeRequest(kCmdQueryLink));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[kFramePayloadOffset], 0xFF);
}

// A request with the status byte its reply must carry.
struct StatusCase {
    const char* name;
    Frame request;
    uint8_t status;
};

TEST_F(SimTest, StatusByteJudgesEachRequest) {
    // A valid frame whose stored checksum is then flipped in its lowest bit, so only the checksum
    // is wrong.
    Frame bad_sum = MakeRequest(kCmdReadDeviceInfo, 8, 0);
    FrameHeader wrong = Head(bad_sum);
    wrong.SetChecksum(wrong.Checksum() ^ 0x01);
    WriteFrameHeader(bad_sum.data(), wrong);
    // Bounds these cases show: length at most 56, macro writes ending by 4096, the default 32
    // units × 128 bytes (4092 + 4 passes, 4092 + 8 fails), light frame pages 0 to 3 of 512 bytes,
    // key table writes at 512 refused; a bad checksum gives kStatusFailed, every other refusal
    // kStatusRejected.
    const StatusCase cases[] = {
        {"bad checksum", bad_sum, kStatusFailed},
        {"unknown command", MakeRequest(0x42), kStatusRejected},
        {"length over 56", MakeRequest(kCmdReadLight, 57, 0), kStatusRejected},
        {"past the info block", MakeRequest(kCmdReadDeviceInfo, 8, 30), kStatusRejected},
        {"key table bank 1", MakeRequest(kCmdWriteKeyTable, 3, 512, {1, 2, 3}), kStatusRejected},
        {"past macro memory", MakeRequest(kCmdWriteMacroData, 8, 4092), kStatusRejected},
        {"last macro bytes", MakeRequest(kCmdWriteMacroData, 4, 4092), kStatusOk},
        {"light frame page 3", MakeRequest(kCmdWriteLightFrame, 8, 3 * 512), kStatusOk},
        {"light frame page 4", MakeRequest(kCmdWriteLightFrame, 8, 4 * 512), kStatusRejected},
        {"session begin", MakeRequest(kCmdSessionBegin), kStatusOk},
        {"light notice", MakeRequest(kCmdLightControlNotice), kStatusOk},
    };
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    auto c = Open(Model::Mouse);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto reply = c->Exchange(tc.request);
        ASSERT_TRUE(reply);
        // Every reply, refused or not, echoes its request's command.
        EXPECT_EQ(Head(*reply).command, Head(tc.request).command);
        EXPECT_EQ(Head(*reply).status, tc.status);
    }
    // Only the first case had a bad checksum, so the count is 1.
    EXPECT_EQ(sim_.BadChecksums(Model::Mouse), 1u);
    const auto counters = sim_.Device(Model::Mouse).Counters();
    // Session begin and light notice each ran once, through their own cases only.
    EXPECT_EQ(counters.sessions_begun, 1u);
    EXPECT_EQ(counters.light_notices, 1u);
}

TEST_F(SimTest, StreamedFramesAreKeptAndCounted) {
    ASSERT_TRUE(sim_.Plug(Model::Keyboard));
    auto c = Open(Model::Keyboard);
    // Each frame goes out as two reports, 56 bytes at 0 and 10 at 56, so three frames make six
    // reports.
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(c->Exchange(MakeRequest(kCmdStreamLightFrame, 56, 0, Bytes(56, uint8_t(f)))));
        ASSERT_TRUE(c->Exchange(MakeRequest(kCmdStreamLightFrame, 10, 56, Bytes(10, uint8_t(f)))));
    }
    const auto counters = sim_.Device(Model::Keyboard).Counters();
    EXPECT_EQ(counters.stream_frames, 3u);
    EXPECT_EQ(counters.stream_reports, 6u);
    // Bytes 60 and 61 lie in the second report of the last frame, whose bytes are all 2.
    EXPECT_EQ(sim_.Device(Model::Keyboard).ReadRegion(RegionId::Stream, 60, 2), (Bytes{2, 2}));
}

// What a client sees for one faulted request.
enum class Seen { NoReply, WrongEcho, Rejected, Failed, AA, Late, Unplugged, BadChecksum };

// A fault to inject and what the client must see for the request it hits.
struct FaultCase {
    const char* name;
    Fault fault;
    Seen seen;
};

TEST_F(SimTest, EachFaultKindShowsOnTheWire) {
    const FaultCase cases[] = {
        {"silence", {.kind = FaultKind::Silence}, Seen::NoReply},
        {"echo", {.kind = FaultKind::WrongEcho}, Seen::WrongEcho},
        {"rejected", {.kind = FaultKind::StatusRejected}, Seen::Rejected},
        {"failed", {.kind = FaultKind::StatusFailed}, Seen::Failed},
        {"unreachable", {.kind = FaultKind::ReceiverUnreachable}, Seen::AA},
        {"delay", {.kind = FaultKind::Delay, .delay_ms = 150}, Seen::Late},
        {"unplug", {.kind = FaultKind::UnplugMidTransfer}, Seen::Unplugged},
        {"badsum", {.kind = FaultKind::BadReplyChecksum}, Seen::BadChecksum},
    };
    // Each case plugs the mouse afresh, lets one write through, then sends a one-byte marker write
    // to address 201 and checks the reply, the memory and the plug state.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ASSERT_TRUE(sim_.Plug(Model::Mouse));
        auto c = Open(Model::Mouse);
        Fault f = tc.fault;
        // With skip = 1 the write to address 200 passes and the fault hits the marker write at
        // 201.
        f.skip = 1;  // the first request passes untouched
        sim_.InjectFault(Model::Mouse, f);
        const Bytes marker = {0x5A};
        auto reply = c->Exchange(MakeRequest(kCmdWriteLight, 1, 200, {0x11}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(Head(*reply).status, kStatusOk);

        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c->Write(MakeRequest(kCmdWriteLight, 1, 201, marker)));
        // A silent fault would spend the full 2-second wait, so only 200 ms is waited for it.
        const auto msg = c->Read(tc.seen == Seen::NoReply ? 200 : 2000);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Whether the marker byte reached the firmware's memory at 201.
        const bool applied =
            sim_.Device(Model::Mouse).ReadRegion(RegionId::Light, 201, 1) == marker;
        switch (tc.seen) {
            case Seen::NoReply:
                EXPECT_FALSE(msg);
                EXPECT_FALSE(applied);
                break;
            case Seen::Unplugged:
                ASSERT_TRUE(msg);
                // The socket file is gone, the mouse counts as unplugged, and the write was not
                // applied.
                EXPECT_TRUE(msg->empty());  // end of file: the device went away
                EXPECT_FALSE(fs::exists(sim_.SocketPath(Model::Mouse, Link::Cable, 1)));
                EXPECT_FALSE(sim_.IsPlugged(Model::Mouse, Link::Cable));
                EXPECT_FALSE(applied);
                break;
            default: {
                ASSERT_TRUE(msg);
                // A reply is one 64-byte frame.
                ASSERT_EQ(msg->size(), 64u);
                const Bytes& r = *msg;
                const FrameHeader head = ReadFrameHeader(r.data());
                const bool checksum_ok = head.Checksum() == FrameChecksum(r.data());
                EXPECT_EQ(checksum_ok, tc.seen != Seen::BadChecksum);
                const uint8_t echo = head.command;
                // The echoed command is right except for a wrong-echo fault and a
                // receiver-unreachable fault, whose echo must be 0xAA.
                EXPECT_EQ(echo == kCmdWriteLight,
                          tc.seen != Seen::WrongEcho && tc.seen != Seen::AA);
                if (tc.seen == Seen::AA) {
                    EXPECT_EQ(echo, 0xAA);
                }
                const uint8_t st = head.status;
                EXPECT_EQ(st, tc.seen == Seen::Rejected ? kStatusRejected
                              : tc.seen == Seen::Failed ? kStatusFailed
                                                        : kStatusOk);
                // Rejected, failed and unreachable requests must leave memory untouched; wrong
                // echo, delay and bad checksum still apply the write.
                const bool should_apply =
                    tc.seen != Seen::Rejected && tc.seen != Seen::Failed && tc.seen != Seen::AA;
                EXPECT_EQ(applied, should_apply);
                if (tc.seen == Seen::Late) {
                    // A 10 ms margin below the injected 150 ms delay.
                    EXPECT_GE(waited, std::chrono::milliseconds(140));
                }
            }
        }
        // count = 1: the fault is used up.
        EXPECT_EQ(sim_.ActiveFaults(Model::Mouse), 0u);
        // The unplug case already unplugged the mouse; otherwise a session end shows the
        // connection still answers and the mouse is unplugged, so the next case's Plug succeeds.
        if (sim_.IsPlugged(Model::Mouse, Link::Cable)) {
            reply = c->Exchange(MakeRequest(kCmdSessionEnd));
            ASSERT_TRUE(reply);
            EXPECT_EQ(Head(*reply).command, kCmdSessionEnd);
            EXPECT_TRUE(sim_.Unplug(Model::Mouse));
        }
        // Resets the memory so one case's marker byte cannot show in the next case.
        sim_.Device(Model::Mouse).FactoryReset();
    }
}

TEST_F(SimTest, FaultsFollowLinkFilterAndCount) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    auto cable = Open(Model::Mouse);
    auto receiver = Open(Model::Mouse, Link::Receiver);
    // count = -1 keeps the fault for every matching request, and link = Receiver lets cable
    // requests through untouched.
    sim_.InjectFault(Model::Mouse,
                     {.kind = FaultKind::StatusFailed, .count = -1, .link = Link::Receiver});
    for (int i = 0; i < 3; ++i) {
        auto r = cable->Exchange(MakeRequest(kCmdSessionBegin));
        ASSERT_TRUE(r);
        EXPECT_EQ(Head(*r).status, kStatusOk);
        r = receiver->Exchange(MakeRequest(kCmdSessionBegin));
        ASSERT_TRUE(r);
        EXPECT_EQ(Head(*r).status, kStatusFailed);
    }
    // After three failed receiver requests the fault is still there; ClearFaults removes it.
    EXPECT_EQ(sim_.ActiveFaults(Model::Mouse), 1u);  // until cleared
    sim_.ClearFaults(Model::Mouse);
    const auto r = receiver->Exchange(MakeRequest(kCmdSessionBegin));
    ASSERT_TRUE(r);
    EXPECT_EQ(Head(*r).status, kStatusOk);
}

TEST_F(SimTest, DelayedDeviceDoesNotHoldUpOthers) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    ASSERT_TRUE(sim_.Plug(Model::Keyboard));
    auto mouse = Open(Model::Mouse);
    auto kbd = Open(Model::Keyboard);
    // The mouse's first request is held 400 ms; the second is written right after it on the same
    // connection.
    sim_.InjectFault(Model::Mouse, {.kind = FaultKind::Delay, .delay_ms = 400});
    ASSERT_TRUE(mouse->Write(MakeRequest(kCmdSessionBegin)));
    ASSERT_TRUE(mouse->Write(MakeRequest(kCmdSessionEnd)));  // queues behind the delayed one
    // The keyboard's exchange completes while the mouse is still held, so one device's delay does
    // not stall another.
    const auto k = kbd->Exchange(MakeRequest(kCmdReadDeviceInfo, 8, 0));
    ASSERT_TRUE(k);
    // Read(0) polls without waiting: the mouse has not answered yet.
    EXPECT_FALSE(mouse->Read(0));  // the mouse's reply is still pending
    const auto first = mouse->Read();
    const auto second = mouse->Read();
    ASSERT_TRUE(first && second);
    // After the delay both replies arrive in request order.
    EXPECT_EQ(Head(*first).command, kCmdSessionBegin);
    EXPECT_EQ(Head(*second).command, kCmdSessionEnd);
}

TEST_F(SimTest, InputReportsReachEveryConnection) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    auto a = Open(Model::Mouse);
    auto b = Open(Model::Mouse);
    auto rx = Open(Model::Mouse, Link::Receiver);
    // A cable notification reaches both cable connections as a three-byte input report: id 3, then
    // the 16-bit value low byte first, so 0x1132 gives 3, 0x32, 0x11.
    ASSERT_TRUE(sim_.SendNotification(Model::Mouse, Link::Cable, 0x1132));
    for (auto* c : {a.get(), b.get()}) {
        const auto msg = c->Read();
        ASSERT_TRUE(msg);
        EXPECT_EQ(*msg, (Bytes{3, 0x32, 0x11}));
    }
    // The receiver connection gets nothing from a cable notification within 50 ms.
    EXPECT_FALSE(rx->Read(50));
    ASSERT_TRUE(sim_.SendNotification(Model::Mouse, Link::Receiver, 0x401));
    const auto msg = rx->Read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, (Bytes{3, 0x01, 0x04}));

    // A reply is an input report too: every open file of the interface sees it.
    ASSERT_TRUE(a->Write(MakeRequest(kCmdSessionBegin)));
    // Client b reads the reply to a's request as well.
    for (auto* c : {a.get(), b.get()}) {
        const auto reply = c->Read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(Head(*reply).command, kCmdSessionBegin);
    }
    // Notifying a model not plugged on that link fails; neither the keyboard nor the headset was
    // plugged here.
    EXPECT_FALSE(sim_.SendNotification(Model::Keyboard, Link::Cable, 0x401));  // not plugged
    EXPECT_FALSE(sim_.SendNotification(Model::Headset, Link::Cable, 0x401));
}

TEST_F(SimTest, UnplugClosesConnectionsAndRemovesSockets) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    // Plug fails for a model already plugged on that link and for a receiver the mouse pad does
    // not have.
    EXPECT_FALSE(sim_.Plug(Model::Mouse));                     // already plugged
    EXPECT_FALSE(sim_.Plug(Model::MousePad, Link::Receiver));  // no such receiver
    auto c = Open(Model::Mouse);
    // A second connection, on interface 0, shows unplug closes every interface, not only the one
    // Open used.
    RawClient if0(sim_.SocketPath(Model::Mouse, Link::Cable, 0));
    ASSERT_TRUE(if0.ReadHello());
    ASSERT_TRUE(sim_.Unplug(Model::Mouse));
    EXPECT_FALSE(sim_.Unplug(Model::Mouse));
    // Each connection reads an empty message, the end of file its closed peer gives.
    for (auto* client : {c.get(), &if0}) {
        const auto msg = client->Read();
        ASSERT_TRUE(msg);
        EXPECT_TRUE(msg->empty());
    }
    EXPECT_FALSE(fs::exists(sim_.SocketPath(Model::Mouse, Link::Cable, 0)));
    EXPECT_FALSE(fs::exists(sim_.SocketPath(Model::Mouse, Link::Cable, 1)));
    // With the socket file gone, a new connection cannot be made.
    EXPECT_FALSE(RawClient(sim_.SocketPath(Model::Mouse, Link::Cable, 1)).connected());

    // Plugging again makes new sockets that answer requests.
    ASSERT_TRUE(sim_.Plug(Model::Mouse));  // and back
    auto again = Open(Model::Mouse);
    EXPECT_TRUE(again->Exchange(MakeRequest(kCmdSessionBegin)));
}

TEST_F(SimTest, HeadsetAnswersRequestsAndRecordsLedReports) {
    ASSERT_TRUE(sim_.Plug(Model::Headset));
    auto c = Open(Model::Headset);
    auto reply = c->Exchange(MakeRequest(kCmdReadLight, 21, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Head(*reply).status, kStatusOk);
    EXPECT_EQ(Data(*reply, 21), sim_.Device(Model::Headset).ReadRegion(RegionId::Light, 0, 21));

    // Twelve 17-byte reports starting with 0xFF, six with 0x22 and six with 0x44 in byte 1, byte 4
    // holding each report's number.
    for (uint8_t i = 0; i < 12; ++i) {
        std::array<uint8_t, 17> report{};
        report[0] = 0xFF;
        report[1] = i < 6 ? 0x22 : 0x44;
        report[2] = static_cast<uint8_t>(0xAA + i % 6);
        report[4] = i;
        ASSERT_TRUE(c->Write(report.data(), report.size()));
    }
    // Requests on one connection are handled in order, so once this reply arrives the twelve
    // reports before it have been recorded.
    ASSERT_TRUE(c->Exchange(MakeRequest(kCmdSessionEnd)));  // the reports are handled by now
    const auto reports = sim_.HeadsetReports();
    ASSERT_EQ(reports.size(), 12u);
    EXPECT_EQ(reports[0][0], 0xFF);
    EXPECT_EQ(reports[11][4], 11);
    // The last recorded report is the twelfth sent: number 11, with 0x44.
    EXPECT_EQ(reports[11][1], 0x44);
}

TEST_F(SimTest, TrafficSinkSeesRequestAndReply) {
    std::mutex m;
    std::vector<std::string> lines;
    // The list is guarded by a mutex and read only after the sink is removed.
    sim_.SetTraffic([&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    auto c = Open(Model::Mouse);
    ASSERT_TRUE(c->Exchange(MakeRequest(kCmdSessionBegin)));
    // Removing the sink before reading keeps any later traffic out of the list.
    sim_.SetTraffic(nullptr);
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 2u);
    // rfind at position 0 only checks the line's start: device and link, direction, then the
    // frame's first bytes in hex.
    EXPECT_EQ(lines[0].rfind("mouse/cable -> 04 01 00 01", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("mouse/cable <- 04 01 00 01", 0), 0u) << lines[1];
}

// The mouse's buttons change its memory as its firmware does and send the notification the
// program expects: 0x11 with the stage and block, 0x10 with the block, 0x403 for a key press.
TEST_F(SimTest, DeviceActionsChangeTheMemoryAndNotify) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    auto c = Open(Model::Mouse);
    // Stage 1 of block 0 switched off, so the steps pass over it.
    ASSERT_TRUE(sim_.Poke(Model::Mouse, RegionId::Light, 14 + 9, Bytes{0}));
    // Each row runs on the state the last one left: DpiUp from stage 1 goes to 2 (0x1120: stage 2,
    // block 0), DpiDown from 2 skips stage 1 to 0, and another DpiDown at 0 changes and sends
    // nothing; Block 3 brings block 3's own stage 1, BlockNext from 3 wraps to 0, and Block 0
    // while on 0 sends nothing.
    const struct {
        DeviceAction action;
        int value;
        std::optional<uint16_t> notification;
        uint8_t block, stage;  // afterwards: the active block and its active stage
    } cases[] = {
        {DeviceAction::DpiUp, 0, 0x1120, 0, 2},
        {DeviceAction::DpiDown, 0, 0x1100, 0, 0},
        {DeviceAction::DpiDown, 0, std::nullopt, 0, 0},  // the lowest: nothing changes
        {DeviceAction::DpiCycle, 0, 0x1120, 0, 2},
        {DeviceAction::Key, 5, 0x1130, 0, 3},
        {DeviceAction::Key, 0, 0x0403, 0, 3},
        {DeviceAction::Block, 3, 0x1003, 3, 1},
        {DeviceAction::BlockNext, 0, 0x1000, 0, 3},
        {DeviceAction::Block, 0, std::nullopt, 0, 3},
    };
    for (const auto& k : cases) {
        // The action's enum value × 100 plus the value tells the rows apart in the trace.
        SCOPED_TRACE(static_cast<int>(k.action) * 100 + k.value);
        const PressResult r = sim_.Press(Model::Mouse, k.action, k.value);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.notification, k.notification);
        const Bytes light = sim_.Device(Model::Mouse).ReadRegion(RegionId::Light);
        EXPECT_EQ(light[0], k.block);
        // Light blocks lie 128 bytes apart, each keeping its active stage at byte 12.
        EXPECT_EQ(light[k.block * 128u + 12], k.stage);
        if (k.notification) {
            EXPECT_EQ(r.sent_on, Link::Cable);
            const auto report = c->Read();
            ASSERT_TRUE(report);
            // The report carries id 3, then the notification's low byte and high byte.
            EXPECT_EQ(*report, (Bytes{3, static_cast<uint8_t>(*k.notification),
                                      static_cast<uint8_t>(*k.notification >> 8)}));
        }
    }
    // Rows without a notification sent nothing either.
    EXPECT_FALSE(c->Read(50));  // nothing more was sent
    // Refused: block 4 is past the four blocks 0 to 3, key 11 past the mouse's eleven keys 0 to
    // 10, and a keyboard has no DPI action.
    EXPECT_FALSE(sim_.Press(Model::Mouse, DeviceAction::Block, 4).done);
    EXPECT_FALSE(sim_.Press(Model::Mouse, DeviceAction::Key, 11).done);
    EXPECT_FALSE(sim_.Press(Model::Keyboard, DeviceAction::DpiUp).done);

    // Without its cable the mouse notifies through its receiver, and only while linked.
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Receiver));
    // With the cable gone, the receiver is the only link left for notifications.
    ASSERT_TRUE(sim_.Unplug(Model::Mouse));
    auto rx = Open(Model::Mouse, Link::Receiver);
    EXPECT_EQ(sim_.Press(Model::Mouse, DeviceAction::BlockNext).sent_on, Link::Receiver);
    ASSERT_TRUE(rx->Read());
    sim_.SetReceiverLinked(false);
    // BlockNext goes from block 1 to 2, so the notification is 0x1002, but while unlinked sent_on
    // is empty and nothing reaches the receiver.
    const PressResult away = sim_.Press(Model::Mouse, DeviceAction::BlockNext);
    EXPECT_EQ(away.notification, 0x1002);
    EXPECT_FALSE(away.sent_on);
    EXPECT_FALSE(rx->Read(50));
}

TEST_F(SimTest, PlugWithChosenInformationBytes) {
    // Chosen values appear at fixed offsets of the info read: keys at 5, sensor at 9, DPI step at
    // 11, highest slider at 12, lowest DPI at 14, macro units at 18, the 16-bit values low byte
    // first.
    DeviceInfo info;
    info.sensor = 0x1234;
    info.dpi_step = 100;
    info.max_slider = 259;
    info.lowest_dpi = 200;
    info.key_count = 200;
    info.macro_units = 8;
    ASSERT_TRUE(sim_.Plug(Model::Mouse, Link::Cable, info));
    EXPECT_FALSE(sim_.Plug(Model::Mouse, Link::Cable, info));  // already plugged
    auto c = Open(Model::Mouse);
    const auto reply = c->Exchange(MakeRequest(kCmdReadDeviceInfo, 20, 0));
    ASSERT_TRUE(reply);
    const Bytes bytes = Data(*reply, 20);
    EXPECT_EQ(bytes[5], 200);
    EXPECT_EQ(bytes[9] | bytes[10] << 8, 0x1234);
    EXPECT_EQ(bytes[11], 100);
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 259);
    EXPECT_EQ(bytes[14] | bytes[15] << 8, 200);
    EXPECT_EQ(bytes[18], 8);
    // Macro memory is macro_units × 128 bytes, 8 × 128 = 1024, and Attrs holds one byte per key,
    // 200.
    EXPECT_EQ(sim_.Device(Model::Mouse).RegionSize(RegionId::Macro), 1024u);
    EXPECT_EQ(sim_.Device(Model::Mouse).RegionSize(RegionId::Attrs), 200u);
    // The macro memory's end is where the device says it is.
    const auto beyond = c->Exchange(MakeRequest(kCmdWriteMacroData, 8, 1020, Bytes(8, 1)));
    ASSERT_TRUE(beyond);
    EXPECT_EQ(Head(*beyond).status, kStatusRejected);
}

// A watch gets a time-stamped line for each change of its range, whoever made it, and nothing
// after it ended.
TEST_F(SimTest, WatchReportsEveryChangeWithItsTime) {
    ASSERT_TRUE(sim_.Plug(Model::Mouse));
    auto c = Open(Model::Mouse);
    std::mutex m;
    std::vector<std::string> lines;
    // Watches light bytes 0 to 12; the lines are guarded by a mutex and read only after the watch
    // has ended.
    const uint64_t id = sim_.Watch(Model::Mouse, RegionId::Light, 0, 13, [&](std::string_view l) {
        std::lock_guard lock(m);
        lines.emplace_back(l);
    });
    ASSERT_NE(id, 0u);
    // 500 + 13 passes the light region's 512 bytes, so the watch is refused with id 0.
    EXPECT_EQ(sim_.Watch(Model::Mouse, RegionId::Light, 500, 13, [](std::string_view) {}), 0u);
    timespec before{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    // The write to byte 2 gives the first line; the write to 200 lies outside the range and gives
    // none.
    ASSERT_TRUE(c->Exchange(MakeRequest(kCmdWriteLight, 1, 2, Bytes{3})));    // brightness
    ASSERT_TRUE(c->Exchange(MakeRequest(kCmdWriteLight, 1, 200, Bytes{3})));  // elsewhere
    ASSERT_TRUE(sim_.Poke(Model::Mouse, RegionId::Light, 0, Bytes{1}));
    // DpiUp on block 1 changes byte 128 + 12, outside the range; the Block 0 press then sets byte
    // 0 back to 0 and gives the third line.
    sim_.Press(Model::Mouse, DeviceAction::DpiUp);  // block 1's stage: not in the range
    sim_.Press(Model::Mouse, DeviceAction::Block, 0);
    // A watch ends once: the second Unwatch fails and the later poke gives no line.
    EXPECT_TRUE(sim_.Unwatch(id));
    EXPECT_FALSE(sim_.Unwatch(id));
    ASSERT_TRUE(sim_.Poke(Model::Mouse, RegionId::Light, 0, Bytes{2}));
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 3u);
    const std::string tail[] = {
        " mouse light 0000: 00 00 03 02 00 00 ff 00 00 00 00 03 01",
        " mouse light 0000: 01 00 03 02 00 00 ff 00 00 00 00 03 01",
        " mouse light 0000: 00 00 03 02 00 00 ff 00 00 00 00 03 01",
    };
    // Each line starts with a monotonic time in seconds; the first must not be earlier than the
    // clock read before the changes, less 1 µs for rounding, and each later one not earlier than
    // the one before.
    double last = before.tv_sec + before.tv_nsec / 1e9 - 1e-6;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t space = lines[i].find(' ');
        EXPECT_EQ(lines[i].substr(space), tail[i]);
        const double at = std::stod(lines[i].substr(0, space));
        EXPECT_GE(at, last) << lines[i];
        last = at;
    }
}

// The help text and the commands accepted come from one table: every command the help names
// is known, and every answer below is what the table's handler gives.
TEST_F(SimTest, ConsoleHelpNamesEveryCommandItTakes) {
    Console console(sim_, nullptr);
    const std::string help = Console::Help();
    size_t named = 0;
    // Command lines of the help start with exactly two spaces and the name; lines indented further
    // continue the line above and are skipped.
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
        if (help.compare(at + 1, 2, "  ") != 0 || help[at + 3] == ' ')
            continue;  // a continuation line
        const std::string name = help.substr(at + 3, help.find_first_of(" \n", at + 3) - at - 3);
        // Each named command, run without arguments, must not get the unknown-command answer.
        EXPECT_EQ(console.Execute(name).text.find("unknown command"), std::string::npos) << name;
        ++named;
    }
    // The help names 17 commands.
    EXPECT_EQ(named, 17u);
    EXPECT_EQ(console.Execute("quit").text, "bye\n");
}

TEST_F(SimTest, ConsoleExplainsBadCommands) {
    Console console(sim_, nullptr);
    // The rows share one console and simulator, so order matters: "plug mouse" succeeds and then
    // is already plugged, the battery row's 42 and 1 show in the power dump as 2a 01, watch 1
    // exists before it ends, and the mouse is unplugged before the plugs with options.
    const std::pair<const char*, const char*> cases[] = {
        {"plug toaster", "error: unknown device 'toaster'"},
        {"plug mousepad:receiver", "error: only the mouse and the keyboard have a receiver"},
        {"plug mouse:wifi", "error: unknown link 'wifi'"},
        {"notify mouse 0x401", "error: mouse:cable is not plugged"},
        {"fault mouse gremlins", "error: unknown fault 'gremlins'"},
        {"fault mouse delay", "error: a delay fault needs delay=MS"},
        {"fault mouse echo count=0", "error: bad option 'count=0'"},
        {"battery mouse 120", "error: battery level must be 0..100"},
        {"dump mouse attic", "error: unknown region 'attic'"},
        {"dump mouse info 40", "error: address out of range"},
        {"frobnicate", "error: unknown command 'frobnicate'"},
        {"plug mouse", "plugged mouse:cable"},
        {"plug mouse", "error: mouse:cable is already plugged"},
        {"notify mouse 401", "sent 0x0401 to mouse:cable"},
        {"battery mouse 42 1", "mouse battery 42%, charging state 1"},
        {"fault mouse echo skip=2 count=-1 link=receiver", "fault echo set on mouse"},
        {"dump mouse power", "0000: 2a 01 00 00 00 00"},
        {"press mouse dpi-up", "mouse dpi-up: sent 0x1120 by cable"},
        {"press mouse:receiver block 1", "mouse block 1: 0x1001 not sent (no link carries it)"},
        {"press mouse block", "error: block needs a number"},
        {"press mouse nudge", "error: unknown action 'nudge'"},
        {"press keyboard dpi-up", "error: only the mouse has device actions"},
        {"poke mouse light 0 00 zz", "error: bad byte 'zz'"},
        {"poke mouse power 4 01 02 03", "error: the bytes do not fit the region (size 6)"},
        {"poke mouse light 0 00", "poked 1 bytes into mouse light at 0000"},
        {"watch mouse light 500 20", "error: the range goes beyond the region (size 512)"},
        {"watch mouse power 0 2", "watch 1 on mouse power 0000..0001\n"},
        {"unwatch 7", "error: no watch 7"},
        {"unwatch 1", "watch 1 ended"},
        {"unplug mouse", "unplugged mouse:cable"},
        {"plug mouse keys=300", "error: keys must be from 0 to 255"},
        {"plug mouse macro-memory=100", "error: macro-memory must be a multiple of 128"},
        {"plug mouse colour=1", "error: bad option 'colour=1'"},
        {"plug mouse keys=12 macro-memory=0x400", "plugged mouse:cable"},
        {"dump mouse info 5 1", "0005: 0c"},
    };
    // Each answer must start with the expected text; longer answers, such as extra dump lines,
    // still pass.
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        const auto answer = console.Execute(command);
        EXPECT_EQ(answer.text.rfind(expected, 0), 0u) << answer.text;
        EXPECT_FALSE(answer.quit);
    }
    // The echo fault set with count = -1 is still active at the end.
    EXPECT_EQ(sim_.ActiveFaults(Model::Mouse), 1u);
    EXPECT_TRUE(console.Execute("quit").quit);
}

// Runs the built tool: start it, ask it over its control socket, quit through stdin.
TEST(SimTool, ServesControlSocketAndQuitsOnStdin) {
    TempDir dir;
    const std::string simdir = dir.path() + "/s";
    // The tool's stdin is the pipe's read end, so writing "quit" into in[1] ends it; its stdout
    // goes to out.txt in the temporary folder.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, (dir.path() + "/out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Path of the built tool, fixed when the test is compiled.
    const std::string tool = ZEPHO7_SIM_TOOL;
    std::vector<std::string> args = {tool, "--dir", simdir, "mouse", "keys=12", "mouse:receiver"};
    // posix_spawn takes a null-terminated array of writable strings, here pointing into args,
    // which outlives the call.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);

    // Waits up to 500 × 10 ms = 5 s for the control socket to appear.
    for (int i = 0; i < 500 && !fs::exists(simdir + "/control"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(simdir + "/control"));
    // The receiver mouse's socket shows the last argument was taken as a second plug.
    EXPECT_TRUE(fs::exists(simdir + "/mouse-receiver-if1.sock"));

    // A second run of the tool with --send passes one command over the control socket and prints
    // the answer.
    const std::string send = tool + " --dir " + simdir + " --send stats";
    FILE* p = ::popen(send.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string answer;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        answer += buf;
    }
    EXPECT_EQ(::pclose(p), 0);
    // The stats line for the mouse shows both links plugged and no requests yet.
    EXPECT_NE(answer.find("mouse    plugged=cable,receiver requests=0"), std::string::npos)
        << answer;
    // The command is quoted so the shell passes it as one argument; a failed popen gives an empty
    // answer and a test failure.
    const auto run = [&](const std::string& command) {
        FILE* q = ::popen((tool + " --dir " + simdir + " --send '" + command + "'").c_str(), "r");
        std::string out;
        while (q != nullptr && std::fgets(buf, sizeof buf, q) != nullptr) {
            out += buf;
        }
        EXPECT_EQ(q != nullptr ? ::pclose(q) : -1, 0) << command;
        return out;
    };
    // keys=12 from the tool's arguments shows as info byte 5, 0x0c.
    EXPECT_EQ(run("dump mouse info 5 1"), "0005: 0c\n");

    // A watch through --send: its lines come until the simulator goes.
    FILE* watch =
        ::popen((tool + " --dir " + simdir + " --send 'watch mouse light 0 1'").c_str(), "r");
    // The watch process keeps reading after its first answer line and at once prints the watched
    // bytes as they are.
    ASSERT_NE(watch, nullptr);
    ASSERT_NE(std::fgets(buf, sizeof buf, watch), nullptr);
    EXPECT_STREQ(buf, "watch 1 on mouse light 0000..0000\n");
    ASSERT_NE(std::fgets(buf, sizeof buf, watch), nullptr);
    EXPECT_NE(std::string(buf).find(" mouse light 0000: 00"), std::string::npos) << buf;
    // The block press sets byte 0 to 2, which the watch reports next.
    EXPECT_EQ(run("press mouse block 2"), "mouse block 2: sent 0x1002 by cable\n");
    ASSERT_NE(std::fgets(buf, sizeof buf, watch), nullptr);
    EXPECT_NE(std::string(buf).find(" mouse light 0000: 02"), std::string::npos) << buf;

    const char quit[] = "quit\n";
    // Only the five bytes of "quit\n", without the array's terminating null.
    ASSERT_EQ(::write(in[1], quit, sizeof quit - 1), static_cast<ssize_t>(sizeof quit - 1));
    int wstatus = -1;
    // Polls for the tool's exit for up to 5 s without blocking.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(in[1]);
    // The watch's output ends when the simulator exits, so fgets meets end of file.
    EXPECT_EQ(std::fgets(buf, sizeof buf, watch), nullptr);  // the watch ended with it
    EXPECT_EQ(::pclose(watch), 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // On exit the tool has removed its control socket and the mouse's cable socket.
    EXPECT_FALSE(fs::exists(simdir + "/control"));
    EXPECT_FALSE(fs::exists(simdir + "/mouse-cable-if1.sock"));
}

// The tool's help is made from its option table: every option it lists is taken (each tried
// with --help after it, so no simulator starts), and the usage names no option it does not list.
TEST(SimTool, HelpListsEveryOptionItTakes) {
    const std::string tool = ZEPHO7_SIM_TOOL;
    // Runs the tool through the shell with stderr folded into stdout, returns everything printed
    // and puts the exit status in status.
    const auto run = [&](const std::string& args, int& status) {
        FILE* p = ::popen((tool + " " + args + " 2>&1").c_str(), "r");
        std::string out;
        char buf[512];
        while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        status = p != nullptr ? ::pclose(p) : -1;
        return out;
    };
    int status = -1;
    const std::string help = run("--help", status);
    ASSERT_EQ(status, 0);
    // The option lines follow "\noptions:\n", 10 characters long, hence block + 10.
    const size_t block = help.find("\noptions:\n");
    ASSERT_NE(block, std::string::npos) << help;
    std::set<std::string> listed;
    std::istringstream lines(help.substr(block + 10));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> names;
        std::string word;
        // Words ending in a comma are aliases listed before the option's last name.
        while (words >> word && word.back() == ',') {
            names.push_back(word.substr(0, word.size() - 1));  // an alias
        }
        names.push_back(word);
        std::string value;
        words >> value;
        // A value word starting with a quote or a capital letter marks an option that takes a
        // value, so " x" is passed after it.
        const bool takes_value = !value.empty() && (value[0] == '"' || std::isupper(value[0]));
        for (const std::string& name : names) {
            listed.insert(name);
            const std::string out =
                run(name + (takes_value ? " x" : "") + " --help", status) + name;
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
        }
    }
    EXPECT_GE(listed.size(), 6u);
    // Every --word in the help, usage included, must be a listed option; the name ends at the
    // first character that is not a dash or a lower-case letter.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        const std::string name =
            help.substr(at, help.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at) - at);
        EXPECT_EQ(listed.count(name), 1u) << name;
    }
    // An unknown option is reported at the very start of the output and gives a non-zero status.
    EXPECT_EQ(run("--bogus", status).find("zepho7-sim: unknown option --bogus"), 0u);
    EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace zepho7::sim
