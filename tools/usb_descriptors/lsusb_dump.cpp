// lsusb_dump.cpp - the lsusb -v dump converter.
#include "lsusb_dump.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace usb_descriptors {
namespace {

struct Field {
    std::string name;
    uint32_t value = 0;
    size_t width = 1;
    bool flexible = false;  // a bit map whose width the descriptor's length decides
};

struct Pending {
    size_t line = 0;
    std::vector<Field> fields;
    std::vector<uint8_t> raw;  // an UNRECOGNIZED descriptor's bytes
    bool isRaw = false;
};

enum class Target { None, Device, Configuration, Skip };

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A number as lsusb prints it: 0x hex, decimal, binary-coded "1.10", or "100mA".
std::optional<uint32_t> ParseValue(std::string_view token, bool bcd) {
    if (token.empty() || !std::isdigit(static_cast<unsigned char>(token[0]))) {
        return std::nullopt;
    }
    uint32_t value = 0;
    if (StartsWith(token, "0x") || StartsWith(token, "0X")) {
        auto r = std::from_chars(token.data() + 2, token.data() + token.size(), value, 16);
        return r.ec == std::errc() ? std::optional<uint32_t>(value) : std::nullopt;
    }
    size_t dot = token.find('.');
    if (bcd && dot != std::string_view::npos) {
        uint32_t major = 0;
        uint32_t minor = 0;
        auto a = std::from_chars(token.data(), token.data() + dot, major, 16);
        auto b = std::from_chars(token.data() + dot + 1, token.data() + token.size(), minor, 16);
        if (a.ec != std::errc() || b.ec != std::errc() || major > 0xFF || minor > 0xFF) {
            return std::nullopt;
        }
        return major << 8 | minor;
    }
    auto r = std::from_chars(token.data(), token.data() + token.size(), value, 10);
    if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The wire width of a field from its name; bit maps other than bmAttributes may widen.
void SetWidth(Field& f) {
    const std::string& n = f.name;
    if (StartsWith(n, "id") || StartsWith(n, "bcd") || StartsWith(n, "wa") ||
        (n.size() > 1 && n[0] == 'w' && std::isupper(static_cast<unsigned char>(n[1])))) {
        f.width = 2;
    } else if (StartsWith(n, "tSamFreq")) {
        f.width = 3;
    } else if (StartsWith(n, "dw")) {
        f.width = 4;
    } else if (StartsWith(n, "bmChannelConfig") || StartsWith(n, "bmFormats")) {
        f.width = 4;
    } else {
        f.width = 1;
        f.flexible = StartsWith(n, "bm") && n != "bmAttributes";
    }
}

bool IsStringIndex(const std::string& name) {
    return name.size() > 1 && name[0] == 'i' && std::isupper(static_cast<unsigned char>(name[1]));
}

std::u16string Widen(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
            cp = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
            n = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size()) {
            cp = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0x80) {
            cp = u'?';
        }
        out += char16_t(cp);
        i += n;
    }
    return out;
}

// Writes a descriptor's fields and makes it exactly bLength bytes.
std::optional<std::vector<uint8_t>> Encode(Pending& p, DumpError* error) {
    if (p.isRaw) {
        return p.raw;
    }
    if (p.fields.empty() || p.fields[0].name != "bLength") {
        *error = {p.line, "a descriptor must start with bLength"};
        return std::nullopt;
    }
    size_t length = p.fields[0].value;
    if (length < 2 || length > 255) {
        *error = {p.line, "bLength out of range"};
        return std::nullopt;
    }
    size_t sum = 0;
    size_t flexible = 0;
    for (const Field& f : p.fields) {
        sum += f.width;
        flexible += f.flexible ? 1 : 0;
    }
    if (sum < length && flexible > 0 && (length - sum) % flexible == 0 &&
        (length - sum) / flexible <= 3) {
        size_t extra = (length - sum) / flexible;
        for (Field& f : p.fields) {
            if (f.flexible) {
                f.width += extra;
            }
        }
    }
    std::vector<uint8_t> out;
    for (const Field& f : p.fields) {
        for (size_t i = 0; i < f.width; ++i) {
            out.push_back(uint8_t(f.value >> (8 * i)));
        }
    }
    out.resize(length, 0);  // short dumps are padded, long ones cut at bLength
    return out;
}

}  // namespace

std::vector<uint8_t> StringDescriptorBytes(const std::u16string& text) {
    size_t n = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> out = {uint8_t(2 + 2 * n), 3};
    for (size_t i = 0; i < n; ++i) {
        out.push_back(uint8_t(text[i]));
        out.push_back(uint8_t(text[i] >> 8));
    }
    return out;
}

