// SPDX-License-Identifier: MIT
// tavexmsr-receive-timing: the receive path of the DLL under Wine, each
// figure beside its floor measured in the same run, on the same COM port and
// against the same peer (see wine-run for the ports):
//  - an empty completion poll against one bare ClearCommError (COM5, the
//    scripted peer idle);
//  - the MSR_CommTest round trip against PurgeComm + WriteFile + ReadFile of
//    the same bytes on a plain handle (COM6, the virtual reader/encoder);
//  - collecting a queued 229-byte three-track answer and a raw one against
//    one ReadFile of the same bytes (COM5).
// The DLL opens its port for overlapped I/O (so that a wait can be
// interrupted), and Wine completes each overlapped read or write through its
// server: the round trip and the queued answers have a second floor, the same
// calls on an overlapped handle, each followed by GetOverlappedResult. Also:
//  - answers paced in 1 ms steps at about 9600 and 115200 bit/s: from the
//    first byte seen to the collected answer, against a bare reader of a
//    plain handle (COM5).
// The DLL's kernel32 calls per call are counted through its import table.
// Times are medians of blocks, each block on a port opened for it (the port
// opens for one owner at a time). There is no target: Wine's serial layer is
// not Windows'.
//
//   tavexmsr-receive-timing [--quick]     --quick: a few rounds of each, to
//                                         show that it runs
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_answers.h"
#include "import_count.h"
#include "scripted_peer.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"

namespace tavex::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Rounds {
  int blocks;
  int per_block;
  int paced;
};

double seconds_of(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

bool failed_run = false;

void fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  failed_run = true;
}

struct Floor {
  const char* name;
  std::vector<double> seconds;
};

void report(const char* name, const std::vector<double>& library, const Kernel32Calls& calls,
            const std::vector<Floor>& floors) {
  const double l = median(library) * 1e6;
  std::printf("%s\n  %-46s %9.1f us  (%ld kernel32 calls, %ld of them clock reads)\n", name, "library", l, calls.all,
              calls.clock);
  for (const Floor& floor : floors) {
    const double f = median(floor.seconds) * 1e6;
    std::printf("  %-46s %9.1f us  ratio %6.2f\n", floor.name, f, f > 0 ? l / f : 0.0);
  }
}

