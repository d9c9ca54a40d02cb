// serve_asset on arbitrary request paths: never crashes, and serves the page document for any path
// while it exists.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_context.h"
#include "config/asset_table.h"

namespace sonvexa::config {
const EmbeddedAssetSet& fixture_assets();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sonvexa::config::AssetTable table(sonvexa::config::fixture_assets(),
                                                 sonvexa::config::security_policy());
  auto response = table.serve(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!response) std::abort();  // "/index.html" exists, so every path is served
  return 0;
}
