// debug_test.cpp - DbgPrint capture with the Windows meanings of the format conversions.
#include <wdm.h>

#include <sim/wdk/debug.h>
#include <sim/wdk/kernel_test.h>

namespace {

using sim::wdk::KernelTest;

// Runs a table of print calls and compares the captured text with what Windows would format. Each
// case starts from an empty capture, so one comparison covers the whole output of one call.
class DebugPrintTest : public KernelTest {};

TEST_F(DebugPrintTest, ConversionsKeepTheirWindowsMeanings) {
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\USB#Link");
    ANSI_STRING narrow;
    RtlInitAnsiString(&narrow, "ansi");
    // The lambdas capture nothing, so they convert to the plain function pointer; the two counted
    // strings are therefore passed as arguments. The rows cover places where a host printf may
    // differ, such as %ld as 32 bits, %S as wide text, and %p as 16 upper-case digits without a
    // prefix.
    struct Case {
        std::string expected;
        void (*print)(const UNICODE_STRING*, const ANSI_STRING*);
    } cases[] = {
        {"HPOut00", [](auto, auto) { DbgPrint("%sOut%02d", "HP", 0); }},
        {"wide HP", [](auto, auto) { DbgPrint("wide %S", u"HP"); }},
        {"ws Mic", [](auto, auto) { DbgPrint("ws %ws", u"Mic"); }},
        {"link \\??\\USB#Link", [](auto l, auto) { DbgPrint("link %wZ", l); }},
        {"ansi ansi", [](auto, auto a) { DbgPrint("ansi %Z", a); }},
        {"status 0xc000009a",
         [](auto, auto) { DbgPrint("status 0x%08x", STATUS_INSUFFICIENT_RESOURCES); }},
        {"l is 32-bit: -1 7",
         [](auto, auto) { DbgPrint("l is 32-bit: %ld %lu", LONG(-1), ULONG(7)); }},
        {"I64 1099511627776", [](auto, auto) { DbgPrint("I64 %I64u", ULONGLONG(1) << 40); }},
        {"ptr 00000000DEADBEEF", [](auto, auto) { DbgPrint("ptr %p", (void*)0xDEADBEEF); }},
        {"Idx = -3|  7|7  |", [](auto, auto) { DbgPrint("Idx = %d|%3d|%-3d|", -3, 7, 7); }},
        {"null (null)", [](auto, auto) { DbgPrint("null %s", (char*)nullptr); }},
        {"Ex 5",
         [](auto, auto) { DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, "Ex %u", 5u); }},
    };
    for (const Case& c : cases) {
        // Prints accumulate, so without this the text of the case before would stand in front.
        sim::wdk::ClearDebugOutput();
        c.print(&link, &narrow);
        EXPECT_EQ(sim::wdk::DebugOutput(), c.expected);
    }
}

}  // namespace