// A plain handle on the port as a program without the library would open it:
// synchronous unless asked, raw 8N1 at 9600 bit/s, the same read time-outs.
HANDLE open_plain(const char* name, bool overlapped = false) {
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  DCB line{};
  line.DCBlength = sizeof line;
  COMMTIMEOUTS timeouts{MSR_RECEIVE_INTERVAL_MS, MSR_RECEIVE_TIMEOUT_PER_BYTE_MS, MSR_RECEIVE_TIMEOUT_MS,
                        MSR_SEND_TIMEOUT_PER_BYTE_MS, MSR_SEND_TIMEOUT_MS};
  if (!GetCommState(h, &line)) {
    CloseHandle(h);
    return nullptr;
  }
  line.BaudRate = 9600;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
  if (!SetCommState(h, &line) || !SetCommTimeouts(h, &timeouts)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

bool read_exactly(HANDLE h, std::uint8_t* into, DWORD count) {
  DWORD got = 0;
  return ReadFile(h, into, count, &got, nullptr) && got == count;
}

// An overlapped handle and the event of its operations.
struct OverlappedPort {
  HANDLE handle;
  HANDLE done;
};

bool finish(const OverlappedPort& port, OVERLAPPED& io, BOOL started, DWORD count) {
  DWORD moved = 0;
  return (started || GetLastError() == ERROR_IO_PENDING) && GetOverlappedResult(port.handle, &io, &moved, TRUE) &&
         moved == count;
}

bool read_exactly(const OverlappedPort& port, std::uint8_t* into, DWORD count) {
  OVERLAPPED io{};
  io.hEvent = port.done;
  return finish(port, io, ReadFile(port.handle, into, count, nullptr, &io), count);
}

bool write_all(const OverlappedPort& port, const std::uint8_t* bytes, DWORD count) {
  OVERLAPPED io{};
  io.hEvent = port.done;
  return finish(port, io, WriteFile(port.handle, bytes, count, nullptr, &io), count);
}

// Runs use(port) on an overlapped plain handle; false when it did not open.
bool with_overlapped(const char* name, const std::function<void(const OverlappedPort&)>& use) {
  const OverlappedPort port{open_plain(name, true), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  const bool opened = port.handle != nullptr && port.done != nullptr;
  if (opened) {
    use(port);
  }
  if (port.handle != nullptr) {
    CloseHandle(port.handle);
  }
  if (port.done != nullptr) {
    CloseHandle(port.done);
  }
  return opened;
}

// Times per call of each, in blocks that alternate between the library's
// device and a plain handle on the same port.
void empty_poll(const Rounds& rounds) {
  ScriptedPeer peer;
  if (!peer.available()) {
    return fail("no scripted peer: " + peer.problem());
  }
  std::vector<double> library, floor;
  Kernel32Calls calls;
  for (int block = 0; block < rounds.blocks; ++block) {
    msr_device* device = nullptr;
    if (msr_open(peer.path().c_str(), 9600, &device) != MSR_SUCCESS) {
      return fail("the device did not open on " + peer.path());
    }
    int rc = MSR_NO_DATA;
    library.push_back(seconds_of([&] {
                        for (int i = 0; i < rounds.per_block; ++i) rc |= msr_get_write_erase_status(device);
                      }) /
                      rounds.per_block);
    calls = kernel32_calls_of([&] { rc |= msr_get_write_erase_status(device); });
    msr_close(device);
    HANDLE h = open_plain(peer.path().c_str());
    if (h == nullptr) {
      return fail("no plain handle on " + peer.path());
    }
    DWORD errors = 0;
    COMSTAT status{};
    BOOL ok = TRUE;
    floor.push_back(seconds_of([&] {
                      for (int i = 0; i < rounds.per_block; ++i) ok &= ClearCommError(h, &errors, &status);
                    }) /
                    rounds.per_block);
    CloseHandle(h);
    if (rc != MSR_NO_DATA || !ok) {
      return fail("the empty poll found something");
    }
  }
  report("empty poll", library, calls, {{"one ClearCommError", floor}});
}

const std::uint8_t link_test_frame[2] = {0x1B, 0x65};

bool plain_link_test(HANDLE h) {
  std::uint8_t reply[2] = {};
  DWORD written = 0;
  return PurgeComm(h, PURGE_RXCLEAR) && WriteFile(h, link_test_frame, 2, &written, nullptr) && written == 2 &&
         read_exactly(h, reply, 2) && reply[0] == 0x1B && reply[1] == 0x79;
}

bool plain_link_test(const OverlappedPort& port) {
  std::uint8_t reply[2] = {};
  return PurgeComm(port.handle, PURGE_RXCLEAR) && write_all(port, link_test_frame, 2) && read_exactly(port, reply, 2) &&
         reply[0] == 0x1B && reply[1] == 0x79;
}

void round_trip(const Rounds& rounds) {
  const char* port = "COM6";  // the virtual reader/encoder answers every link test
  std::vector<double> library, floor, overlapped;
  Kernel32Calls calls;
  for (int block = 0; block < rounds.blocks; ++block) {
    if (MSR_InitComm(port, 9600) != MSR_SUCCESS) {
      return fail("MSR_InitComm on COM6");
    }
    bool ok = true;
    for (int i = 0; i < rounds.per_block / 4; ++i) {
      library.push_back(seconds_of([&] { ok = ok && MSR_CommTest() == MSR_CMD_OK; }));
    }
    calls = kernel32_calls_of([&] { ok = ok && MSR_CommTest() == MSR_CMD_OK; });
    MSR_ExitComm();
    HANDLE h = open_plain(port);
    if (h == nullptr) {
      return fail("no plain handle on COM6");
    }
    for (int i = 0; i < rounds.per_block / 4; ++i) {
      floor.push_back(seconds_of([&] { ok = ok && plain_link_test(h); }));
    }
    CloseHandle(h);
    ok = ok && with_overlapped(port, [&](const OverlappedPort& p) {
           for (int i = 0; i < rounds.per_block / 4; ++i) {
             overlapped.push_back(seconds_of([&] { ok = ok && plain_link_test(p); }));
           }
         });
    if (!ok) {
      return fail("a link test failed");
    }
  }
  report("MSR_CommTest round trip", library, calls,
         {{"PurgeComm + WriteFile + ReadFile", floor}, {"the same, overlapped, with GetOverlappedResult", overlapped}});
}

void queued_answer(const Rounds& rounds, bool raw) {
  ScriptedPeer peer;
  if (!peer.available()) {
    return fail("no scripted peer: " + peer.problem());
  }
  const std::vector<std::uint8_t> answer = raw ? bench::raw_answer() : bench::three_track_answer();
  std::vector<double> library, floor, overlapped;
  Kernel32Calls calls;
  std::vector<std::uint8_t> into(answer.size());
  for (int block = 0; block < rounds.blocks; ++block) {
    msr_device* device = nullptr;
    if (msr_open(peer.path().c_str(), 9600, &device) != MSR_SUCCESS) {
      return fail("the device did not open on " + peer.path());
    }
    bool ok = true;
    for (int i = 0; i < rounds.per_block / 4; ++i) {
      peer.send_now(answer);
      library.push_back(
          seconds_of([&] { calls = kernel32_calls_of([&] { ok = ok && bench::collect_answer(device, raw); }); }));
    }
    msr_close(device);
    HANDLE h = open_plain(peer.path().c_str());
    if (h == nullptr) {
      return fail("no plain handle on " + peer.path());
    }
    for (int i = 0; i < rounds.per_block / 4; ++i) {
      peer.send_now(answer);
      floor.push_back(seconds_of([&] { ok = ok && read_exactly(h, into.data(), static_cast<DWORD>(into.size())); }));
    }
    CloseHandle(h);
    ok = ok && into == answer;
    ok = ok && with_overlapped(peer.path().c_str(), [&](const OverlappedPort& p) {
           for (int i = 0; i < rounds.per_block / 4; ++i) {
             peer.send_now(answer);
             overlapped.push_back(
                 seconds_of([&] { ok = ok && read_exactly(p, into.data(), static_cast<DWORD>(into.size())); }));
           }
         });
    if (!ok || into != answer) {
      return fail("a queued answer was not collected");
    }
  }
  report(raw ? "queued 229-byte raw answer" : "queued 229-byte three-track answer", library, calls,
         {{"one ReadFile of the 229 bytes", floor}, {"the same, overlapped, with GetOverlappedResult", overlapped}});
}

// Scripts the answer in 1 ms steps of bytes_per_ms bytes each.
void script_paced(ScriptedPeer& peer, const std::vector<std::uint8_t>& answer, std::size_t bytes_per_ms) {
  peer.wait(ScriptedPeer::ms(20));  // the reader is asleep by then
  for (std::size_t at = 0; at < answer.size(); at += bytes_per_ms) {
    const std::size_t end = std::min(answer.size(), at + bytes_per_ms);
    peer.send(
        std::vector<std::uint8_t>(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(end)));
    if (end < answer.size()) {
      peer.wait(ScriptedPeer::ms(1));
    }
  }
}

// From the first byte seen to the collected answer, for the library (a wait,
// then the poll) and for a bare reader (a read of one byte, then of the rest).
bool paced_once(bool library, const std::vector<std::uint8_t>& answer, std::size_t bytes_per_ms,
                std::vector<double>& times) {
  ScriptedPeer peer;
  script_paced(peer, answer, bytes_per_ms);
  bool ok = false;
  if (library) {
    msr_device* device = nullptr;
    if (msr_open(peer.path().c_str(), 9600, &device) != MSR_SUCCESS) {
      return false;
    }
    peer.start();
    ok = msr_wait_answer(device, 5000) == 1;
    times.push_back(seconds_of([&] { ok = ok && bench::collect_answer(device, false); }));
    msr_close(device);
  } else {
    HANDLE h = open_plain(peer.path().c_str());
    if (h == nullptr) {
      return false;
    }
    COMMTIMEOUTS first_byte{0, 0, 5000, MSR_SEND_TIMEOUT_PER_BYTE_MS, MSR_SEND_TIMEOUT_MS};
    COMMTIMEOUTS rest{MSR_RECEIVE_INTERVAL_MS, MSR_RECEIVE_TIMEOUT_PER_BYTE_MS, MSR_RECEIVE_TIMEOUT_MS,
                      MSR_SEND_TIMEOUT_PER_BYTE_MS, MSR_SEND_TIMEOUT_MS};
    std::vector<std::uint8_t> into(answer.size());
    peer.start();
    ok = SetCommTimeouts(h, &first_byte) && read_exactly(h, into.data(), 1) && SetCommTimeouts(h, &rest);
    times.push_back(seconds_of(
        [&] { ok = ok && read_exactly(h, into.data() + 1, static_cast<DWORD>(into.size() - 1)) && into == answer; }));
    CloseHandle(h);
  }
  return peer.finish().empty() && ok;
}

void paced_answer(const Rounds& rounds, const char* name, std::size_t bytes_per_ms) {
  const std::vector<std::uint8_t> answer = bench::three_track_answer();
  std::vector<double> library, floor;
  for (int i = 0; i < rounds.paced; ++i) {
    if (!paced_once(true, answer, bytes_per_ms, library) || !paced_once(false, answer, bytes_per_ms, floor)) {
      return fail(std::string("a paced answer was not collected: ") + name);
    }
  }
  const double l = median(library) * 1e3;
  const double f = median(floor) * 1e3;
  std::printf("%s\n  %-46s %9.2f ms\n  %-46s %9.2f ms  ratio %6.3f, the library %+.2f ms\n", name,
              "library, first byte seen to the answer", l, "bare reader of a plain handle, the same", f,
              f > 0 ? l / f : 0.0, l - f);
}

}  // namespace
}  // namespace tavex::test

int main(int argc, char** argv) {
  using namespace tavex::test;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const Rounds rounds = quick ? Rounds{2, 8, 1} : Rounds{40, 200, 9};
  if (const std::string problem = count_kernel32_calls_of("tavexmsr.dll"); !problem.empty()) {
    std::printf("FAILED: %s\n", problem.c_str());
    return 1;
  }
  std::printf("Medians; kernel32 calls are the DLL's, per call.\n");
  empty_poll(rounds);
  round_trip(rounds);
  queued_answer(rounds, false);
  queued_answer(rounds, true);
  paced_answer(rounds, "paced at ~9600 bit/s (1 byte/ms)", 1);
  paced_answer(rounds, "paced at ~115200 bit/s (12 bytes/ms)", 12);
  if (!failed_run) {
    std::printf("all figures measured\n");
  }
  return failed_run ? 1 : 0;
}
