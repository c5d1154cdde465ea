// SPDX-License-Identifier: MIT
// What a failed open leaves in the thread's last error, through msr_open and
// MSR_InitComm on the fake kernel32: the cause, whichever call failed, still
// there after the calls that closed what had opened.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "fake_kernel32.h"
#include "tavexmsr_device.h"

namespace tavex::test {
namespace {

namespace fake = fake_kernel32;

struct CauseCase {
  std::string name;
  std::string failing;  // the kernel32 call that fails, if any
  DWORD failure_error;  // what it leaves for GetLastError
  DWORD file_type;
  DWORD applied_rate;  // 0: the one asked for
  const char* port;
  int baud;
  DWORD cause;  // the last error after the open
};

class Win32OpenCause : public ::testing::TestWithParam<CauseCase> {
 protected:
  void SetUp() override {
    fake::reset();
    const CauseCase& c = GetParam();
    fake::state().failing = c.failing;
    fake::state().failure_error = c.failure_error;
    fake::state().file_type = c.file_type;
    fake::state().applied_rate = c.applied_rate;
  }
  void TearDown() override {
    MSR_ExitComm();
    fake::reset();
  }
};

TEST_P(Win32OpenCause, IsTheLastErrorAfterAFailedOpen) {
  const CauseCase& c = GetParam();
  msr_device* device = nullptr;
  SetLastError(0);
  EXPECT_NE(msr_open(c.port, c.baud, &device), MSR_SUCCESS);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(GetLastError(), c.cause) << "msr_open";
  SetLastError(0);
  EXPECT_EQ(MSR_InitComm(c.port, c.baud), MSR_LINK_ERROR);
  EXPECT_EQ(GetLastError(), c.cause) << "MSR_InitComm";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Win32OpenCause,
    ::testing::Values(CauseCase{"NoSuchPort", "CreateFileA", ERROR_FILE_NOT_FOUND, FILE_TYPE_CHAR, 0, "COM3", 9600,
                                ERROR_FILE_NOT_FOUND},
                      CauseCase{"InUse", "CreateFileA", ERROR_ACCESS_DENIED, FILE_TYPE_CHAR, 0, "COM3", 9600,
                                ERROR_ACCESS_DENIED},
                      CauseCase{"NoCharacterDevice", "", 0, FILE_TYPE_DISK, 0, "C:\\card.txt", 9600, ERROR_BAD_DEVICE},
                      CauseCase{"LineSettingsUnreadable", "GetCommState", ERROR_NOT_SUPPORTED, FILE_TYPE_CHAR, 0,
                                "COM3", 9600, ERROR_NOT_SUPPORTED},
                      CauseCase{"RateRefused", "SetCommState", ERROR_INVALID_PARAMETER, FILE_TYPE_CHAR, 0, "COM3",
                                921600, ERROR_INVALID_PARAMETER},
                      CauseCase{"RateZero", "", 0, FILE_TYPE_CHAR, 0, "COM3", 0, ERROR_INVALID_PARAMETER},
                      CauseCase{"RateNotApplied", "", 0, FILE_TYPE_CHAR, 38400, "COM3", 31250, ERROR_INVALID_PARAMETER},
                      CauseCase{"QueuesRefused", "SetupComm", 31, FILE_TYPE_CHAR, 0, "COM3", 9600, 31},
                      CauseCase{"NullPort", "", 0, FILE_TYPE_CHAR, 0, nullptr, 9600, ERROR_INVALID_PARAMETER}),
    CaseName{});

}  // namespace
}  // namespace tavex::test
