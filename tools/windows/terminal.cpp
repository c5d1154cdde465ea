// SPDX-License-Identifier: MIT
// A console takes the prompt's escape sequences once it is asked to
// (virtual terminal processing, Windows 10 and later); one that refuses, and
// anything that is not a console (a pipe, a file), gets no prompt.
#include "terminal.h"

#include <windows.h>

namespace tavex::tool {

bool stderr_is_terminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || GetConsoleMode(error, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace tavex::tool
