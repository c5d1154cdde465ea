// SPDX-License-Identifier: MIT
#include "browser_launch.h"

namespace tavex::tool {

std::string launch_page_text(const std::string& url) {
  return "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
         "\"><title>tavex-msr station</title>\n";
}

std::string open_by_hand_words(const std::string& why, const std::string& url) {
  return "no browser was opened: " + why + ". The station is serving; open this address in a browser yourself: " + url;
}

}  // namespace tavex::tool