std::optional<DeviceDump> ParseLsusbDump(std::string_view text, DumpError* error) {
    DumpError ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    if (text.size() > kMaxDumpBytes) {
        *error = {0, "dump larger than 1 MiB"};
        return std::nullopt;
    }
    DeviceDump dump;
    Target target = Target::None;
    Pending pending;
    bool havePending = false;
    bool seenDevice = false;

    auto flush = [&]() -> bool {
        if (!havePending) {
            return true;
        }
        havePending = false;
        auto bytes = Encode(pending, error);
        if (!bytes) {
            return false;
        }
        if (target == Target::Device) {
            dump.device = *bytes;
        } else if (target == Target::Configuration) {
            auto& config = dump.configurations.back();
            if (config.size() / 2 > kMaxDescriptorsPerConfiguration * 128) {
                *error = {pending.line, "configuration too large"};
                return false;
            }
            config.insert(config.end(), bytes->begin(), bytes->end());
        }
        pending = Pending{};
        return true;
    };

    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.size() > kMaxLineBytes) {
            *error = {lineNumber, "line longer than 4096 bytes"};
            return std::nullopt;
        }
        std::string_view t = Trim(line);
        if (t.empty()) {
            continue;
        }
        if (StartsWith(t, "Bus ") && seenDevice) {
            break;  // the next device's dump
        }
        if (StartsWith(t, "Negotiated speed:")) {
            dump.highSpeed = t.find("High Speed") != std::string_view::npos;
            continue;
        }
        if (t.back() == ':' && std::isupper(static_cast<unsigned char>(t[0]))) {
            // A descriptor header: it ends the descriptor before it.
            if (!flush()) {
                return std::nullopt;
            }
            if (t == "Device Descriptor:") {
                target = Target::Device;
                seenDevice = true;
            } else if (t == "Configuration Descriptor:") {
                if (dump.configurations.size() >= kMaxConfigurations) {
                    *error = {lineNumber, "more than 8 configurations"};
                    return std::nullopt;
                }
                dump.configurations.emplace_back();
                target = Target::Configuration;
            } else if (t.find("Qualifier") != std::string_view::npos ||
                       StartsWith(t, "Binary Object Store") ||
                       t.find("Capability") != std::string_view::npos) {
                target = Target::Skip;  // not part of any configuration block
                continue;
            } else if (StartsWith(t, "Report Descriptors")) {
                continue;  // the HID report text follows; the HID descriptor has ended
            }
            if (target == Target::Device || target == Target::Configuration) {
                pending = Pending{};
                pending.line = lineNumber;
                havePending = true;
            }
            continue;
        }
        if (!havePending) {
            continue;
        }
        if (StartsWith(t, "UNRECOGNIZED:")) {
            if (!flush()) {
                return std::nullopt;
            }
            Pending raw;
            raw.line = lineNumber;
            raw.isRaw = true;
            std::string_view rest = Trim(t.substr(13));
            while (!rest.empty()) {
                size_t sp = rest.find(' ');
                std::string_view token = rest.substr(0, sp);
                uint32_t b = 0;
                auto r = std::from_chars(token.data(), token.data() + token.size(), b, 16);
                if (r.ec != std::errc() || b > 0xFF) {
                    *error = {lineNumber, "bad byte in UNRECOGNIZED"};
                    return std::nullopt;
                }
                raw.raw.push_back(uint8_t(b));
                rest = sp == std::string_view::npos ? std::string_view() : Trim(rest.substr(sp));
            }
            if (raw.raw.size() < 2 || raw.raw[0] != raw.raw.size()) {
                *error = {lineNumber, "UNRECOGNIZED bytes disagree with their length"};
                return std::nullopt;
            }
            pending = raw;
            havePending = true;
            if (!flush()) {
                return std::nullopt;
            }
            pending = Pending{};
            pending.line = lineNumber;
            havePending = true;
            continue;
        }
        // A field line: a lower-case name (with an index in () or []), then a number.
        if (!std::islower(static_cast<unsigned char>(t[0])) && !StartsWith(t, "MaxPower")) {
            continue;  // a decoded bit or a description
        }
        size_t nameEnd = 0;
        int depth = 0;
        while (nameEnd < t.size() && (depth > 0 || (t[nameEnd] != ' ' && t[nameEnd] != '\t'))) {
            if (t[nameEnd] == '[' || t[nameEnd] == '(') {
                ++depth;
            } else if ((t[nameEnd] == ']' || t[nameEnd] == ')') && depth > 0) {
                --depth;
            }
            ++nameEnd;
        }
        std::string name(t.substr(0, nameEnd));
        std::string_view rest = Trim(t.substr(nameEnd));
        size_t tokenEnd = rest.find_first_of(" \t");
        std::string_view token = rest.substr(0, tokenEnd);
        std::string_view trailing =
            tokenEnd == std::string_view::npos ? std::string_view() : Trim(rest.substr(tokenEnd));
        std::string base = name.substr(0, name.find_first_of("(["));
        auto value = ParseValue(token, StartsWith(base, "bcd"));
        if (!value) {
            continue;
        }
        if (pending.fields.size() >= 255) {
            *error = {lineNumber, "more fields than a descriptor holds"};
            return std::nullopt;
        }
        Field f;
        f.name = base;
        f.value = *value;
        if (base == "MaxPower") {
            f.value = *value / 2;  // printed in mA, sent in 2 mA units
        }
        SetWidth(f);
        pending.fields.push_back(f);
        if (IsStringIndex(base) && *value != 0 && *value <= 0xFF && !trailing.empty() &&
            trailing.front() != '(' && dump.strings.count(uint8_t(*value)) == 0) {
            dump.strings[uint8_t(*value)] = Widen(trailing);
        }
    }
    if (!flush()) {
        return std::nullopt;
    }
    if (dump.device.size() != 18) {
        *error = {0, "no device descriptor"};
        return std::nullopt;
    }
    if (dump.configurations.empty() || dump.configurations[0].size() < 9) {
        *error = {0, "no configuration descriptor"};
        return std::nullopt;
    }
    return dump;
}

}  // namespace usb_descriptors
