// format.cpp - the printf engine of DbgPrint and the string-safe routines, with the Windows
// meanings: %s/%c take the format's own character width and %S/%C the other one, %hs/%hc are
// narrow and %ls/%ws/%lc/%wc wide whatever the format, %Z is a PANSI_STRING and %wZ a
// PUNICODE_STRING, %p prints 16 upper-case hex digits, l is 32-bit, ll/I64/I are 64-bit, h is
// 16-bit and hh 8-bit.
#include "internal.h"

#include <cstdio>

namespace sim::wdk::internal {
namespace {

// Collects output as UTF-16 code units or bytes, depending on the target.
class Sink {
  public:
    // The target is fixed here for the sink's whole life: a wide sink fills m_u16, a narrow one
    // fills m_u8, and the other string stays empty.
    explicit Sink(bool wide) : m_wide(wide) {}
    // In a wide sink a byte becomes the code unit of the same value, with no UTF-8 decoding. The
    // cast through UCHAR stops sign extension: byte 0xE9 must become 0x00E9, not 0xFFE9.
    void Narrow(const char* text, size_t length) {
        if (m_wide) {
            for (size_t i = 0; i < length; ++i) {
                m_u16.push_back(char16_t(UCHAR(text[i])));
            }
        } else {
            m_u8.append(text, length);
        }
    }
    // A narrow sink gets UTF-8. ToUtf8 joins a surrogate pair only when both halves arrive in the
    // same call, so text should be passed whole rather than unit by unit.
    void Wide(const char16_t* text, size_t length) {
        if (m_wide) {
            m_u16.append(text, length);
        } else {
            m_u8 += ToUtf8(text, length);
        }
    }
    void Pad(size_t count, char fill) {
        for (size_t i = 0; i < count; ++i) {
            Narrow(&fill, 1);
        }
    }
    std::string m_u8;
    std::u16string m_u16;

