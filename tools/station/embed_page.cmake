# SPDX-License-Identifier: MIT
# cmake -DOUTPUT=file.cpp -DSOURCE_DIR=page -P embed_page.cmake: writes every
# file of the page into a C++ source as byte arrays, with their paths and
# types: index.html as "/", any other file under its own name. A module the
# page adds is served without a change here; a file of a type the page has no
# use for stops the build instead of being served as something it is not.
set(entries "")
set(index 0)
set(text "// Generated from tools/station/page by embed_page.cmake; do not edit.\n#include \"page_assets.h\"\n\nnamespace tavex::station {\nnamespace {\n")
file(GLOB files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT files)
foreach(file IN LISTS files)
  if(file MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(file MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")  # module scripts need a JavaScript type
  elseif(file MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "${SOURCE_DIR}/${file}: the station serves .html, .js and .css files only")
  endif()
  set(path "/${file}")
  if(file STREQUAL "index.html")
    set(path "/")
  endif()
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "constexpr char asset_${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${path}\", \"${type}\", std::string_view(asset_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "}  // namespace\n\nconst PageAsset* page_assets() noexcept {\n  static const PageAsset assets[] = {\n${entries}    {\"\", \"\", \"\"},\n  };\n  return assets;\n}\n\n}  // namespace tavex::station\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
