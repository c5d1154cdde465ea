// SPDX-License-Identifier: MIT
#include "pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavex::common {

namespace {

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + step + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair(Master mode) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    fail("posix_openpt");
  }
  try {
    if (grantpt(master_) != 0) {
      fail("grantpt");
    }
    if (unlockpt(master_) != 0) {
      fail("unlockpt");
    }
    char name[256] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) {
      fail("ptsname_r");
    }
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
      fail("opening the slave side");
    }
    termios t{};
    if (tcgetattr(slave_, &t) != 0) {
      fail("tcgetattr");
    }
    cfmakeraw(&t);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
      fail("tcsetattr");
    }
    if (mode == Master::non_blocking) {
      const int flags = fcntl(master_, F_GETFL);
      if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail("making the master side non-blocking");
      }
    }
  } catch (...) {
    hang_up();
    throw;
  }
}

PtyPair::~PtyPair() { hang_up(); }

void PtyPair::hang_up() noexcept {
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
  if (slave_ >= 0) {
    ::close(slave_);
    slave_ = -1;
  }
}

}  // namespace tavex::common
