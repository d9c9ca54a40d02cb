// serve_asset: look-up with fallbacks, MIME types, and the policy header with nonces and hashes.
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <cstring>

#include "config/utf8_lossy.h"
#include "webview/random.h"

namespace sonvexa::config {

namespace {

// Returns -1 for a character that is no hex digit, which percent_decode() uses to leave a
// malformed escape as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two more characters after the '%', so a cut-off escape at the end is copied
        // literally. "%2F" gives 2 * 16 + 15 = 47, which is '/'; "%zz" and "100%" stay unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> sniff(std::string_view c) {
    // The length check comes first because substr() throws when its start lies past the end, as it
    // would for short content tested at offset 8.
    auto has = [&](std::size_t at, std::string_view magic) {
        return c.size() >= at + magic.size() && c.substr(at, magic.size()) == magic;
    };
    // RIFF is a container shared with other formats, so the tag at offset 8 decides; the 4 bytes
    // between hold the size.
    if (has(0, "RIFF") && has(8, "WEBP"))
        return "image/webp";
    if (has(0, "\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (has(0, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (has(0, "GIF87a") || has(0, "GIF89a"))
        return "image/gif";
    // The length is given explicitly because the signature starts with a NUL, where a plain
    // literal would end as an empty view and match everything.
    if (has(0, std::string_view("\0\0\1\0", 4)))
        return "image/x-icon";
    if (has(0, "wOF2"))
        return "font/woff2";
    if (has(0, "wOFF"))
        return "font/woff";
    if (has(0, "%PDF-"))
        return "application/pdf";
    return std::nullopt;
}

struct Extension {
    const char* ext;
    const char* mime;
};
// Matching is case-sensitive and by suffix, so ".woff" does not catch "a.woff2" and the order of
// entries does not matter.
constexpr Extension kExtensions[] = {
    {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
    {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
    {".svg", "image/svg+xml"},   {".webp", "image/webp"},       {".png", "image/png"},
    {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
    {".ico", "image/x-icon"},    {".woff2", "font/woff2"},      {".woff", "font/woff"},
    {".txt", "text/plain"},      {".wasm", "application/wasm"},
};

// Adds `extra` sources to the directive `name` of the policy (creating it when absent).
std::string with_sources(const std::string& policy, std::string_view name,
                         const std::vector<std::string>& extra) {
    // Splits the policy at ';' and trims spaces; empty pieces, such as the one after a final ';',
    // are dropped.
    std::vector<std::string> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string::npos)
            end = policy.size();
        std::string d = policy.substr(start, end - start);
        auto first = d.find_first_not_of(' ');
        auto last = d.find_last_not_of(' ');
        if (first != std::string::npos)
            directives.push_back(d.substr(first, last - first + 1));
        start = end + 1;
    }
    auto add_to = [&](std::string& directive) {
        std::vector<std::string> sources;
        std::size_t p = 0;
        while (p < directive.size()) {
            std::size_t q = directive.find(' ', p);
            if (q == std::string::npos)
                q = directive.size();
            if (q > p)
                sources.push_back(directive.substr(p, q - p));
            p = q + 1;
        }
        // Index 0 is the directive's name, so the search starts at 1. 'self' is added when absent
        // because a directive of its own replaces default-src for that resource type, and the
        // program's own files would otherwise be blocked.
        bool has_self = false;
        for (std::size_t i = 1; i < sources.size(); ++i)
            has_self = has_self || sources[i] == "'self'";
        if (!has_self)
            directive += " 'self'";
        for (const auto& s : extra)
            directive += " " + s;
    };
    bool found = false;
    for (auto& d : directives) {
        // The added space keeps "script-src" from matching "script-src-elem". Only the first match
        // is extended, as browsers ignore a repeated directive.
        if (d == name || starts_with(d, std::string(name) + " ")) {
            add_to(d);
            found = true;
            break;
        }
    }
    // Example: "default-src 'self'" with the script source 'nonce-ab' becomes "default-src 'self';
    // script-src 'self' 'nonce-ab'".
    if (!found) {
        std::string d(name);
        add_to(d);
        directives.push_back(d);
    }
    std::string out;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        if (i)
            out += "; ";
        out += directives[i];
    }
    return out;
}

// Replaces every `placeholder` by a fresh nonce each and returns the nonce sources.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = html.find(placeholder, at)) != std::string::npos) {
        std::string nonce = webview::random_nonce();
        html.replace(at, placeholder.size(), nonce);
        // Continues behind the inserted nonce, so inserted text is not scanned again. Each nonce
        // goes both into the document and into the returned list, and the two must agree for the
        // browser to accept the element.
        at += nonce.size();
        sources.push_back("'nonce-" + nonce + "'");
    }
    return sources;
}

}  // namespace

std::string asset_name(std::string_view url_path) {
    if (ends_with(url_path, "/"))
        url_path.remove_suffix(1);
    // Decoding precedes the splitting in asset_key(), so an encoded "%2F" acts as a separator.
    // "/a%20b/" becomes "a b".
    std::string name = utf8_lossy(percent_decode(url_path));
    if (name.empty())
        return "index.html";
    if (name.front() == '/')
        name.erase(0, 1);
    return name;
}

