/*
 * Checks the text conversion and clearing of PROPVARIANTs, and the length rules of BSTRs. Values
 * are built with the Init helpers or by filling in the tag and union by hand, then converted into
 * a local buffer and compared. Values that own memory are cleared at the end of their use, and one
 * test counts live task allocations to prove that the memory went back.
 */
#include <propvarutil.h>

#include <string>

#include <gtest/gtest.h>
#include <oleauto.h>
#include <sim/test_support.h>

namespace {

class PropVariantTest : public sim::win32::WorldTest {};

TEST_F(PropVariantTest, TextFitsOnlyWithRoomForItsNul) {
    struct Case {
        UINT cch;
        HRESULT hr;
        std::u16string text;
    } cases[] = {
        {6, S_OK, u"abcde"},
        {5, STRSAFE_E_INSUFFICIENT_BUFFER, u"abcd"},
        {1, STRSAFE_E_INSUFFICIENT_BUFFER, u""},
    };
    PROPVARIANT value;
    ASSERT_EQ(InitPropVariantFromString(u"abcde", &value), S_OK);
    for (const Case& c : cases) {
        WCHAR buffer[8];
        // The filler makes a missing terminator or a stray write show up in the comparison.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(PropVariantToString(value, buffer, c.cch), c.hr) << c.cch;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.cch;
    }
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST_F(PropVariantTest, ConvertsStringsNumbersAndBlobsAndRefusesOtherTypes) {
    WCHAR buffer[32];
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(PropVariantToString(value, buffer, 32), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"");

    // Above the signed 32-bit range: read as signed, it would print as -294967296.
    InitPropVariantFromUInt32(4000000000u, &value);
    EXPECT_EQ(PropVariantToString(value, buffer, 32), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"4000000000");

    // The number owned no memory, so the tag can be overwritten without a clear.
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"bstr");
    EXPECT_EQ(PropVariantToString(value, buffer, 32), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"bstr");
    EXPECT_EQ(PropVariantClear(&value), S_OK);

    value.vt = VT_BLOB;
    value.blob.cbSize = 2;
    value.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(2));
    value.blob.pBlobData[0] = 0x2E;
    value.blob.pBlobData[1] = 0x47;
    EXPECT_EQ(PropVariantToString(value, buffer, 32), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"2E47");
    EXPECT_EQ(PropVariantClear(&value), S_OK);

    InitPropVariantFromBoolean(TRUE, &value);
    EXPECT_EQ(PropVariantToString(value, buffer, 32), TYPE_E_TYPEMISMATCH);
    // The buffer still held "2E47" from the blob, so an empty string proves the refusal cleared
    // it.
    EXPECT_EQ(std::u16string(buffer), u"");
}

TEST_F(PropVariantTest, InjectedClearFailureStillFreesTheValue) {
    PROPVARIANT value;
    ASSERT_EQ(InitPropVariantFromString(u"x", &value), S_OK);
    sim::win32::fail_call("PropVariantClear", E_UNEXPECTED);
    EXPECT_EQ(PropVariantClear(&value), E_UNEXPECTED);
    EXPECT_EQ(sim::win32::live_task_allocations(), 0);
}

TEST_F(PropVariantTest, BstrCarriesItsLengthAndEmbeddedNuls) {
    // The length is passed explicitly because the text has a NUL inside: 3 units, 6 bytes, and a
    // terminator that neither length counts.
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);
}

}  // namespace
