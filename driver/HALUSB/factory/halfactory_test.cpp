// halfactory_test.cpp - the factory on the simulated bus: the class each kind of device gets,
// the identification exchange and register checks as a scripted chip answers them, the probe
// mutex around the exchanges that need it, and the failures that end device start.
#include <gtest/gtest.h>

#include <sim/wdk/audio_function.h>
#include <sim/wdk/pool.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chipidentify.h"
#include "haldevicetable.h"
#include "halfactory.h"
#include "identificationkey_test_support.h"
#include "probemutex.h"
#include "usb_device_model.h"
#include "usbdevice_test_support.h"

namespace usb_test {
namespace {

using sim::wdk::usb::ControlReply;
using sim::wdk::usb::ControlRequest;

// Starts simulated USB devices through the real factory and checks which class is created, which
// requests the chip saw and what is left behind. The fixture registers a recording creator for
// each class and routes control requests to a scripted chip. PlugWith puts a device on the bus,
// Start runs the factory, the creator writes to g_Created and the chip keeps its own log. Tests
// that start several devices reset these records and call Unplug between them. The chip and the
// code under test both read the system time, so answers match only while the simulated clock
// stands still.
struct CreatedHal {
    HAL_CLASS halClass = HAL_CLASS_NONE;
    // Differs from the interface numbers the tests expect (0, 1 and 3), so a creator that did not
    // run cannot pass for one that did.
    UCHAR controlInterface = 0xEE;
    int count = 0;
};
// Global because a creator is a plain function pointer with no context argument through which to
// reach the fixture.
CreatedHal g_Created;

// The class is a template argument because creators are not told which class they stand for; each
// instance is a separate function that records its own C.
template <HAL_CLASS C>
NTSTATUS CreateRecordedHal(PUNKNOWN* unknown, PUNKNOWN outer, USHORT, USHORT,
                           UCHAR controlInterface) {
    UCHAR ignored = 0;
    NTSTATUS status = CreateFakeHal(nullptr, outer, unknown, &ignored);
    // Recorded only on success, so a failed creation leaves count at 0.
    if (NT_SUCCESS(status)) {
        g_Created.halClass = C;
        g_Created.controlInterface = controlInterface;
        ++g_Created.count;
    }
    return status;
}

// Expands to one RegisterHalCreator call per index. Index 0 is HAL_CLASS_NONE, which
// RegisterHalCreator ignores, so the full range can be passed.
template <ULONG... I>
void RegisterAll(std::integer_sequence<ULONG, I...>) {
    (RegisterHalCreator(HAL_CLASS(I), &CreateRecordedHal<HAL_CLASS(I)>), ...);
}

// A scripted chip: answers the identification exchange with its code, the register reads with
// its register values, and records what it was sent and whether the probe mutex was owned.
struct Chip {
    std::optional<UCHAR> code;  // none: request 0x13 stalls
    // At most 8, since the reply is copied from an 8-byte array; a smaller value gives a short
    // answer.
    ULONG answerBytes = 8;
    bool corruptAnswer = false;
    // No request code is negative, so -1 fails none.
    int failRequest = -1;  // this vendor request stalls
    // Reading a register that is not in the map stalls, which is how a failed register read is
    // scripted.
    std::map<USHORT, UCHAR> registers;
    std::vector<ControlRequest> seen;
    // Runs parallel to seen: entry i tells whether the mutex was owned when request i arrived.
    std::vector<bool> mutexOwned;

