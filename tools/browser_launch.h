// SPDX-License-Identifier: MIT
// serve --open: the desktop's browser started on the station's address.
#pragma once

#include <memory>
#include <string>

namespace tavex::tool {

// Writes a page that sends the browser on to url into a folder that only
// this user can read, and starts the desktop's browser on that file, so that
// the token never appears on a command line, where every user of the machine
// could read it. A browser that cannot be started is only reported (a
// notice that gives the address to open by hand); the station serves on.
// The file goes when this object ends.
class BrowserLaunch {
 public:
  explicit BrowserLaunch(const std::string& url);
  ~BrowserLaunch();
  BrowserLaunch(const BrowserLaunch&) = delete;
  BrowserLaunch& operator=(const BrowserLaunch&) = delete;

 private:
  std::string folder_;
};

// The launch page's text.
std::string launch_page_text(const std::string& url);

// The notice for a browser that did not start: why, and the address, token
// and all, to open by hand.
std::string open_by_hand_words(const std::string& why, const std::string& url);

}  // namespace tavex::tool
