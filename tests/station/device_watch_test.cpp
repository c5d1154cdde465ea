// SPDX-License-Identifier: MIT
// The device watch in this process, on virtual devices on ptys, with a folder
// of links standing in for /dev/serial/by-id: a port named by its node is
// reopened after a replug by the stable name found at its first open, even
// though the adapter came back on another node. And which link is a port's
// stable name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "device_watch.h"
#include "event_hub.h"
#include "stable_names.h"
#include "station_service.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / ("tavex-watch-test-" + std::to_string(std::random_device()()))) {
    fs::create_directories(path_ / "by-id");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The next link event's data after the event numbered after, waiting up to limit.
std::string next_link_event(station::EventHub& events, std::uint64_t& after, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::optional<station::Event> event = events.next(after, left);
    if (!event) break;
    after = event->id;
    if (event->type == "link") return event->data;
  }
  return {};
}

TEST(DeviceWatch, ReopensARepluggedAdapterByItsStableName) {
  ScratchFolder folder;
  const fs::path by_id = folder / "by-id";
  const fs::path stable = by_id / "usb-tavex-test-if00-port0";
  auto first = std::make_unique<emulator::VirtualDevice>();
  fs::create_symlink(first->port_path(), stable);
  const std::string node = first->port_path();

  station::EventHub events;
  station::PortNames names{[&by_id](const std::string& path) { return tool::stable_port_name_in(path, by_id); }, {}};
  station::StationService service(node, node, batch::port_opener(node), 9600, events, names);
  EXPECT_EQ(service.device().body["stable_name"], stable.string());
  std::uint64_t seen = events.newest();
  const station::DeviceWatch watch(service, 100ms);

  // The adapter comes back on another node; its link goes while it is out.
  emulator::Options options;
  options.firmware = "TVX 2.00";
  emulator::VirtualDevice second(options);
  ASSERT_NE(second.port_path(), node);
  first.reset();
  fs::remove(stable);
  const std::string lost = next_link_event(events, seen, scaled(5s));
  EXPECT_NE(lost.find("\"state\":\"lost\""), std::string::npos) << lost;

  fs::create_symlink(second.port_path(), stable);
  const std::string back = next_link_event(events, seen, scaled(5s));
  EXPECT_NE(back.find("\"state\":\"open\""), std::string::npos) << back;
  EXPECT_NE(back.find("the encoder on " + stable.string() + " answers again"), std::string::npos) << back;
  // The device's state in the event is the new device's.
  EXPECT_NE(back.find("TVX 2.00"), std::string::npos) << back;
  const station::Json device = service.device().body;
  EXPECT_EQ(device["link"], "open") << device;
  EXPECT_EQ(device["firmware"], "TVX 2.00") << device;
}

TEST(StablePortName, IsTheFirstLinkInTheFolderThatLeadsToThePort) {
  ScratchFolder folder;
  const fs::path by_id = folder / "by-id";
  const emulator::VirtualDevice device;
  const emulator::VirtualDevice other;
  fs::create_symlink(device.port_path(), by_id / "usb-b");
  fs::create_symlink(device.port_path(), by_id / "usb-a");
  fs::create_symlink(other.port_path(), by_id / "usb-0-other");
  fs::create_symlink(device.port_path(), folder / "elsewhere");  // a link outside the folder, to the port
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {device.port_path(), (by_id / "usb-a").string()},               // the node: the first link by name
      {(folder / "elsewhere").string(), (by_id / "usb-a").string()},  // another link to it
      {(by_id / "usb-b").string(), (by_id / "usb-b").string()},       // a stable name already
      {"/dev/null", ""},                                              // no link leads there
      {(folder / "missing").string(), ""},                            // nothing there
  };
  for (const Case& c : cases) EXPECT_EQ(tool::stable_port_name_in(c.path, by_id.string()), c.expected) << c.path;
}

}  // namespace
}  // namespace tavex::test
