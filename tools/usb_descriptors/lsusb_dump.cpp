// lsusb_dump.cpp - the lsusb -v dump converter.
#include "lsusb_dump.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace usb_descriptors {
namespace {

struct Field {
    std::string name;
    uint32_t value = 0;
    size_t width = 1;
    bool flexible = false;       // a bit map whose width the descriptor's length decides
    std::vector<uint8_t> bytes;  // a value written by its own layout (a GUID), not `value`
};

struct Pending {
    size_t line = 0;
    std::vector<Field> fields;
    std::vector<uint8_t> raw;  // an UNRECOGNIZED descriptor's bytes
    bool isRaw = false;
    bool tooShort = false;   // lsusb warned that the descriptor is shorter than its type
    size_t fieldIndent = 0;  // indentation of its field lines (0: none seen yet)
};

// What decides the bus speed when the dump has no "Negotiated speed" line.
struct SpeedEvidence {
    bool negotiated = false;
    bool qualifier = false;  // a Device Qualifier (the device can run at the other speed)
    std::string highSpeedOnlyEndpoint;  // the first endpoint whose packets need high speed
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

// Reads the whole of [text) as a number in that base; false when anything is left over.
bool ParseWhole(std::string_view text, int base, uint32_t* value) {
    if (text.empty()) {
        return false;
    }
    auto r = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A plain number as lsusb prints it: 0x hex, decimal, binary-coded "1.10" (bcd fields), or
// "100mA" (MaxPower). Anything else, trailing text included, is not plain.
std::optional<uint32_t> ParseValue(std::string_view token, bool bcd, bool milliamps) {
    uint32_t value = 0;
    if (StartsWith(token, "0x") || StartsWith(token, "0X")) {
        return ParseWhole(token.substr(2), 16, &value) ? std::optional<uint32_t>(value)
                                                       : std::nullopt;
    }
    size_t dot = token.find('.');
    if (bcd && dot != std::string_view::npos) {
        uint32_t major = 0;
        uint32_t minor = 0;
        if (!ParseWhole(token.substr(0, dot), 16, &major) ||
            !ParseWhole(token.substr(dot + 1), 16, &minor) || major > 0xFF || minor > 0xFF) {
            return std::nullopt;
        }
        return major << 8 | minor;
    }
    if (milliamps && token.size() > 2 && token.substr(token.size() - 2) == "mA") {
        token.remove_suffix(2);
    }
    return ParseWhole(token, 10, &value) ? std::optional<uint32_t>(value) : std::nullopt;
}

// A GUID as lsusb prints it, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", in its wire layout:
// Data1, Data2 and Data3 little-endian, then the eight bytes of Data4 in order.
std::optional<std::vector<uint8_t>> ParseGuid(std::string_view token) {
    if (token.size() != 38 || token.front() != '{' || token.back() != '}' || token[9] != '-' ||
        token[14] != '-' || token[19] != '-' || token[24] != '-') {
        return std::nullopt;
    }
    std::string hex;
    for (char c : token.substr(1, 36)) {
        if (c != '-') {
            hex += c;
        }
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < 32; i += 2) {
        uint32_t b = 0;
        if (!ParseWhole(std::string_view(hex).substr(i, 2), 16, &b)) {
            return std::nullopt;
        }
        bytes.push_back(uint8_t(b));
    }
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return bytes;
}

// A frequency as lsusb prints it, "48.000000MHz", in Hz.
std::optional<uint32_t> ParseMegahertz(std::string_view token) {
    if (token.size() < 4 || token.substr(token.size() - 3) != "MHz") {
        return std::nullopt;
    }
    token.remove_suffix(3);
    size_t dot = token.find('.');
    std::string_view whole = token.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : token.substr(dot + 1);
    uint32_t megahertz = 0;
    uint32_t micro = 0;
    if (!ParseWhole(whole, 10, &megahertz) || fraction.size() > 6 || megahertz > 4294 ||
        (!fraction.empty() && !ParseWhole(fraction, 10, &micro))) {
        return std::nullopt;
    }
    for (size_t i = fraction.size(); i < 6; ++i) {
        micro *= 10;
    }
    uint64_t hertz = uint64_t(megahertz) * 1000000 + micro;
    return hertz <= 0xFFFFFFFF ? std::optional<uint32_t>(uint32_t(hertz)) : std::nullopt;
}

// A field name as lsusb prints it: a lower-case identifier with an optional index, "(0)" or
// "[ 1]". Other lines (decoded bits, descriptions, lsusb's own messages) are not fields.
bool IsFieldName(std::string_view name) {
    size_t i = 0;
    if (name.empty() || !std::islower(static_cast<unsigned char>(name[0]))) {
        return name == "MaxPower";
    }
    while (i < name.size() &&
           (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) {
        ++i;
    }
    if (i == name.size()) {
        return true;
    }
    char close = name[i] == '(' ? ')' : name[i] == '[' ? ']' : 0;
    if (close == 0 || name.back() != close) {
        return false;
    }
    for (char c : name.substr(i + 1, name.size() - i - 2)) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ') {
            return false;
        }
    }
    return true;
}

size_t Indentation(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) {
        ++n;
    }
    return n;
}

// Notes an endpoint whose packet size full speed does not allow (USB 2.0, 5.6 to 5.8).
void NoteEndpoint(const std::vector<uint8_t>& d, SpeedEvidence* speed) {
    if (d.size() < 7 || d[1] != 5 || !speed->highSpeedOnlyEndpoint.empty()) {
        return;
    }
    unsigned type = d[3] & 3;
    unsigned packet = unsigned(d[4] | d[5] << 8);
    unsigned size = packet & 0x7FF;
    unsigned limit = type == 1 ? 1023 : 64;  // isochronous, else control, bulk, interrupt
    if ((packet >> 11 & 3) != 0 || size > limit) {
        char text[64];
        std::snprintf(text, sizeof(text), "endpoint 0x%02X with wMaxPacketSize 0x%04X", d[2],
                      packet);
        speed->highSpeedOnlyEndpoint = text;
    }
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
    if (!p.tooShort && sum < length && flexible > 0 && (length - sum) % flexible == 0 &&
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
        if (!f.bytes.empty()) {
            out.insert(out.end(), f.bytes.begin(), f.bytes.end());
            continue;
        }
        for (size_t i = 0; i < f.width; ++i) {
            out.push_back(uint8_t(f.value >> (8 * i)));
        }
    }
    // Short dumps are padded, long ones cut at bLength: a descriptor lsusb called too short is
    // kept as the bLength bytes the device sent (lsusb may print fields beyond them).
    out.resize(length, 0);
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
    bool nextTooShort = false;  // a too-short warning printed before its descriptor's header
    SpeedEvidence speed;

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
            NoteEndpoint(*bytes, &speed);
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
            speed.negotiated = true;
            dump.speed = std::string(dump.highSpeed ? "high" : "full") + " speed, from \"" +
                         std::string(t) + "\"";
            continue;
        }
        if (StartsWith(t, "Warning:") && (t.find("too short") != std::string_view::npos ||
                                          t.find("insufficient") != std::string_view::npos)) {
            // Inside a descriptor (at its fields' indentation, or before any field) it is that
            // descriptor's; at a header's indentation it belongs to the header that follows.
            size_t indent = Indentation(line);
            if (havePending && (pending.fieldIndent == 0 || indent >= pending.fieldIndent)) {
                pending.tooShort = true;
            } else {
                nextTooShort = true;
            }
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
                speed.qualifier = speed.qualifier || t.find("Qualifier") != std::string_view::npos;
                target = Target::Skip;  // not part of any configuration block
                continue;
            } else if (StartsWith(t, "Report Descriptors")) {
                continue;  // the HID report text follows; the HID descriptor has ended
            }
            if (target == Target::Device || target == Target::Configuration) {
                pending = Pending{};
                pending.line = lineNumber;
                pending.tooShort = nextTooShort;
                havePending = true;
            }
            nextTooShort = false;
            continue;
        }
        // lsusb prints a descriptor it cannot decode as its bytes, "** UNRECOGNIZED:  07 24 ..".
        std::string_view unrecognized = StartsWith(t, "** ") ? Trim(t.substr(3)) : t;
        if (StartsWith(unrecognized, "UNRECOGNIZED:") &&
            (target == Target::Configuration || target == Target::Device)) {
            if (!flush()) {
                return std::nullopt;
            }
            Pending raw;
            raw.line = lineNumber;
            raw.isRaw = true;
            std::string_view rest = Trim(unrecognized.substr(13));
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
            continue;  // the fields that follow belong to the next descriptor's header
        }
        if (!havePending) {
            continue;
        }
        // A field line: an indented lower-case name (with an index in () or []), then a value.
        if (Indentation(line) == 0 ||
            (!std::islower(static_cast<unsigned char>(t[0])) && !StartsWith(t, "MaxPower"))) {
            continue;  // a decoded bit, a description or one of lsusb's own messages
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
        if (!IsFieldName(name) || token.empty()) {
            continue;  // text that only looks like a field
        }
        if (pending.fields.size() >= 255) {
            *error = {lineNumber, "more fields than a descriptor holds"};
            return std::nullopt;
        }
        Field f;
        f.name = base;
        SetWidth(f);
        auto value = ParseValue(token, StartsWith(base, "bcd"), base == "MaxPower");
        if (value) {
            f.value = *value;
        } else if (auto guid = ParseGuid(token)) {
            f.bytes = *guid;
            f.width = guid->size();
            f.flexible = false;
        } else if (auto hertz = ParseMegahertz(token); hertz && f.width == 4) {
            value = hertz;
            f.value = *hertz;
        } else {
            // Never dropped: the fields after it would shift into its place.
            *error = {lineNumber, "the value \"" + std::string(token) + "\" of " + base +
                                      " is not a number this converter can write"};
            return std::nullopt;
        }
        if (pending.fieldIndent == 0) {
            pending.fieldIndent = Indentation(line);
        }
        if (base == "MaxPower") {
            f.value = f.value / 2;  // printed in mA, sent in 2 mA units
        }
        pending.fields.push_back(f);
        if (!value) {
            continue;  // a GUID names no string
        }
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
    if (!speed.negotiated) {
        // A device qualifier says the device also runs at the other speed; packets that only
        // high speed allows say which one it ran at. bcdUSB 2.00 alone says neither.
        dump.highSpeed = speed.qualifier && !speed.highSpeedOnlyEndpoint.empty();
        if (dump.highSpeed) {
            dump.speed = "high speed: no \"Negotiated speed\" line; a Device Qualifier and " +
                         speed.highSpeedOnlyEndpoint;
        } else if (speed.qualifier) {
            dump.speed =
                "full speed: no \"Negotiated speed\" line; a Device Qualifier but no packet "
                "size that needs high speed";
        } else {
            dump.speed = "full speed: no \"Negotiated speed\" line and no Device Qualifier";
        }
    }
    return dump;
}

}  // namespace usb_descriptors
