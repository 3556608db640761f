// `HidPort` over the simulated bus: finding the device, report lengths,
// both read variants, and a device that goes away.
#include "engine/handsets/hid_port.h"

#include <gtest/gtest.h>

#include "engine/handsets/sim/sim_environment.h"
#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets {
namespace {

using sim::Family;

class HidPortTest : public ::testing::Test {
 protected:
  sim::SimEnvironment env;
};

TEST_F(HidPortTest, NoDeviceNoPort) {
  // Only a doro device is on the bus, so the search for vendor 0x6993 and product 0xB001 finds
  // nothing and Read reports the device as unavailable with 2.
  env.plug(Family::doro);
  HidPort port(0x6993, 0xB001, "0", PortVariant::background);
  EXPECT_EQ(port.Open(), 0);
  EXPECT_FALSE(port.present());
  uint8_t buffer[kReportBufferSize];
  EXPECT_EQ(port.Read(buffer), 2);
}

TEST_F(HidPortTest, SkipsInterfacesThatDoNotOpenAndTakesTheFirstMatch) {
  auto held = sim::make_family_emulator(Family::castel);
  auto first = sim::make_family_emulator(Family::castel);
  auto second = sim::make_family_emulator(Family::castel);
  // This emulator is plugged as not openable, so Open must pass over it to the next matching
  // interface.
  env.bus().plug(held, /*openable=*/false);
  env.bus().plug(first);
  env.bus().plug(second);
  HidPort port(0x04B4, 0x0304, "0", PortVariant::background);
  ASSERT_EQ(port.Open(), 1);
  uint8_t report[2] = {9, 1};
  ASSERT_EQ(port.WriteReport(report, sizeof report), 1);
  EXPECT_EQ(report[0], 0) << "the report ID byte is set to 0";
  // Only the first openable match receives the write; the held one and the later one see nothing.
  EXPECT_TRUE(held->outputs().empty());
  ASSERT_EQ(first->outputs().size(), 1u);
  EXPECT_TRUE(second->outputs().empty());
  // The descriptor says 48 bytes of output: the report is padded to them.
  EXPECT_EQ(first->outputs()[0].size(), 49u);
  EXPECT_EQ(first->outputs()[0][1], 1);
}

TEST_F(HidPortTest, LengthsFromTheDescriptorElseFromTheFamily) {
  // The descriptor's 20 and 30 come back as 21 and 31 because the port's lengths include the
  // report ID byte.
  auto with = std::make_shared<sim::Emulator>(0x1234, 0x0001, sim::make_descriptor(20, 30, 0), false);
  env.bus().plug(with);
  HidPort port(0x1234, 0x0001, "0", PortVariant::background, ReportLengths{5, 6, 0, false});
  ASSERT_EQ(port.Open(), 1);
  EXPECT_EQ(port.lengths().input, 21);
  EXPECT_EQ(port.lengths().output, 31);
  port.Close();

  auto without = std::make_shared<sim::Emulator>(0x1234, 0x0002, sim::make_descriptor(20, 30, 0), false);
  // Without a descriptor the family's fallback lengths of 5 input and 6 output bytes are used
  // instead.
  env.bus().plug(without, true, /*with_descriptor=*/false);
  HidPort fallback(0x1234, 0x0002, "0", PortVariant::background, ReportLengths{5, 6, 0, false});
  ASSERT_EQ(fallback.Open(), 1);
  EXPECT_EQ(fallback.lengths().output, 6);
  uint8_t report[10] = {};
  fallback.WriteReport(report, sizeof report);
  EXPECT_EQ(without->outputs().at(0).size(), 6u) << "cut to the family's length";
}

TEST_F(HidPortTest, BackgroundReadsReportNewDataOnceAndTheDeviceGoing) {
  auto device = env.plug(Family::doro);
  HidPort port(0x0451, 0x1020, "0", PortVariant::background);
  ASSERT_EQ(port.Open(), 1);
  uint8_t buffer[kReportBufferSize] = {};
  // Open's own first read already started the reader, so this call finds the thread running but no
  // report yet.
  EXPECT_EQ(port.Read(buffer), 0);
  device->send_input({0, 104, 7});
  // The report arrives on the reader thread, so the test polls until Read sees it.
  ASSERT_TRUE(sim::eventually([&] { return port.Read(buffer) == 1; }));
  EXPECT_EQ(buffer[0], 0) << "the unnumbered report gets its ID byte";
  EXPECT_EQ(buffer[1], 104);
  EXPECT_EQ(buffer[2], 7);
  EXPECT_EQ(port.Read(buffer), 0) << "the same report is not new twice";

  env.bus().unplug(device);
  // After the unplug the reader's next read fails, which marks the port absent and turns Read's
  // answer into 2.
  EXPECT_TRUE(sim::eventually([&] { return port.Read(buffer) == 2; }));
  uint8_t report[4] = {};
  // The port is already marked absent, so the write is refused without touching the device.
  EXPECT_EQ(port.WriteReport(report, sizeof report), 0);
  port.Close();
  EXPECT_EQ(env.bus().open_handles(), 0) << "the reader has ended and let go";
}

TEST_F(HidPortTest, DirectReadsWaitForTheReplyAndAFailedWriteClosesThePort) {
  auto device = env.plug_yealink(yealink::kNoname);
  HidPort port(0x6993, 0xB001, "0", PortVariant::direct);
  ASSERT_EQ(port.Open(), 1);
  // A 17-byte request with its checksum set; the direct port reads the reply within a single Read
  // call, waiting up to kDirectReadWaitMs.
  uint8_t request[17] = {0, 0x87, 1};
  yealink::set_checksum(request);
  ASSERT_EQ(port.WriteReport(request, sizeof request), 1);
  uint8_t reply[kReportBufferSize] = {};
  EXPECT_EQ(port.Read(reply), 1);
  EXPECT_EQ(reply[1], 0x87);
  EXPECT_EQ(reply[5], 1);
  EXPECT_EQ(reply[6], 3);

  env.bus().unplug(device);
  // Writing to the unplugged device fails, which drops both handles and marks the port absent.
  EXPECT_EQ(port.WriteReport(request, sizeof request), 0);
  EXPECT_FALSE(port.present());
  EXPECT_EQ(port.Read(reply), 1) << "the direct variant always answers 1";
}

TEST_F(HidPortTest, FeatureReportsKeepTheirReportId) {
  auto device = env.plug(Family::linksys);
  HidPort port(0x13B1, 0x001D, "0", PortVariant::background);
  ASSERT_EQ(port.Open(), 1);
  EXPECT_TRUE(port.lengths().numbered);
  const uint8_t feature[9] = {4, 0xC1, 0x33, 0, 0x43, 7, 0x9A, 0x4F, 0x68};
  // SetFeature passes the buffer through unchanged, so the report ID 4 in byte 0 reaches the
  // device.
  EXPECT_EQ(port.SetFeature(feature, sizeof feature), 1);
  ASSERT_EQ(device->features().size(), 1u);
  EXPECT_EQ(device->features()[0], sim::Report(feature, feature + 9));
  device->send_input({3, 0xC3, 0x31, 0x11, 0, 2, '4', '2'});
  uint8_t buffer[kReportBufferSize] = {};
  ASSERT_TRUE(sim::eventually([&] { return port.Read(buffer) == 1; }));
  EXPECT_EQ(buffer[0], 3) << "numbered reports arrive with their ID";
  env.bus().unplug(device);
  // The write handle is still held here, but every send attempt fails on the unplugged device.
  EXPECT_EQ(port.SetFeature(feature, sizeof feature), 0);
}

}  // namespace
}  // namespace halvox::handsets
