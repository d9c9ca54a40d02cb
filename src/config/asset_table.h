// AssetTable: the embedded web UI, served to the page through the framework's asset protocol.
// Thread-safety: immutable; serve_asset may run on any thread at once (each call decodes into fresh
// buffers, nothing is cached).
#ifndef SRC_CONFIG_ASSET_TABLE_H_
#define SRC_CONFIG_ASSET_TABLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"
#include "webview/context.h"

namespace sonvexa::config {

// The placeholders in an HTML document that serve_asset replaces by a fresh nonce each.
inline constexpr std::string_view kScriptNoncePlaceholder = "%SCRIPT_NONCE%";
inline constexpr std::string_view kStyleNoncePlaceholder = "%STYLE_NONCE%";

class AssetTable : public webview::AssetResolver {
  public:
    // `set` must outlive the table; `policy` is the configured content-security policy ("" for
    // none).
    AssetTable(const EmbeddedAssetSet& set, std::string policy);

    // The decoded bytes under `key`, or nothing when the key is missing or its data fail to decode.
    std::optional<std::string> decoded(std::string_view key) const;
    std::vector<std::string> keys() const;
    const std::vector<std::string>& global_script_hashes() const { return global_hashes_; }

    // serve_asset: the page's request for `url_path` (see asset_table.cpp for the rules).
    std::optional<webview::AssetResponse> serve(std::string_view url_path) const override;

  private:
    const EmbeddedAssetSet& set_;
    std::string policy_;
    std::vector<std::string> global_hashes_;
};

// The asset key for a request path: one trailing "/" removed, percent-escapes decoded (invalid
// UTF-8 replaced), the empty path taken as "index.html", and the path rebuilt from its components
// ("/" and
// "\" separate; empty and "." components vanish), each preceded by "/". Exposed for tests.
std::string asset_name(std::string_view url_path);
std::string asset_key(std::string_view name);

// The MIME type of an asset: sniffed from its content, else from the requested path's extension.
std::string asset_mime_type(std::string_view requested_name, std::string_view content);

}  // namespace sonvexa::config

#endif  // SRC_CONFIG_ASSET_TABLE_H_