  private:
    bool m_wide;
};

// Counts bytes up to the terminator or the precision, whichever comes first; a negative precision
// means no limit. The limit is tested before text[n] is read, so a buffer without a terminator
// works when the precision does not exceed its size.
size_t NarrowLength(const char* text, int precision) {
    size_t n = 0;
    while ((precision < 0 || n < size_t(precision)) && text[n] != 0) {
        ++n;
    }
    return n;
}

// Same rule as NarrowLength, counted in UTF-16 code units, so a precision can fall in the middle
// of a surrogate pair.
size_t WideLength(const char16_t* text, int precision) {
    size_t n = 0;
    while ((precision < 0 || n < size_t(precision)) && text[n] != 0) {
        ++n;
    }
    return n;
}

// Walks the format once and reads flags, width, precision, size and conversion in that order.
// Arguments come off the list in the same order, so a branch must take exactly the type the caller
// passed or the later arguments go out of step. The list is used up here, which is why the callers
// hand in a copy.
template <class CharT>
void Format(Sink& out, const CharT* format, va_list args) {
    const bool formatWide = sizeof(CharT) == 2;
    for (const CharT* p = format; *p != 0; ++p) {
        if (*p != '%') {
            if (formatWide) {
                char16_t c = char16_t(*p);
                out.Wide(&c, 1);
            } else {
                char c = char(*p);
                out.Narrow(&c, 1);
            }
            continue;
        }
        ++p;
        // Tested before any flag is parsed, so a doubled percent sign takes no argument.
        if (*p == '%') {
            out.Narrow("%", 1);
            continue;
        }
        bool left = false, plus = false, space = false, alt = false, zero = false;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%08x"
        // gives zero = true and then a width of 8.
        for (;; ++p) {
            if (*p == '-') {
                left = true;
            } else if (*p == '+') {
                plus = true;
            } else if (*p == ' ') {
                space = true;
            } else if (*p == '#') {
                alt = true;
            } else if (*p == '0') {
                zero = true;
            } else {
                break;
            }
        }
        int width = 0;
        if (*p == '*') {
            width = va_arg(args, int);
            // A negative width from the argument list means left alignment: -8 acts like "%-8".
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + int(*p - '0');
                ++p;
            }
        }
        // -1 stands for no precision. A bare "." gives 0, and a negative value from "*" stays
        // negative and so also counts as none.
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + int(*p - '0');
                    ++p;
                }
            }
        }
        // Size: 0 default, 'h' 16-bit, 'H' 8-bit, 'l' 32-bit, 'L' 64-bit, 'w' wide.
        char size = 0;
        if (*p == 'h') {
            size = 'h';
            ++p;
            if (*p == 'h') {
                size = 'H';
                ++p;
            }
        } else if (*p == 'l') {
            size = 'l';
            ++p;
            if (*p == 'l') {
                size = 'L';
                ++p;
            }
        } else if (*p == 'w') {
            size = 'w';
            ++p;
        } else if (*p == 'z' || *p == 'j' || *p == 't') {
            size = 'L';
            ++p;
        } else if (*p == 'I') {
            if (p[1] == '6' && p[2] == '4') {
                size = 'L';
                p += 3;
            } else if (p[1] == '3' && p[2] == '2') {
                size = 'l';
                p += 3;
            } else {
                size = 'L';
                ++p;
            }
        }
        const CharT conversion = *p;
        // The format ended inside a conversion. Leaving here keeps the loop's own ++p from
        // stepping over the terminator; the unfinished conversion writes nothing.
        if (conversion == 0) {
            break;
        }

        // Pads the output of emit to the width, with spaces on the right for "-" and on the left
        // otherwise. The length is in units of the argument, so wide text written as UTF-8 is
        // padded by its code units, not by its bytes.
        auto emitPadded = [&](auto emit, size_t length, bool numeric) {
            size_t pad = size_t(width) > length ? size_t(width) - length : 0;
            if (!left) {
                out.Pad(pad, numeric && zero ? '0' : ' ');
            }
            emit();
            if (left) {
                out.Pad(pad, ' ');
            }
        };

        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'p': {
                bool isSigned = conversion == 'd' || conversion == 'i';
                unsigned long long value;
                bool negative = false;
                if (conversion == 'p') {
                    value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
                } else if (size == 'L') {
                    long long v = va_arg(args, long long);
                    negative = isSigned && v < 0;
                    // The magnitude is taken in unsigned arithmetic, because negating the smallest
                    // long long as a signed value would overflow.
                    value = negative ? 0ULL - (unsigned long long)v : (unsigned long long)v;
                } else {
                    // Variadic calls promote short and char to int, so the smaller sizes are read
                    // as int and cut down afterwards: 0xFFFF prints as -1 with %hd and as 65535
                    // with %hu. The l size is read as int too, whatever the host's own long is.
                    int v = va_arg(args, int);
                    if (size == 'h') {
                        v = isSigned ? int(int16_t(v)) : int(uint16_t(v));
                    } else if (size == 'H') {
                        v = isSigned ? int(int8_t(v)) : int(uint8_t(v));
                    }
                    if (isSigned) {
                        negative = v < 0;
                        value = negative ? 0ULL - (unsigned long long)(long long)v
                                         : (unsigned long long)v;
                    } else {
                        // Going through unsigned int keeps the value at 32 bits: -1 with %x prints
                        // ffffffff, not sixteen digits.
                        value = (unsigned int)v;
                    }
                }
                // A 64-bit value needs at most 22 digits, in octal. They are stored lowest digit
                // first and turned round below.
                char digits[32];
                int n = 0;
                unsigned base = (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                : conversion == 'o'                                           ? 8
                                                                                              : 10;
                const char* alphabet =
                    (conversion == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
                // The body runs at least once, so a value of zero yields the digit 0.
                do {
                    digits[n++] = alphabet[value % base];
                    value /= base;
                } while (value != 0);
                int minDigits = conversion == 'p' ? 16 : (precision >= 0 ? precision : 1);
                // As in C, zero with an explicit precision of 0 prints no digits. %p is exempt and
                // keeps its 16.
                if (precision == 0 && n == 1 && digits[0] == '0' && conversion != 'p') {
                    n = 0;
                }
                std::string body;
                if (negative) {
                    body += '-';
                } else if (isSigned && plus) {
                    body += '+';
                } else if (isSigned && space) {
                    body += ' ';
                }
                if (alt && (conversion == 'x' || conversion == 'X') && n > 0) {
                    body += conversion == 'x' ? "0x" : "0X";
                }
                if (alt && conversion == 'o') {
                    body += '0';
                }
                // The precision is a minimum number of digits: "%.5d" of 42 gets three zeros and
                // prints 00042.
                std::string number(size_t(minDigits > n ? minDigits - n : 0), '0');
                for (int i = n - 1; i >= 0; --i) {
                    number += digits[i];
                }
                // The zero flag fills between the sign or prefix and the digits, and is ignored
                // with "-" or a precision. For "%08d" of -42 the body is "-" and the number "42",
                // so 8 - 1 - 2 = 5 zeros go in and the result is -0000042.
                if (zero && !left && precision < 0 && size_t(width) > body.size() + number.size()) {
                    number.insert(0, size_t(width) - body.size() - number.size(), '0');
                }
                body += number;
                // Zero filling is already done inside the body, so what padding remains is spaces
                // and numeric is false.
                emitPadded([&] { out.Narrow(body.data(), body.size()); }, body.size(), false);
                break;
            }
            case 'c':
            case 'C': {
                int v = va_arg(args, int);
                // An explicit size decides first: w or l is wide, h is narrow. Without one, c
                // follows the format and C is the opposite: in a narrow format 'C' gives false ==
                // false, so the argument is wide.
                bool wideArg = size == 'w' || size == 'l' ||
                               (size != 'h' && ((conversion == 'c') == formatWide));
                emitPadded(
                    [&] {
                        if (wideArg) {
                            char16_t c = char16_t(v);
                            out.Wide(&c, 1);
                        } else {
                            char c = char(v);
                            out.Narrow(&c, 1);
                        }
                    },
                    1, false);
                break;
            }
            case 's':
            case 'S': {
                bool wideArg = size == 'w' || size == 'l' ||
                               (size != 'h' && ((conversion == 's') == formatWide));
                const void* arg = va_arg(args, const void*);
                // A null string honours the width but not the precision: "%.2s" still prints all
                // six characters.
                if (arg == nullptr) {
                    static const char kNull[] = "(null)";
                    emitPadded([&] { out.Narrow(kNull, 6); }, 6, false);
                } else if (wideArg) {
                    auto* text = static_cast<const char16_t*>(arg);
                    size_t n = WideLength(text, precision);
                    // The text goes out in one call so that surrogate pairs stay together for a
                    // narrow sink.
                    emitPadded([&] { out.Wide(text, n); }, n, false);
                } else {
                    auto* text = static_cast<const char*>(arg);
                    size_t n = NarrowLength(text, precision);
                    emitPadded([&] { out.Narrow(text, n); }, n, false);
                }
                break;
            }
            case 'Z': {
                const void* arg = va_arg(args, const void*);
                if (arg == nullptr) {
                    out.Narrow("(null)", 6);
                } else if (size == 'w') {
                    auto* text = static_cast<const UNICODE_STRING*>(arg);
                    // Length is in bytes, so half of it is the number of code units. The counted
                    // length is used and no terminator is looked for; a null Buffer prints as
                    // empty text.
                    size_t n = text->Buffer ? text->Length / 2 : 0;
                    emitPadded([&] { out.Wide(reinterpret_cast<char16_t*>(text->Buffer), n); }, n,
                               false);
                } else {
                    auto* text = static_cast<const ANSI_STRING*>(arg);
                    size_t n = text->Buffer ? text->Length : 0;
                    emitPadded([&] { out.Narrow(text->Buffer, n); }, n, false);
                }
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                double v = va_arg(args, double);
                // At most 11 characters are used: the percent sign, five flags, "*.*", the
                // conversion and the terminator.
                char spec[16];
                int k = 0;
                spec[k++] = '%';
                if (left)
                    spec[k++] = '-';
                if (plus)
                    spec[k++] = '+';
                if (space)
                    spec[k++] = ' ';
                if (alt)
                    spec[k++] = '#';
                if (zero)
                    spec[k++] = '0';
                // Width and precision are passed as arguments instead of being written into the
                // specification, which keeps its length bounded.
                spec[k++] = '*';
                spec[k++] = '.';
                spec[k++] = '*';
                spec[k++] = char(conversion);
                spec[k] = 0;
                char text[512];
                int n = std::snprintf(text, sizeof(text), spec, width,
                                      precision < 0 ? 6 : precision, v);
                if (n > 0) {
                    // snprintf returns the length the full text would have had, so longer output
                    // is cut to the 511 characters that are in the buffer.
                    out.Narrow(text, size_t(n) < sizeof(text) ? size_t(n) : sizeof(text) - 1);
                }
                break;
            }
            case 'n':
                (void)va_arg(args, void*);  // never written: the kernel refuses %n
                break;
            // An unknown conversion is echoed as a percent sign and its letter. It takes no
            // argument, and its flags and width are dropped.
            default: {
                char c = char(conversion);
                out.Narrow("%", 1);
                out.Narrow(&c, 1);
                break;
            }
        }
    }
}

}  // namespace

// Works on a copy of the list, so the caller's own list is not advanced and can be formatted
// again.
std::string FormatNarrow(const char* format, va_list args) {
    Sink sink(false);
    va_list copy;
    va_copy(copy, args);
    Format(sink, format, copy);
    va_end(copy);
    return sink.m_u8;
}

std::u16string FormatWide(const char16_t* format, va_list args) {
    Sink sink(true);
    va_list copy;
    va_copy(copy, args);
    Format(sink, format, copy);
    va_end(copy);
    return sink.m_u16;
}

// Encodes exactly length units, zeros included. A surrogate without its partner is encoded on its
// own as three bytes.
std::string ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes without validating: continuation bytes are not checked, and a stray one is taken as a
// character of its own value.
std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = UCHAR(text[i]);
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0) {
            // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one,
            // two or three further bytes.
            c &= (0x3F >> extra);
        }
        ++i;
        // Also bounded by the end of the text, so a sequence that is cut short yields the bits
        // read so far.
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
            c = (c << 6) | (UCHAR(text[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            // The reverse of the join in ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

}  // namespace sim::wdk::internal
