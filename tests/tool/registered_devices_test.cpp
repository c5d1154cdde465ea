// SPDX-License-Identifier: MIT
// The running virtual devices in the port listing: what a device registers is
// listed as a virtual device while its process and pseudo-terminal are there;
// stale entries are left out and cleared; a folder or an entry that is not the
// user's own is never read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "device_registry.h"
#include "port_search.h"
#include "pty_pair.h"

namespace tavex::tool {
namespace {

namespace fs = std::filesystem;
using common::DeviceRegistration;

class RegisteredDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavex-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys");
    fs::create_directories(root_ / "links");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path registry() const { return root_ / "registry"; }
  std::vector<SerialPort> list(const fs::path& folder) const {
    PortSearch search{
        (root_ / "dev").string(), (root_ / "sys").string(), {(root_ / "links").string()}, folder.string()};
    return list_serial_ports(search);
  }
  std::vector<SerialPort> list() const { return list(registry()); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(registry())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  common::PtyPair pty_;
};

TEST_F(RegisteredDevices, ARegisteredDeviceIsListedWithItsLinkUntilItEnds) {
  const fs::path link = root_ / "msr";
  fs::create_symlink(pty_.slave_path(), link);
  {
    const DeviceRegistration registration("tavex-msr-emulator", pty_.slave_path(), link.string(), registry().string());
    EXPECT_EQ(fs::status(registry()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::vector<SerialPort> ports = list();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].path, pty_.slave_path());
    EXPECT_EQ(ports[0].kind, SerialPort::Kind::virtual_device);
    EXPECT_EQ(kind_name(ports[0].kind), "virtual");
    EXPECT_EQ(ports[0].pid, getpid());
    EXPECT_EQ(ports[0].links, std::vector<std::string>{link.string()});
    EXPECT_EQ(ports[0].description,
              "virtual reader/encoder served by tavex-msr-emulator (pid " + std::to_string(getpid()) + ")");
  }
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(entries().empty());
}

// A link in a link folder that points at a registered device is listed under
// it, once; its own --link is left out once another device took the name.
TEST_F(RegisteredDevices, LinksJoinTheDeviceAndAStolenLinkIsLeftOut) {
  const common::PtyPair other;
  const fs::path link = root_ / "links" / "msr";
  fs::create_symlink(other.slave_path(), link);
  const DeviceRegistration registration("tavex-msr-emulator", pty_.slave_path(), link.string(), registry().string());
  const DeviceRegistration other_registration("tavex-msr-emulator", other.slave_path(), link.string(),
                                              (root_ / "registry").string());
  std::vector<SerialPort> ports = list();
  ASSERT_EQ(ports.size(), 2u);
  const auto mine =
      std::find_if(ports.begin(), ports.end(), [&](const SerialPort& port) { return port.path == pty_.slave_path(); });
  const auto theirs =
      std::find_if(ports.begin(), ports.end(), [&](const SerialPort& port) { return port.path == other.slave_path(); });
  ASSERT_NE(mine, ports.end());
  ASSERT_NE(theirs, ports.end());
  EXPECT_TRUE(mine->links.empty());
  EXPECT_EQ(theirs->links, std::vector<std::string>{link.string()});
  EXPECT_EQ(theirs->kind, SerialPort::Kind::virtual_device);
}

// Each of these entries outlived what it names: never listed, and removed.
TEST_F(RegisteredDevices, StaleEntriesAreLeftOutAndCleared) {
  const fs::path regular_file = root_ / "not-a-pty";
  std::ofstream(regular_file) << "";
  // A process that registered and died without a word (as under kill -9).
  const pid_t child = fork();
  if (child == 0) {
    const DeviceRegistration dying("tavex-msr-emulator", pty_.slave_path(), "", registry().string());
    _exit(0);  // runs no destructor
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_EQ(entries().size(), 1u);
  {
    // This process is alive, but what it names as its port is not a pty.
    const DeviceRegistration gone("tavex-msr-emulator", "/dev/pts/2147483647", "", registry().string());
    EXPECT_TRUE(list().empty());
  }
  {
    const DeviceRegistration file("tavex-msr-emulator", regular_file.string(), "", registry().string());
    EXPECT_TRUE(list().empty());
  }
  EXPECT_TRUE(entries().empty());
}

// A reused pid is not the registered process: the start times differ.
TEST_F(RegisteredDevices, AnotherProcessWithTheSamePidIsNotTheDevice) {
  fs::create_directory(registry());
  fs::permissions(registry(), fs::perms::owner_all);
  std::ofstream(registry() / ("emulator-" + std::to_string(getpid())))
      << "pid " << getpid() << "\nstart " << common::process_start_time(getpid()) + 1 << "\nprogram x\nport "
      << pty_.slave_path() << "\n";
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(RegisteredDevices, AnEntryOfAnotherOwnerIsIgnoredAndKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const DeviceRegistration registration("tavex-msr-emulator", pty_.slave_path(), "", registry().string());
  const fs::path entry = registry() / entries().at(0);
  ASSERT_EQ(chown(entry.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::exists(entry));
}

// A folder that others could have planted or can write to: nothing in it is
// listed, and no device registers there.
TEST_F(RegisteredDevices, AFolderThatIsNotTheUsersOwnIsNeverUsed) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<fs::path(const fs::path& good)> spoil;  // returns the folder to use
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a folder", false,
       [&](const fs::path& good) {
         fs::create_directory_symlink(good, root_ / "symlinked");
         return root_ / "symlinked";
       }},
      {"writable by others", false,
       [](const fs::path& good) {
         fs::permissions(good, fs::perms::all);
         return good;
       }},
      {"of another owner", true,
       [](const fs::path& good) {
         EXPECT_EQ(chown(good.c_str(), 65534, 65534), 0);
         return good;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    const fs::path good = root_ / (std::string("good-") + std::to_string(&c - cases.data()));
    const DeviceRegistration registration("tavex-msr-emulator", pty_.slave_path(), "", good.string());
    ASSERT_EQ(list(good).size(), 1u);
    const fs::path folder = c.spoil(good);
    EXPECT_TRUE(list(folder).empty());
    try {
      const DeviceRegistration refused("tavex-msr-emulator", pty_.slave_path(), "", folder.string());
      ADD_FAILURE() << "registered in " << folder;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
    }
  }
}

TEST(RegistryFolder, IsTheRuntimeFolderOrOneOfTheUsersOwnInTheTemporaryFolder) {
  struct Case {
    std::optional<std::string> runtime;
    std::string folder;
  };
  const std::string fallback = (fs::temp_directory_path() / ("tavex-msr-" + std::to_string(geteuid()))).string();
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000/tavex-msr"},
      {"relative/folder", fallback},  // not a runtime folder: the environment is not to be trusted
      {"", fallback},
      {std::nullopt, fallback},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    if (c.runtime) {
      setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(common::registry_folder(), c.folder) << (c.runtime ? *c.runtime : "(unset)");
  }
  if (original) {
    setenv("XDG_RUNTIME_DIR", original->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace tavex::tool
