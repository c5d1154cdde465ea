// SPDX-License-Identifier: MIT
#include "browser_launch.h"

namespace tavex::tool {

std::string launch_page_text(const std::string& url) {
  return "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
         "\"><title>tavex-msr station</title>\n";
}

}  // namespace tavex::tool
