// SPDX-License-Identifier: MIT
// The port listing on a made-up /dev and /sys: USB adapters with their
// descriptions and stable names, and ttyS ports only where a UART is behind them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "port_search.h"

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
    fs::create_directories(links());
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

  fs::path links() const { return root_ / "links"; }

  // With a registry folder of its own, so that no virtual device running on
  // this machine joins the list.
  std::vector<SerialPort> list() const {
    return list_serial_ports({dev().string(), sys().string(), {links().string()}, (root_ / "registry").string()});
  }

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

// Symbolic links from /dev, by-path and the link folders are listed under the
// port they point at; a link to a pseudo-terminal (a virtual device's --link)
// brings that port in; links to anything else are left out.
TEST_F(FakeMachine, SymbolicLinksAreListedUnderThePortTheyPointAt) {
  add_usb("ttyUSB0", "FTDI", "FT232R USB UART", "");
  write(dev() / "pts" / "7", "");
  write(root_ / "notes.txt", "");
  fs::create_directories(dev() / "serial" / "by-path");
  fs::create_symlink("../../ttyUSB0", dev() / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:1:1.0-port0");
  fs::create_symlink("ttyUSB0", dev() / "encoder");
  fs::create_symlink(dev() / "ttyUSB0", links() / "msr-usb");
  fs::create_symlink(dev() / "pts" / "7", links() / "msr");
  fs::create_symlink("/proc/self/fd/0", dev() / "stdin");  // whatever this process has open
  fs::create_symlink(root_ / "notes.txt", links() / "notes");
  fs::create_symlink(root_ / "gone", links() / "dangling");

  const std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].path, (dev() / "ttyUSB0").string());
  EXPECT_EQ(ports[0].links,
            (std::vector<std::string>{(dev() / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:1:1.0-port0").string(),
                                      (dev() / "encoder").string(), (links() / "msr-usb").string()}));
  EXPECT_TRUE(ports[0].by_id.empty());
  EXPECT_EQ(ports[1].kind, SerialPort::Kind::pty);
  EXPECT_EQ(fs::path(ports[1].path).filename(), "7");
  EXPECT_EQ(ports[1].links, std::vector<std::string>{(links() / "msr").string()});
  EXPECT_EQ(ports[1].description, "pseudo-terminal");
}

TEST_F(FakeMachine, AStableNameIsALinkToo) {
  add_usb("ttyUSB0", "FTDI", "FT232R USB UART", "");
  const fs::path by_id = dev() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART-if00-port0";
  fs::create_symlink("../../ttyUSB0", by_id);
  const std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].by_id, std::vector<std::string>{by_id.string()});
  EXPECT_EQ(ports[0].links, std::vector<std::string>{by_id.string()});
}

TEST(PortFilter, MatchesPathLinksKindOrDescriptionIgnoringCase) {
  const std::vector<SerialPort> ports = {
      {"/dev/ttyUSB0", SerialPort::Kind::usb, {}, {"/dev/serial/by-id/usb-FTDI-if00"}, "FTDI FT232R (USB 0403:6001)"},
      {"/dev/ttyS0", SerialPort::Kind::uart, {}, {}, "UART 16550A"},
      {"/dev/pts/3", SerialPort::Kind::pty, {}, {"/tmp/msr"}, "pseudo-terminal"},
  };
  const auto paths = [&](const std::string& text) {
    std::vector<std::string> found;
    for (const SerialPort& port : filter_ports(ports, text)) found.push_back(port.path);
    return found;
  };
  EXPECT_EQ(paths("").size(), 3u);
  EXPECT_EQ(paths("ftdi"), std::vector<std::string>{"/dev/ttyUSB0"});    // description and link
  EXPECT_EQ(paths("ttyS"), std::vector<std::string>{"/dev/ttyS0"});      // path
  EXPECT_EQ(paths("/tmp/MSR"), std::vector<std::string>{"/dev/pts/3"});  // link
  EXPECT_EQ(paths("PTY"), std::vector<std::string>{"/dev/pts/3"});       // kind
  EXPECT_EQ(paths("usb"), (std::vector<std::string>{"/dev/ttyUSB0"}));
  EXPECT_TRUE(paths("nothing like it").empty());
}

}  // namespace
}  // namespace tavex::tool
