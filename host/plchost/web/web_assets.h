// The files of the page, built into plchost (the project's own page and the chart library of the
// system's package): the server answers from this table only, so no request reaches a file.
#pragma once

#include <cstddef>
#include <string>

namespace plchost {

struct WebAsset {
  const char* path;  // "/", "/app.js", ...
  const char* content_type;
  const unsigned char* data;
  size_t size;
};

// The asset served at this path; null for every other path.
const WebAsset* find_web_asset(const std::string& path);

}  // namespace plchost
