// settings_test.cpp - the settings store over the device's driver key.
#include "settings.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/pool.h>

#include "test_support.h"

namespace {

using driver_test::AdapterDeviceTest;
using driver_test::kAbsent;
namespace registry = sim::wdk::registry;

// Runs the settings functions against a simulated registry and compares their results with what is
// stored there. The tests cover round trips and name building, reads whose size differs from the
// stored value, subkeys and refused types, and failures injected into single steps. Handle counts
// at the end of the last two tests show that the keys were closed on success and on failure.
class SettingsTest : public AdapterDeviceTest {};

TEST_F(SettingsTest, PlainAndIndexedValuesRoundTripAsBinary) {
    ULONG level = 0x00123456;
    ASSERT_EQ(SettingsValue(m_fdo, SETTINGS_WRITE, &level, 4, u"Level"), STATUS_SUCCESS);
    // Looking at the registry directly catches an error that a write and a read might share, such
    // as a wrong value type.
    auto stored = registry::GetValue(SettingsPath(), u"Level");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, ULONG(REG_BINARY));
    ULONG back = 0;
    EXPECT_EQ(SettingsValue(m_fdo, SETTINGS_READ, &back, 4, u"Level"), STATUS_SUCCESS);
    EXPECT_EQ(back, level);

    struct Case {
        LONG index;
        std::u16string name;
    } cases[] = {{3, u"Unit3"}, {-12, u"Unit-12"}, {0, u"Unit0"}};
    for (const Case& c : cases) {
        // The cast keeps the low byte, so -12 is stored as 244 while the name still carries the
        // signed number.
        UCHAR value = UCHAR(c.index);
        ASSERT_EQ(SettingsIndexedValue(m_fdo, SETTINGS_WRITE, &value, 1, u"Unit", c.index),
                  STATUS_SUCCESS);
        EXPECT_EQ(Stored(c.name), std::vector<uint8_t>{value});
        UCHAR read = 0;
        EXPECT_EQ(SettingsIndexedValue(m_fdo, SETTINGS_READ, &read, 1, u"Unit", c.index),
                  STATUS_SUCCESS);
        EXPECT_EQ(read, value);
    }
    // A name longer than 49 characters is cut to 49.
    std::u16string longName(60, u'N');
    // The 60 characters of the name already exceed the limit, so the index 7 does not appear in
    // the stored name.
    UCHAR one = 1;
    ASSERT_EQ(SettingsIndexedValue(m_fdo, SETTINGS_WRITE, &one, 1, longName.c_str(), 7),
              STATUS_SUCCESS);
    EXPECT_EQ(Stored(std::u16string(49, u'N')), std::vector<uint8_t>{1});
}

TEST_F(SettingsTest, ReadsCopyOnlyWhatFitsAndLeaveTheRestAsItWas) {
    ULONG four = 0x44332211;
    SettingsValue(m_fdo, SETTINGS_WRITE, &four, 4, u"Four");
    UCHAR one = 0x7F;
    SettingsValue(m_fdo, SETTINGS_WRITE, &one, 1, u"One");

    // The read uses a block of 18 bytes, which holds the 12 bytes before the data and all 4 stored
    // bytes. The query therefore succeeds, and it is the length check that refuses the value.
    USHORT small = 0xABCD;
    EXPECT_EQ(SettingsValue(m_fdo, SETTINGS_READ, &small, 2, u"Four"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(small, 0xABCD);
    // One byte is copied over the lowest byte of the little-endian number, so 0xAAAAAAAA becomes
    // 0xAAAAAA7F.
    ULONG wide = 0xAAAAAAAA;
    EXPECT_EQ(SettingsValue(m_fdo, SETTINGS_READ, &wide, 4, u"One"), STATUS_SUCCESS);
    EXPECT_EQ(wide, 0xAAAAAA7Fu);
    ULONG missing = 5;
    EXPECT_EQ(SettingsValue(m_fdo, SETTINGS_READ, &missing, 4, u"Missing"),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(missing, 5u);
    // An empty value (left by another tool) reads as nothing at all.
    registry::SetValue(SettingsPath(), u"Empty", REG_BINARY, {});
    // The stored length is 0, so the copy moves no bytes and the default survives.
    ULONG empty = 6;
    SettingsValue(m_fdo, SETTINGS_READ, &empty, 4, u"Empty");
    EXPECT_EQ(empty, 6u);
}

TEST_F(SettingsTest, SubKeysAreCreatedBelowSettingsAndBadTypesTouchNothing) {
    ULONG v = 9;
    ASSERT_EQ(SettingsReadWrite(m_fdo, SETTINGS_WRITE, u"Jacks", u"Pin", REG_DWORD, &v, 4),
              STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"Pin", u"Jacks"), (std::vector<uint8_t>{9, 0, 0, 0}));
    // An unchanged call count proves that the type is refused before the driver key is opened.
    uint64_t calls = sim::wdk::CallCount("PcNewRegistryKey");
    EXPECT_EQ(SettingsReadWrite(m_fdo, SETTINGS_WRITE, nullptr, u"X", REG_EXPAND_SZ, &v, 4),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(sim::wdk::CallCount("PcNewRegistryKey"), calls);
    EXPECT_EQ(Stored(u"X"), kAbsent);
    // An unknown operation only opens the keys.
    EXPECT_EQ(SettingsReadWrite(m_fdo, 7, nullptr, u"X", REG_BINARY, &v, 4), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::OpenHandleCount(), 0u);
}

TEST_F(SettingsTest, FailuresOfEveryStepAreReturnedWithoutLeaks) {
    ULONG v = 1;
    // The three routines stand for opening the driver key, creating a key and storing the value;
    // the status of each must reach the caller unchanged.
    for (const char* routine : {"PcNewRegistryKey", "ZwCreateKey", "ZwSetValueKey"}) {
        sim::wdk::FailCall(routine, STATUS_ACCESS_DENIED);
        EXPECT_EQ(SettingsValue(m_fdo, SETTINGS_WRITE, &v, 4, u"V"), STATUS_ACCESS_DENIED)
            << routine;
    }
    sim::wdk::FailCall("ZwCreateKey", STATUS_ACCESS_DENIED, 3);  // the subkey's
    EXPECT_EQ(SettingsReadWrite(m_fdo, SETTINGS_WRITE, u"Sub", u"V", REG_BINARY, &v, 4),
              STATUS_ACCESS_DENIED);
    // Each round makes a different allocation fail. The status is not checked, since the point is
    // that no handle stays open wherever the read stops.
    for (uint64_t n = 1; n <= 4; ++n) {
        sim::wdk::pool::FailNthAllocation(n);
        SettingsValue(m_fdo, SETTINGS_READ, &v, 4, u"V");
    }
    EXPECT_EQ(sim::wdk::OpenHandleCount(), 0u);
}

}  // namespace