    ControlReply operator()(const ControlRequest& r) {
        // Logged before any stall is decided, so the failing request is the last entry of a broken
        // exchange.
        seen.push_back(r);
        mutexOwned.push_back(ProbeMutexOwned());
        ControlReply reply;
        if (r.bRequest == failRequest) {
            reply.kind = ControlReply::Kind::Stall;
            return reply;
        }
        if (r.bRequest == CHIP_REQUEST_ANSWER) {
            if (!code) {
                reply.kind = ControlReply::Kind::Stall;
                return reply;
            }
            // The chip does not decrypt what it was sent; it forms the challenge again from the
            // clock and builds the answer on that.
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            UCHAR challenge[8];
            FormChipChallenge(now.QuadPart, challenge);
            // XOR puts the code into the last byte, where CheckChipAnswer takes it out with the
            // same XOR.
            challenge[7] ^= *code;
            if (corruptAnswer) {
                // Byte 2 lies in the seven echoed bytes, so this flip fails the comparison and not
                // merely the code.
                challenge[2] ^= 0x40;
            }
            reply.data.assign(challenge, challenge + answerBytes);
        } else if (r.bRequest == 0 && (r.bmRequestType & 0x80) != 0) {
            auto it = registers.find(r.wValue);
            if (it == registers.end()) {
                reply.kind = ControlReply::Kind::Stall;
                return reply;
            }
            reply.data = {it->second};
        } else if (r.bRequest == 0x90) {
            reply.data = {1, 2, 3, 4};
        }
        // The OUT requests 0x11, 0x12 and 0x91 end here and get the default reply.
        return reply;
    }
    std::vector<UCHAR> Requests() const {
        std::vector<UCHAR> out;
        for (const auto& r : seen) {
            out.push_back(r.bRequest);
        }
        return out;
    }
};

class HalFactoryTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        // The base set-up comes first. The key is needed because EncryptAuthBlock fails without it
        // and the exchange would end before its first request.
        UsbDeviceTest::SetUp();
        identification_test::InstallIdentificationKey();
        g_Created = CreatedHal();
        InstallHalFactory();
        RegisterAll(std::make_integer_sequence<ULONG, HAL_CLASS_COUNT>());
    }
    void TearDown() override {
        // The base tear-down runs first so that the checks below see the state after the device is
        // gone. The creators and rows are globals and would otherwise carry over into the next
        // test.
        UsbDeviceTest::TearDown();
        ClearHalCreators();
        SetHalDeviceTableForTest(nullptr, 0);
        // Fails if a start took a probe-mutex reference and did not give it back.
        EXPECT_EQ(ProbeMutexReferenceCount(), 0);
        EXPECT_FALSE(ProbeMutexAllocated());
    }
    // A small device whose AudioControl interface (number 0) has the protocol, with the strings.
    void PlugWith(UCHAR protocol, const std::map<UCHAR, std::u16string>& strings,
                  USHORT vendor = 0x1234, USHORT product = 0x5678) {
        auto model = SmallDevice(vendor, product);
        // The configuration descriptor is 9 bytes long and bInterfaceProtocol is at offset 7 of
        // the interface descriptor that follows, so this is byte 16.
        model.configurations[0][9 + 7] = protocol;
        for (const auto& [index, text] : strings) {
            // The key holds the string index and the language; 0x0409 is the language the factory
            // asks for.
            model.strings[{index, 0x0409}] = sim::wdk::usb::StringDescriptor(text);
        }
        Plug(model);
        // The handler reaches m_chip through this at each request, so a test may fill in the chip
        // after plugging, as long as it does so before Start.
        sim::wdk::usb::SetControlHandler(m_pdo,
                                         [this](const ControlRequest& r) { return m_chip(r); });
    }
    // Releases the device and takes it off the bus.
    void Unplug() {
        // The device lets go of its resources before the bus object below it is removed and
        // deleted.
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        // Cleared so that the fixture keeps no pointer to the deleted object.
        m_pdo = nullptr;
    }
    Chip m_chip;
};

// One row of the table below. An empty code makes the answer request stall, a register left out
// stalls when read, and empty rows mean that no row matches the device.
struct ClassCase {
    const char* name;
    UCHAR protocol;
    std::map<UCHAR, std::u16string> strings;
    std::optional<UCHAR> code;
    std::map<USHORT, UCHAR> registers;
    std::vector<HAL_DEVICE_ROW> rows;
    NTSTATUS status;
    HAL_CLASS expected;
};

