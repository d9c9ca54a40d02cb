// authblock_test.cpp - the identification block cipher against published test vectors, and the
// chip answer check.
#include <gtest/gtest.h>

#include <cstdint>

#include <sim/wdk/kernel_test.h>

#include "chipidentify.h"
#include "identificationkey_test_support.h"

namespace {

// Checks the block cipher against known vectors, then encryption under the installed key, then the
// reading of a chip's answer. Vectors are written as 64-bit numbers; ToBytes and FromBytes convert
// them with the most significant byte first, whatever the byte order of the machine. The key tests
// install a key through the test support before they encrypt, and one of them then spoils the
// setting to see the encryption fail.
void ToBytes(uint64_t value, UCHAR* bytes) {
    for (int i = 0; i < 8; ++i) {
        // The shift runs from 56 down to 0, and the cast keeps the low 8 bits.
        bytes[i] = UCHAR(value >> (56 - 8 * i));
    }
}

uint64_t FromBytes(const UCHAR* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

TEST(AuthBlockTest, EncryptsTheKnownVectors) {
    struct Vector {
        uint64_t key, plain, cipher;
    };
    const Vector vectors[] = {
        {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
        {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
        {0x0000000000000000ull, 0x0000000000000000ull, 0x8CA64DE9C1B123A7ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7359B2163E4EDC58ull},
        // Parity bits (the low bit of each key byte) do not change the result.
        {0x123457799ABCDFF0ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
    };
    // The last key differs from the first in three low bits (13 to 12, 9B to 9A, F1 to F0) and
    // must give the same cipher.
    for (const Vector& v : vectors) {
        UCHAR key[8], block[8];
        ToBytes(v.key, key);
        ToBytes(v.plain, block);
        EncryptBlockWithKey(block, block, key);  // in place
        EXPECT_EQ(FromBytes(block), v.cipher) << std::hex << v.key;
    }
}

class IdentificationKeyTest : public sim::wdk::KernelTest {};

TEST_F(IdentificationKeyTest, TheInstalledKeyEncryptsAndDiffersFromAZeroKey) {
    identification_test::InstallIdentificationKey();
    UCHAR challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    UCHAR first[8], second[8], zeroKeyed[8], direct[8];
    const UCHAR zero[8] = {};
    ASSERT_EQ(EncryptAuthBlock(first, challenge), STATUS_SUCCESS);
    ASSERT_EQ(EncryptAuthBlock(second, challenge), STATUS_SUCCESS);
    EncryptBlockWithKey(zeroKeyed, challenge, zero);
    // The route with an explicit key must agree with EncryptAuthBlock, which shows that the
    // installed bytes are used unchanged.
    EncryptBlockWithKey(direct, challenge, identification_test::kInstalledKey.data());
    EXPECT_EQ(FromBytes(first), FromBytes(second));
    EXPECT_EQ(FromBytes(first), FromBytes(direct));
    EXPECT_NE(FromBytes(first), FromBytes(zeroKeyed));
    EXPECT_NE(FromBytes(first), FromBytes(challenge));
}

TEST_F(IdentificationKeyTest, AnAbsentOrMisSizedKeyFailsTheEncryptionCleanly) {
    UCHAR challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    UCHAR block[8];
    // Starts from a good key, so the failures below come from the value that each row writes over
    // it.
    identification_test::InstallIdentificationKey();
    struct Row {
        const char* name;
        ULONG type;
        std::vector<uint8_t> data;
    } rows[] = {
        {"seven bytes", REG_BINARY, {1, 2, 3, 4, 5, 6, 7}},
        {"nine bytes", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a number", REG_DWORD, {1, 2, 3, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::wdk::registry::SetValue(identification_test::kServicePath + u"\\Parameters",
                                     u"IdentificationKey", row.type, row.data);
        EXPECT_EQ(EncryptAuthBlock(block, challenge), STATUS_UNSUCCESSFUL);
        // The block is not initialised in this test, so the zeros must come from the failed call.
        EXPECT_EQ(FromBytes(block), 0u);
    }
    SetIdentificationKeyPath(NULL);
    EXPECT_EQ(EncryptAuthBlock(block, challenge), STATUS_UNSUCCESSFUL);
}

TEST(ChipAnswerTest, EchoedChallengeGivesTheCodeInTheLastByte) {
    UCHAR challenge[8];
    // The number's lowest byte comes first here, the reverse of ToBytes: 0x08 lands in byte 0 and
    // 0x01 in byte 7.
    FormChipChallenge(0x0102030405060708ll, challenge);
    EXPECT_EQ(challenge[0], 0x08);
    EXPECT_EQ(challenge[7], 0x01);

    struct Case {
        UCHAR answer[8];
        ULONG bytes;
        BOOLEAN valid;
        // The last answer byte XORed with the last challenge byte: 0x01 ^ 0x09 is sent as 0x08,
        // and 0x08 ^ 0x01 gives back 0x09. An exact echo gives 0.
        UCHAR code;
    };
    const Case cases[] = {
        {{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01 ^ 0x09}, 8, TRUE, 0x09},
        {{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, TRUE, 0x00},
        {{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 7, FALSE, 0},  // short answer
        {{0x09, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, FALSE, 0},  // first byte off
        {{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x03, 0x01}, 8, FALSE, 0},  // seventh byte off
        {{}, 0, FALSE, 0},
    };
    for (const Case& c : cases) {
        // Starts at 0xEE, so the 0 expected for a rejected answer must have been written by the
        // check.
        UCHAR code = 0xEE;
        EXPECT_EQ(CheckChipAnswer(challenge, c.answer, c.bytes, &code), c.valid);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace
