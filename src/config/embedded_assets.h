// The tables that embed_assets generates from a built web UI folder: each file Brotli-compressed
// under its URL path, and the script hash sources of the content-security policy.
// Thread-safety: constant data.
#ifndef SRC_CONFIG_EMBEDDED_ASSETS_H_
#define SRC_CONFIG_EMBEDDED_ASSETS_H_

#include <cstddef>

namespace sonvexa::config {

struct EmbeddedAsset {
    const char* key;            // absolute URL path, e.g. "/index.html"
    const unsigned char* data;  // Brotli stream
    std::size_t size;
};

struct EmbeddedInlineHash {
    const char* document;  // key of the HTML document
    const char* hash;      // "'sha256-...'"
};

struct EmbeddedAssetSet {
    const EmbeddedAsset* assets;
    std::size_t asset_count;
    const char* const* global_script_hashes;
    std::size_t global_script_hash_count;
    const EmbeddedInlineHash* inline_script_hashes;
    std::size_t inline_script_hash_count;
};

// The web UI the program embeds (the built UI folder, or the fixture folder where no UI is built).
const EmbeddedAssetSet& embedded_assets();

}  // namespace sonvexa::config

#endif  // SRC_CONFIG_EMBEDDED_ASSETS_H_