TEST_F(HalFactoryTest, EachKindOfDeviceGetsItsClass) {
    // The rows in the cases are keyed by these ids, and the same ids are given to PlugWith;
    // otherwise no row would match.
    const USHORT v = 0x1234, p = 0x5678;
    // The register cases probe single bits. High 0xFD has just bit 1 clear and still gives variant
    // 4, which shows that the other bits are masked off. Low 0x06 gives 3 and is refused.
    const ClassCase cases[] = {
        {"class 2.0 without string 0x32", 0x20, {}, {}, {}, {}, STATUS_SUCCESS, HAL_CLASS_UAC20},
        {"class 2.0 other chip",
         0x20,
         {{0x32, u"8R27K8"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_UAC20},
        {"class 2.0 8R27K9",
         0x20,
         {{0x32, u"8R27K9 Audio"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_8R27},
        {"class 2.0 8R27K9 with row",
         0x20,
         {{0x32, u"8R27K9"}},
         {},
         {},
         {{v, p, HAL_CLASS_8R27A}},
         STATUS_SUCCESS,
         HAL_CLASS_8R27A},
        {"protocol 0x30", 0x30, {{0x50, u"7H61"}}, {}, {}, {}, STATUS_UNSUCCESSFUL, HAL_CLASS_NONE},
        {"0x50 missing, 0x32 7H61",
         0x00,
         {{0x32, u"7H61 USB"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7H61},
        {"0x50 wins over 0x32",
         0x00,
         {{0x50, u"7H92"}, {0x32, u"7H61"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7H92},
        {"marker",
         0x00,
         {{0x50, std::u16string{0x0B, 0x05, 0x50, 'x'}}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7H63},
        {"marker cut short",
         0x00,
         {{0x50, std::u16string{0x0B, 0x05}}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_UAC10},
        {"first five of QVJ762F only",
         0x00,
         {{0x50, u"QVJ76Z"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_UAC10},
        {"QVJ762 without its F",
         0x00,
         {{0x50, u"QVJ762"}},
         {},
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_UAC10},
        {"QVJ762F variant 4",
         0x00,
         {{0x50, u"QVJ762F"}},
         {},
         {{0x20, 0x00}, {0x1A, 0x08}},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7V3P},
        {"QVJ762F variant 4 low bits",
         0x00,
         {{0x50, u"QVJ762F"}},
         {},
         {{0x20, 0xFD}, {0x1A, 0x08}},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7V3P},
        {"QVJ762F variant 12",
         0x00,
         {{0x50, u"QVJ762F"}},
         {},
         {{0x20, 0x02}, {0x1A, 0x08}},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QVJ762F variant 3",
         0x00,
         {{0x50, u"QVJ762F"}},
         {},
         {{0x20, 0x00}, {0x1A, 0x06}},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QVJ762F register read stalls",
         0x00,
         {{0x50, u"QVJ762F"}},
         {},
         {{0x20, 0x02}},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QVJ746 variant 2",
         0x00,
         {{0x50, u"QVJ746"}},
         {},
         {{0x1A, 0x40}},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_7V3P},
        {"QVJ746 bit 0 set",
         0x00,
         {{0x50, u"QVJ746"}},
         {},
         {{0x1A, 0x41}},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QVJ746 bits 7 and 6 both set",
         0x00,
         {{0x50, u"QVJ746"}},
         {},
         {{0x1A, 0xC0}},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QVJ729", 0x00, {{0x50, u"QVJ729"}}, {}, {}, {}, STATUS_SUCCESS, HAL_CLASS_UAC10},
        {"QVJ729 with row",
         0x00,
         {{0x50, u"QVJ729"}},
         {},
         {},
         {{v, p, HAL_CLASS_16K3}},
         STATUS_SUCCESS,
         HAL_CLASS_16K3},
        {"QVJ768 code",
         0x00,
         {{0x50, u"QVJ768"}},
         CHIP_CODE_4N82,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4N82},
        {"QVJ768 second code",
         0x00,
         {{0x50, u"QVJ768"}},
         CHIP_CODE_4N82_ALTERNATE,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4N82},
        {"QVJ705 code",
         0x00,
         {{0x50, u"QVJ705"}},
         CHIP_CODE_4Y17,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4Y17},
        {"QVJ709 code, no row",
         0x00,
         {{0x50, u"QVJ709"}},
         CHIP_CODE_4410,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4410},
        {"QVJ709 code, B row",
         0x00,
         {{0x50, u"QVJ709"}},
         CHIP_CODE_4410,
         {},
         {{v, p, HAL_CLASS_4410B}},
         STATUS_SUCCESS,
         HAL_CLASS_4410B},
        {"QVJ709 other code",
         0x00,
         {{0x50, u"QVJ709"}},
         CHIP_CODE_4N16,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_UAC10},
        {"QVJ709 answer stalls",
         0x00,
         {{0x50, u"QVJ709"}},
         {},
         {},
         {},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"QV4410 code",
         0x00,
         {{0x50, u"QV4410"}},
         CHIP_CODE_4410C,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4410C},
        {"QVJ856 code",
         0x00,
         {{0x50, u"QVJ856"}},
         CHIP_CODE_4N16,
         {},
         {},
         STATUS_SUCCESS,
         HAL_CLASS_4N16},
        {"unknown string", 0x00, {{0x50, u"Headset"}}, {}, {}, {}, STATUS_SUCCESS, HAL_CLASS_UAC10},
        {"no strings, 16K9 code", 0x00, {}, CHIP_CODE_16K9, {}, {}, STATUS_SUCCESS, HAL_CLASS_16K9},
        {"no strings, 16K9 code, A row",
         0x00,
         {},
         CHIP_CODE_16K9,
         {},
         {{v, p, HAL_CLASS_16K9A}},
         STATUS_SUCCESS,
         HAL_CLASS_16K9A},
        {"no strings, other code",
         0x00,
         {},
         CHIP_CODE_4410,
         {},
         {{v, p, HAL_CLASS_16K3}},
         STATUS_UNSUCCESSFUL,
         HAL_CLASS_NONE},
        {"no strings, no answer, 16K3 row",
         0x00,
         {},
         {},
         {},
         {{v, p, HAL_CLASS_16K3}},
         STATUS_SUCCESS,
         HAL_CLASS_16K3},
        {"no strings, no answer", 0x00, {}, {}, {}, {}, STATUS_UNSUCCESSFUL, HAL_CLASS_NONE},
        {"row that selects before any test",
         0x30,
         {},
         {},
         {},
         {{v, p, HAL_CLASS_16K3A}},
         STATUS_SUCCESS,
         HAL_CLASS_16K3A},
        {"row of another class is ignored",
         0x00,
         {{0x50, u"7H61"}},
         {},
         {},
         {{v, p, HAL_CLASS_4410A}},
         STATUS_SUCCESS,
         HAL_CLASS_7H61},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_Created = CreatedHal();
        // A fresh chip drops the requests, code and registers of the previous case.
        m_chip = Chip();
        m_chip.code = c.code;
        m_chip.registers = c.registers;
        // An empty vector may give a NULL pointer, which brings back the built-in row, or a count
        // of 0. Neither matches product 0x5678, so both act as no row. The table keeps the
        // pointer, which stays good because cases outlives the loop.
        SetHalDeviceTableForTest(c.rows.data(), ULONG(c.rows.size()));
        PlugWith(c.protocol, c.strings, v, p);
        EXPECT_EQ(Start(), c.status);
        EXPECT_EQ(g_Created.halClass, c.expected);
        // Exactly one creation on success and none on failure, so a second creator call would show
        // up even if it left the right class.
        EXPECT_EQ(g_Created.count, c.expected == HAL_CLASS_NONE ? 0 : 1);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_NE(m_device->GetHalUnknown(), nullptr);
        }
        // Takes this device off the bus before the next case plugs one with the same ids.
        Unplug();
    }
}

TEST_F(HalFactoryTest, TheStationIdentifiesUnderTheProbeMutexAndGetsItsClass) {
    // The text after QVJ709 shows that the prefix alone is compared. These ids match the built-in
    // row, which turns the 4410 match into 4410A.
    PlugWith(0x00, {{0x50, u"QVJ709 Dock"}}, USB_VENDOR_ID_MAKER, 0x0519);
    m_chip.code = CHIP_CODE_4410;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(g_Created.halClass, HAL_CLASS_4410A);
    EXPECT_EQ(g_Created.controlInterface, 0);

    // Two challenge blocks, both the encrypted challenge, then the answer; all to the device
    // recipient with wValue and wIndex 0, and all while the probe mutex is owned.
    ASSERT_EQ(m_chip.Requests(), (std::vector<UCHAR>{0x11, 0x12, 0x13}));
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    UCHAR challenge[8], block[8];
    FormChipChallenge(now.QuadPart, challenge);
    // Encrypting the challenge again here gives the expected bytes, provided the clock has not
    // moved since Start.
    EncryptAuthBlock(block, challenge);
    const std::vector<UCHAR> expected(block, block + 8);
    // 0x40 is a vendor request to the device, host to device; 0xC0 below is the same with the
    // direction bit set.
    EXPECT_EQ(m_chip.seen[0].bmRequestType, 0x40);
    EXPECT_EQ(m_chip.seen[0].data, expected);
    EXPECT_EQ(m_chip.seen[1].data, expected);
    EXPECT_EQ(m_chip.seen[2].bmRequestType, 0xC0);
    EXPECT_EQ(m_chip.seen[2].wLength, 8);
    for (const auto& r : m_chip.seen) {
        EXPECT_EQ(r.wValue, 0);
        EXPECT_EQ(r.wIndex, 0);
    }
    // Ownership is sampled inside the chip's handler, so this covers the exchange itself and the
    // next line its release.
    EXPECT_EQ(m_chip.mutexOwned, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(ProbeMutexOwned());
}

TEST_F(HalFactoryTest, ExchangesWithoutTheMutexAndTheSetUpSequenceRunWhereTheyBelong) {
    PlugWith(0x00, {{0x50, u"QVJ753"}});
    m_chip.code = CHIP_CODE_4N82_SETUP;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(g_Created.halClass, HAL_CLASS_4N82);
    // The first three requests are the exchange and the last three the set-up sequence, which has
    // to wait until the code has confirmed the family.
    ASSERT_EQ(m_chip.Requests(), (std::vector<UCHAR>{0x11, 0x12, 0x13, 0x90, 0x91, 0x90}));
    // This family runs its exchange without the mutex, and the set-up requests do not take it
    // either.
    EXPECT_EQ(m_chip.mutexOwned, std::vector<bool>(6, false));
    // Entry 4 is the 0x91 write between the two reads. It carries no data, so its length is 0.
    EXPECT_EQ(m_chip.seen[4].wIndex, 0x0100);
    EXPECT_EQ(m_chip.seen[4].wLength, 0);
    EXPECT_EQ(m_chip.seen[3].wLength, 4);
}

TEST_F(HalFactoryTest, AFailedRequestEndsTheExchangeAndReleasesTheMutex) {
    struct Case {
        int failRequest;
        ULONG answerBytes;
        bool corrupt;
        std::vector<UCHAR> requests;
    };
    // Each case lists the requests expected up to the point of failure. A stall stops the exchange
    // at once, while a bad answer is noticed only after all three requests.
    const Case cases[] = {
        {0x11, 8, false, {0x11}},
        {0x12, 8, false, {0x11, 0x12}},
        {0x13, 8, false, {0x11, 0x12, 0x13}},
        {-1, 4, false, {0x11, 0x12, 0x13}},  // short answer
        {-1, 8, true, {0x11, 0x12, 0x13}},   // answer that does not echo the challenge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failRequest);
        // The chip is set up before PlugWith. The code is the right one for QVJ856, so the
        // scripted fault alone can make the start fail.
        m_chip = Chip();
        m_chip.code = CHIP_CODE_4N16;
        m_chip.failRequest = c.failRequest;
        m_chip.answerBytes = c.answerBytes;
        m_chip.corruptAnswer = c.corrupt;
        PlugWith(0x00, {{0x50, u"QVJ856"}});
        EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(m_chip.Requests(), c.requests);
        // This family's exchange holds the mutex, so the check covers the release after a failure
        // at each of the three requests.
        EXPECT_FALSE(ProbeMutexOwned());
        EXPECT_EQ(g_Created.count, 0);
        Unplug();
    }
}

TEST_F(HalFactoryTest, SelectiveSuspendIsWithdrawnOnlyForTheFamilyThatNeedsIt) {
    PlugWith(0x00, {{0x50, u"QVJ746"}});
    // 0x40 gives variant 2 in RegisterCheckB, the value it accepts.
    m_chip.registers = {{0x1A, 0x40}};
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_FALSE(m_device->IsSelectiveSuspendPermitted());
    Unplug();

    // This string also leads to HAL_CLASS_7V3P, so the test shows that the permission depends on
    // the string's branch and not on the class.
    PlugWith(0x00, {{0x50, u"QVJ762F"}});
    m_chip.registers = {{0x20, 0x00}, {0x1A, 0x08}};
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(m_device->IsSelectiveSuspendPermitted());
}

TEST_F(HalFactoryTest, TheInterfaceNumberReachesTheDeviceAndOnlyThe4410Family) {
    auto model = SmallDevice(USB_VENDOR_ID_MAKER, 0x0519);
    // The AudioControl interface numbered 3 and listed after a vendor interface.
    model.configurations[0][9 + 2] = 3;
    // Offset 5 of an interface descriptor is its class. 0xFF makes the first interface a vendor
    // one, so the factory's search has to pass over it.
    model.configurations[0][9 + 5] = 0xFF;
    // Byte 18 is just after the configuration descriptor and the first interface descriptor, 9
    // bytes each. The new descriptor has number 3, class 1, subclass 1 and protocol 0.
    model.configurations[0].insert(model.configurations[0].begin() + 18,
                                   {9, 4, 3, 0, 0, 1, 1, 0, 0});
    // The first interface becomes number 2, so taking the number from the wrong descriptor would
    // give 2 where 3 is expected.
    model.configurations[0][9 + 2] = 2;
    // The total length has to cover the inserted bytes, or a parser would stop short of the end.
    // Byte 2 is its low byte.
    model.configurations[0][2] = UCHAR(model.configurations[0].size());
    model.configurations[0][4] = 3;
    model.strings[{0x50, 0x0409}] = sim::wdk::usb::StringDescriptor(u"QVJ709");
    Plug(model);
    m_chip.code = CHIP_CODE_4410;
    sim::wdk::usb::SetControlHandler(m_pdo, [this](const ControlRequest& r) { return m_chip(r); });
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(g_Created.halClass, HAL_CLASS_4410A);
    EXPECT_EQ(g_Created.controlInterface, 3);
    // The number comes back on two routes: to the creator, checked above, and to the device
    // through the factory's output argument.
    EXPECT_EQ(m_device->GetControlInterfaceNumber(), 3);
}

TEST_F(HalFactoryTest, AClassWithoutItsCreatorFailsStartCleanly) {
    // Undoes one registration from SetUp. Protocol 0x20 without strings leads to this class, so
    // the choice succeeds and the creation is what fails.
    RegisterHalCreator(HAL_CLASS_UAC20, NULL);
    PlugWith(0x20, {});
    EXPECT_EQ(Start(), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(m_device->GetHalUnknown(), nullptr);
}

TEST_F(HalFactoryTest, EveryAllocationFailureEndsStartWithoutLeaks) {
    PlugWith(0x00, {{0x50, u"QVJ709"}});
    m_chip.code = CHIP_CODE_4410;
    // The good start measures how many allocations a start makes. That count bounds the loop, so
    // code that allocates more is covered without changing the test.
    uint64_t before = sim::wdk::pool::AllocationCount();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    uint64_t allocations = sim::wdk::pool::AllocationCount() - before;
    // The same plugged device is started again in the loop, so the first start has to be released
    // beforehand.
    ReleaseDevice();
    int failedStarts = 0;
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        // Allocation n of the coming start fails, so the loop moves the failure through the whole
        // start one step at a time.
        sim::wdk::pool::FailNthAllocation(n);
        NTSTATUS status = Start();
        // Cleared straight after Start, so that a failure not yet used up cannot hit a later
        // allocation.
        sim::wdk::pool::ClearFailures();
        // A start is allowed to succeed despite the failed allocation; the leak and reference
        // checks below apply in both cases.
        if (!NT_SUCCESS(status)) {
            ++failedStarts;
            // The probe mutex missing makes the locked exchange fail as unsuccessful.
            EXPECT_TRUE(status == STATUS_INSUFFICIENT_RESOURCES || status == STATUS_NO_MEMORY ||
                        status == STATUS_UNSUCCESSFUL)
                << std::hex << status;
        }
        ReleaseDevice();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u) << sim::wdk::pool::LeakReport();
        EXPECT_EQ(ProbeMutexReferenceCount(), 0);
    }
    // Guards against a loop that proves nothing, for example if the failures were not injected and
    // all starts succeeded.
    EXPECT_GT(failedStarts, 10);
}

// The station model with the chip firmware of the bus behind it: the factory's exchange gives the
// code the station's family expects and the station's class; another code the generic class; a
// chip that does not answer fails start.
TEST_F(HalFactoryTest, TheStationModelsChipIdentifiesAsItsFamily) {
    usb_descriptors::DumpError error;
    // The descriptors come from a fixture file, so the factory meets a full device layout and not
    // the small model of the other tests.
    auto dump =
        usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/model_station.txt", &error);
    ASSERT_TRUE(dump) << error.message;
    const sim::wdk::usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
    struct Case {
        std::optional<UCHAR> code;
        NTSTATUS status;
        HAL_CLASS expected;
    };
    // No rows are set in this test, so the built-in row supplies the A variant. The second case
    // shows that the row has no say when the chip gives another family's code.
    const Case cases[] = {
        {CHIP_CODE_4410, STATUS_SUCCESS, HAL_CLASS_4410A},
        {CHIP_CODE_4N16, STATUS_SUCCESS, HAL_CLASS_UAC10},
        {std::nullopt, STATUS_UNSUCCESSFUL, HAL_CLASS_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code.value_or(0)));
        g_Created = CreatedHal();
        Plug(model);
        // The function object answers the requests in place of the scripted chip. It is local to
        // this pass, and Unplug takes the device off the bus before it goes out of scope.
        sim::wdk::usb::AudioFunction function(model);
        sim::wdk::usb::ChipFirmware firmware;
        // An empty code leaves the firmware without an answer, and the exchange fails.
        firmware.chipCode = c.code;
        function.SetChip(std::make_shared<sim::wdk::usb::ChipResponder>(firmware));
        sim::wdk::usb::SetControlHandler(m_pdo, function.Handler());
        EXPECT_EQ(Start(), c.status);
        EXPECT_EQ(g_Created.halClass, c.expected);
        if (c.expected == HAL_CLASS_4410A) {
            EXPECT_EQ(g_Created.controlInterface, 1);  // the station's AudioControl interface
        }
        Unplug();
    }
}

}  // namespace
}  // namespace usb_test
