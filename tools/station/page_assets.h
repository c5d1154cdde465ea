// SPDX-License-Identifier: MIT
// The page's files, embedded in the program at build time (from page/), so
// that the station serves them itself and the page needs nothing from any
// other host.
#pragma once

#include <string_view>

namespace tavex::station {

struct PageAsset {
  std::string_view path;          // "/", "/app.js", "/style.css"
  std::string_view content_type;  // with charset
  std::string_view content;
};

// Every asset; the array ends with an entry whose path is empty.
const PageAsset* page_assets() noexcept;

}  // namespace tavex::station
