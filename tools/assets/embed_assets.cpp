// embed_assets: turns a built web UI folder into a C++ source that holds every file
// Brotli-compressed, with the content-security-policy hash records of its scripts.
//
//   embed_assets --input DIR --output FILE.cpp --namespace NS --function NAME
//
// Keys are absolute URL paths ("/index.html", "/assets/x.js"). Every ".js" file gets a global
// script hash; every HTML document gets one hash per inline script (a <script> element without
// "src"). Hashes are "'sha256-" + base64(SHA-256 of the file's bytes) + "'", taken from the very
// bytes embedded. The output defines `const NS::EmbeddedAssetSet& NS::NAME()` (declared in
// src/config/embedded_assets.h).
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < size)
            v |= data[i + 1] << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Text gets the best quality; already compressed pictures gain little from it and take long.
std::string compress(const std::string& bytes, bool text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0)
        size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(text ? BROTLI_MAX_QUALITY : 4, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// The texts of the inline scripts of an HTML document (elements without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos)
            break;
        std::string tag = lower.substr(pos, tag_end - pos);
        std::size_t close = lower.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        if (tag.find(" src=") == std::string::npos) {
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        }
        pos = close;
    }
    return scripts;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i + 1 < argc; i += 2)
        opts[argv[i]] = argv[i + 1];
    for (const char* required : {"--input", "--output", "--namespace", "--function"}) {
        if (!opts.count(required)) {
            std::cerr << "usage: embed_assets --input DIR --output FILE.cpp --namespace NS "
                         "--function NAME\n";
            return 2;
        }
    }
    try {
        fs::path root = opts["--input"];
        std::vector<fs::path> files;
        for (auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        if (files.empty())
            throw std::runtime_error("no files in " + root.string());

        std::ostringstream out;
        out << "// Generated by embed_assets from " << root.filename().string()
            << "; do not edit.\n"
            << "#include \"config/embedded_assets.h\"\n\nnamespace {\n";
        std::vector<std::pair<std::string, std::size_t>> assets;  // key, raw size
        std::vector<std::string> global_hashes;
        std::vector<std::pair<std::string, std::string>> inline_hashes;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string key = "/" + fs::relative(files[i], root).generic_string();
            std::string bytes = read_file(files[i]);
            auto ext = files[i].extension().string();
            bool text =
                ext == ".html" || ext == ".js" || ext == ".css" || ext == ".json" || ext == ".svg";
            std::string packed = compress(bytes, text);
            out << "const unsigned char kData" << i << "[] = {";
            for (std::size_t b = 0; b < packed.size(); ++b) {
                if (b % 24 == 0)
                    out << "\n";
                out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
            }
            out << "};\n";
            assets.emplace_back(key, packed.size());
            if (ext == ".js")
                global_hashes.push_back(sha256_source(bytes));
            if (ext == ".html") {
                for (auto& script : inline_scripts(bytes))
                    inline_hashes.emplace_back(key, sha256_source(script));
            }
        }
        out << "const EMBED_NS::EmbeddedAsset kAssets[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            out << "  {" << c_string(assets[i].first) << ", kData" << i << ", sizeof kData" << i
                << "},\n";
        }
        out << "};\nconst char* const kGlobalScriptHashes[] = {";
        for (auto& h : global_hashes)
            out << c_string(h) << ", ";
        out << "nullptr};\nconst EMBED_NS::EmbeddedInlineHash kInlineScriptHashes[] = {";
        for (auto& [doc, h] : inline_hashes)
            out << "{" << c_string(doc) << ", " << c_string(h) << "}, ";
        out << "{nullptr, nullptr}};\n}  // namespace\n\n"
            << "namespace EMBED_NS {\nconst EmbeddedAssetSet& " << opts["--function"]
            << "();\n}\n\n"
            << "const EMBED_NS::EmbeddedAssetSet& EMBED_NS::" << opts["--function"] << "() {\n"
            << "  static const EmbeddedAssetSet set{kAssets, " << assets.size()
            << ", kGlobalScriptHashes, " << global_hashes.size() << ", kInlineScriptHashes, "
            << inline_hashes.size() << "};\n"
            << "  return set;\n}\n";
        std::string text = out.str();
        std::string ns = opts["--namespace"];
        for (std::size_t p; (p = text.find("EMBED_NS")) != std::string::npos;)
            text.replace(p, 8, ns);
        // Written only when it changed, so that an unchanged UI compiles nothing again.
        if (fs::exists(opts["--output"]) && read_file(opts["--output"]) == text)
            return 0;
        std::ofstream file(opts["--output"], std::ios::binary);
        file << text;
        if (!file)
            throw std::runtime_error("cannot write " + opts["--output"]);
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
