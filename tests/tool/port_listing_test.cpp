// SPDX-License-Identifier: MIT
// The port listing on a made-up /dev and /sys: USB adapters with their
// descriptions and stable names, and ttyS ports only where a UART is behind them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "port_listing.h"

namespace tavex::tool {
namespace {

namespace fs = std::filesystem;

class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavex-ports-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(dev() / "serial" / "by-id");
    fs::create_directories(sys() / "class" / "tty");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dev() const { return root_ / "dev"; }
  fs::path sys() const { return root_ / "sys"; }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }

  // A USB serial adapter: its device node, and its USB device in sysfs with
  // the tty below its interface, as the kernel lays them out.
  void add_usb(const std::string& tty, const std::string& manufacturer, const std::string& product,
               const std::string& serial) {
    write(dev() / tty, "");
    const fs::path usb = sys() / "devices" / "usb1" / ("1-" + tty);
    write(usb / "idVendor", "0403");
    write(usb / "idProduct", "6001");
    write(usb / "manufacturer", manufacturer);
    write(usb / "product", product);
    if (!serial.empty()) write(usb / "serial", serial);
    const fs::path port = usb / "1-1:1.0" / tty;
    fs::create_directories(port);
    fs::create_directories(sys() / "class" / "tty" / tty);
    fs::create_directory_symlink(port, sys() / "class" / "tty" / tty / "device");
  }

  void add_uart(const std::string& tty, int type) {
    write(dev() / tty, "");
    write(sys() / "class" / "tty" / tty / "type", std::to_string(type));
  }

  std::vector<SerialPort> list() const { return list_serial_ports(dev().string(), sys().string()); }

  fs::path root_;
};

TEST_F(FakeMachine, UsbAdaptersComeWithTheirDescriptionsAndStableNames) {
  add_usb("ttyUSB0", "FTDI", "FT232R USB UART", "A50285BI");
  add_usb("ttyACM0", "Acme", "Card Encoder", "");
  fs::create_symlink("../../ttyUSB0", dev() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  const std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].path, (dev() / "ttyACM0").string());
  EXPECT_EQ(ports[0].description, "Acme Card Encoder (USB 0403:6001)");
  EXPECT_TRUE(ports[0].by_id.empty());
  EXPECT_EQ(ports[1].path, (dev() / "ttyUSB0").string());
  EXPECT_EQ(ports[1].kind, SerialPort::Kind::usb);
  EXPECT_EQ(ports[1].description, "FTDI FT232R USB UART (USB 0403:6001, serial A50285BI)");
  ASSERT_EQ(ports[1].by_id.size(), 1u);
  EXPECT_EQ(fs::path(ports[1].by_id[0]).filename(), "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST_F(FakeMachine, SerialPortsWithoutAUartAreLeftOut) {
  add_uart("ttyS0", 4);
  add_uart("ttyS1", 0);
  add_uart("ttyS10", 1);
  add_uart("ttyS2", 4);
  write(dev() / "tty0", "");  // a virtual console: never a serial port

  const std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(fs::path(ports[0].path).filename(), "ttyS0");
  EXPECT_EQ(fs::path(ports[1].path).filename(), "ttyS2");
  EXPECT_EQ(fs::path(ports[2].path).filename(), "ttyS10");
  EXPECT_EQ(ports[0].kind, SerialPort::Kind::uart);
  EXPECT_EQ(ports[0].description, "UART 16550A");
  EXPECT_EQ(ports[2].description, "UART 8250");
}

TEST_F(FakeMachine, UsbPortsComeBeforeUarts) {
  add_uart("ttyS0", 4);
  add_usb("ttyUSB3", "FTDI", "FT232R USB UART", "");
  const std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].kind, SerialPort::Kind::usb);
  EXPECT_EQ(ports[1].kind, SerialPort::Kind::uart);
}

TEST_F(FakeMachine, NoPortsIsAnEmptyList) { EXPECT_TRUE(list().empty()); }

}  // namespace
}  // namespace tavex::tool
