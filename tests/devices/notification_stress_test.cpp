// Notification threads stopped and started again while the simulated mouse streams reports at
// them on both links. A stop closes the interface from the stopping thread at any moment, also
// while the notification thread is still handling the report it has just read; run under
// AddressSanitizer and ThreadSanitizer (its own small binary, so the sanitizer builds need
// nothing else).
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "devices/usb_device.h"
#include "sim_fixture.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;
using sim::Link;
using sim::Model;

struct Counting : CNerioUSBDevice {
    Counting() {
        DeviceSetup setup;
        setup.key_count = 11;
        setup.led_count = 4;
        setup.identity.info = kInterfaceSlots[4];
        Setup(setup);
    }
    ~Counting() override { StopThreads(); }
    void OnNotification(LinkKind, uint16_t) override { received.fetch_add(1); }
    std::atomic<int> received{0};
};

using NotificationStress = testing::SimTest;

TEST_F(NotificationStress, ThreadsStoppedWhileReportsArrive) {
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    ASSERT_TRUE(Sim().Plug(Model::Mouse, Link::Receiver));
    InterfaceSlot cable;
    cable.info = kInterfaceSlots[5];
    cable.path = MousePath(3);
    InterfaceSlot receiver;
    receiver.info = kInterfaceSlots[7];
    receiver.path = ReceiverPath(3);
    ASSERT_FALSE(cable.path.empty());
    ASSERT_FALSE(receiver.path.empty());

    Counting device;
    // A steady stream on both links, and one more report right before each stop, so that the
    // stop often falls while a thread is taking a report in.
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        uint16_t code = 0x1100;
        while (streaming.load()) {
            code = static_cast<uint16_t>(0x1100 | ((code + 1) & 0xFF));
            static_cast<void>(Sim().SendNotification(Model::Mouse, Link::Cable, code));
            static_cast<void>(Sim().SendNotification(Model::Mouse, Link::Receiver, code));
            std::this_thread::sleep_for(300us);
        }
    });

    std::minstd_rand random(7);
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(device.OpenNotificationCollection(cable, kLinkCable)) << round;
        ASSERT_TRUE(device.OpenNotificationCollection(receiver, kLinkReceiver)) << round;
        std::this_thread::sleep_for(1500us);
        static_cast<void>(Sim().SendNotification(Model::Mouse, Link::Cable, 0x1001));
        static_cast<void>(Sim().SendNotification(Model::Mouse, Link::Receiver, 0x1002));
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 120);
        while (std::chrono::steady_clock::now() < until) {
        }
        // Alternately the close of a removal and the stop of a page going away: both stop a
        // thread that may be reading.
        if (round % 2 == 0) {
            device.CloseNotificationCollection(kLinkCable);
            device.CloseNotificationCollection(kLinkReceiver);
        } else {
            device.RequestStopThreads();
        }
    }
    streaming.store(false);
    stream.join();
    device.StopThreads();
    EXPECT_FALSE(device.NotificationOpen(kLinkCable));
    EXPECT_FALSE(device.NotificationOpen(kLinkReceiver));
    EXPECT_GT(device.received.load(), kRounds);  // the threads did read
}

}  // namespace
}  // namespace zepho7::devices