std::string asset_key(std::string_view name) {
    std::string key;
    std::size_t p = 0;
    // The bound is <= so that the last component ends the loop through p = size + 1. "a//b\./c"
    // gives "/a/b/c". A ".." is kept as an ordinary component: keys are compared as text and no
    // directory is walked.
    while (p <= name.size()) {
        std::size_t q = name.find_first_of("/\\", p);
        if (q == std::string_view::npos)
            q = name.size();
        std::string_view part = name.substr(p, q - p);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        p = q + 1;
    }
    return key;
}

std::string asset_mime_type(std::string_view requested_name, std::string_view content) {
    // Content wins over the name, so a PNG stored under another extension is still sent as
    // image/png.
    if (auto sniffed = sniff(content))
        return *sniffed;
    for (const auto& e : kExtensions) {
        if (ends_with(requested_name, e.ext))
            return e.mime;
    }
    return "text/html";  // no known extension: a fallback to the page document
}

// The hashes are copied into strings once, while `set_` stays a reference that later look-ups read
// through.
AssetTable::AssetTable(const EmbeddedAssetSet& set, std::string policy)
    : set_(set), policy_(std::move(policy)) {
    for (std::size_t i = 0; i < set_.global_script_hash_count; ++i) {
        global_hashes_.emplace_back(set_.global_script_hashes[i]);
    }
}

std::optional<std::string> AssetTable::decoded(std::string_view key) const {
    const EmbeddedAsset* asset = nullptr;
    for (std::size_t i = 0; i < set_.asset_count; ++i) {
        // The scan does not stop at a match, so the last entry wins if a key occurs twice.
        if (key == set_.assets[i].key)
            asset = &set_.assets[i];
    }
    if (!asset)
        return std::nullopt;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    const uint8_t* next_in = asset->data;
    std::size_t avail_in = asset->size;
    BrotliDecoderResult result;
    // The whole input is offered at once, so the loop repeats only when the chunk is full: 40000
    // decoded bytes arrive as 16384, 16384 and 7232. A request for more input ends the loop and
    // counts as a failure below.
    do {
        uint8_t chunk[16384];
        uint8_t* next_out = chunk;
        std::size_t avail_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Freed before the result is examined, so both the failure and the success return release the
    // decoder.
    BrotliDecoderDestroyInstance(state);
    // Truncated or corrupt data count as a missing asset.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return std::nullopt;
    return out;
}

std::vector<std::string> AssetTable::keys() const {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < set_.asset_count; ++i)
        keys.emplace_back(set_.assets[i].key);
    return keys;
}

std::optional<webview::AssetResponse> AssetTable::serve(std::string_view url_path) const {
    const std::string name = asset_name(url_path);
    std::string served_key;
    std::optional<std::string> bytes;
    // Tries the exact file, the page without its extension, the folder's index, then the main
    // page. "settings" is looked up as /settings, /settings.html, /settings/index.html and
    // /index.html. An entry that fails to decode is passed over like a missing one.
    for (const std::string& candidate :
         {asset_key(name), asset_key(name + ".html"), asset_key(name + "/index.html"),
          std::string("/index.html")}) {
        bytes = decoded(candidate);
        if (bytes) {
            served_key = candidate;
            break;
        }
    }
    if (!bytes)
        return std::nullopt;

    webview::AssetResponse response;
    response.mime_type = asset_mime_type(name, *bytes);
    // Decided by the key that was served, not by the requested name, so "settings" answered from
    // /settings.html still gets its policy header. Other assets go out unchanged and without a
    // header.
    if (ends_with(served_key, ".html") && !policy_.empty()) {
        std::string html = utf8_lossy(*bytes);
        auto scripts = replace_nonces(html, kScriptNoncePlaceholder);
        auto styles = replace_nonces(html, kStyleNoncePlaceholder);
        // Hashes join the script nonces: the global ones for each HTML document, the inline ones
        // only for the document they are recorded for.
        scripts.insert(scripts.end(), global_hashes_.begin(), global_hashes_.end());
        for (std::size_t i = 0; i < set_.inline_script_hash_count; ++i) {
            if (served_key == set_.inline_script_hashes[i].document) {
                scripts.emplace_back(set_.inline_script_hashes[i].hash);
            }
        }
        // Works on a copy, so the nonces of one response do not pile up in the table and
        // concurrent calls share no changing state.
        std::string policy = policy_;
        // Without script sources no script-src is created, and the configured policy goes on
        // governing scripts.
        if (!scripts.empty())
            policy = with_sources(policy, "script-src", scripts);
        if (!styles.empty())
            policy = with_sources(policy, "style-src", styles);
        response.csp_header = policy;
        // The document sent must be the one with the nonces filled in, since the header now names
        // those values.
        bytes = std::move(html);
    }
    response.bytes.assign(bytes->begin(), bytes->end());
    return response;
}

}  // namespace sonvexa::config
