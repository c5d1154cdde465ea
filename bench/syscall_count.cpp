// SPDX-License-Identifier: MIT
#include "syscall_count.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>

namespace tavex::bench {
namespace {

thread_local bool counting = false;
thread_local long calls = 0;

void count() noexcept {
  if (counting) {
    ++calls;
  }
}

// The C library's definition of name, looked up once.
template <class Function>
Function next(const char* name) noexcept {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void start_counting() noexcept {
  calls = 0;
  counting = true;
}

long stop_counting() noexcept {
  counting = false;
  return calls;
}

}  // namespace tavex::bench

using tavex::bench::count;
using tavex::bench::next;

extern "C" {

ssize_t read(int fd, void* buffer, size_t count_) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  count();
  return real(fd, buffer, count_);
}

ssize_t write(int fd, const void* buffer, size_t count_) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  count();
  return real(fd, buffer, count_);
}

int poll(pollfd* fds, nfds_t n, int timeout) {
  static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
  count();
  return real(fds, n, timeout);
}

// Every ioctl that the library makes passes a pointer or nothing.
int ioctl(int fd, unsigned long request, ...) noexcept {
  static const auto real = next<int (*)(int, unsigned long, void*)>("ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  count();
  return real(fd, request, argument);
}

int tcflush(int fd, int queue) noexcept {
  static const auto real = next<int (*)(int, int)>("tcflush");
  count();
  return real(fd, queue);
}

}  // extern "C"
