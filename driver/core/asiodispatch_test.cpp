// asiodispatch_test.cpp - the ASIO device-control dispatch: each code's size rules in both
// widths, the Information it completes with, the 32-bit address conversion and the pending Stop.
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/process.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "asio_test_fakes.h"
#include "asiodispatch.h"

namespace {

namespace process = sim::wdk::process;
using driver_test::CRecordingAsio;

// A recording interface that lives on the test's stack.
class CStandaloneAsio : public CRecordingAsio {
  public:
    NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_NOT_IMPLEMENTED; }
    // The object lives in the fixture, so the count is a constant and a Release can't destroy it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

// Builds an IRP by hand for each request, sends it through DispatchAsioControl and hands back what
// a caller would see. The recording interface stands behind it: tests set its status and lengthOut
// to choose what an operation answers, then read its calls to see what arrived.
class AsioDispatchTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // One process of each width, since the dispatch derives the handle and address size from
        // the process that issued the IRP.
        m_process64 = process::Create(process::Width::Bits64);
        m_process32 = process::Create(process::Width::Bits32);
    }
    void TearDown() override {
        // The processes go before the base class tears down the simulated kernel they were created
        // in.
        process::Exit(m_process64);
        process::Exit(m_process32);
        KernelTest::TearDown();
    }
    // A snapshot taken after the dispatch, so a test can look at the outcome although the IRP has
    // already been freed.
    struct Result {
        NTSTATUS status;
        ULONG_PTR information;
        std::vector<uint8_t> buffer;
    };
    // One METHOD_BUFFERED request: a system buffer of max(in, out) bytes holding the input.
    Result Send(ULONG code, bool is32, std::vector<uint8_t> input, ULONG outputLength) {
        // The 0xCC fill makes bytes that no one wrote stand out from zeros.
        std::vector<uint8_t> system(std::max<size_t>(input.size(), outputLength) + 16, 0xCC);
        if (!input.empty()) {
            std::memcpy(system.data(), input.data(), input.size());
        }
        PIRP irp = IoAllocateIrp(1, FALSE);
        EXPECT_NE(irp, nullptr);
        // A new IRP has no current stack location. This step makes its single one current, which
        // is where the dispatch looks for the code and lengths.
        IoSetNextIrpStackLocation(irp);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        stack->FileObject = &m_file;
        stack->Parameters.DeviceIoControl.IoControlCode = code;
        stack->Parameters.DeviceIoControl.InputBufferLength = ULONG(input.size());
        stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
        // The pointer is null only when both lengths are 0. With input alone or output alone the
        // dispatch sees a real buffer.
        irp->AssociatedIrp.SystemBuffer =
            input.empty() && outputLength == 0 ? nullptr : system.data();
        // IoIs32bitProcess works from this field, so it selects the 4-byte or 8-byte rules.
        irp->Overlay.AsynchronousParameters.IssuingProcess = is32 ? m_process32 : m_process64;
        // A value no request should complete with, so an Information that the dispatch forgot to
        // set shows up in the checks.
        irp->IoStatus.Information = 0xDEAD;
        NTSTATUS status = DispatchAsioControl(&m_asio, irp);
        // The vector is copied after the dispatch and so holds the output written over the input.
        Result r{status, irp->IoStatus.Information, system};
        if (status == STATUS_PENDING) {
            m_pending = irp;  // the test completes and frees it
        } else {
            // The status returned and the one stored in the IRP must agree for a request completed
            // on the spot.
            EXPECT_EQ(irp->IoStatus.Status, status);
            IoFreeIrp(irp);
        }
        return r;
    }
    // Gives an empty string when nothing was called, which lets the case table express that as "".
    std::string LastOp() const { return m_asio.calls.empty() ? "" : m_asio.calls.back().op; }

    CStandaloneAsio m_asio;
    FILE_OBJECT m_file{};
    PEPROCESS m_process64 = nullptr;
    PEPROCESS m_process32 = nullptr;
    PIRP m_pending = nullptr;
};

// The default fill of 0 suits cases where only the length of the input matters.
std::vector<uint8_t> Bytes(size_t n, uint8_t fill = 0) {
    return std::vector<uint8_t>(n, fill);
}

// The size rules: a request that misses them reaches no operation.
TEST_F(AsioDispatchTest, EachCodesSizeRulesRefuseBeforeAnyOperation) {
    // One request and its expected outcome. The input and output fields are byte counts, and op is
    // the last operation recorded, so a code that calls two shows only the second.
    struct Case {
        const char* name;
        ULONG code;
        bool is32;
        size_t input;
        ULONG output;
        NTSTATUS status;
        const char* op;  // "" when nothing may be called
    };
    // Many rows sit one byte below a limit, such as 51 of 52 or 15 of 16, and several limits have
    // a passing row beside them. The reserved function works out to 0x1DA048, the gap between STOP
    // at 0x1DA044 and CLEAR_RESET_EVENT at 0x1DA04C.
    const Case cases[] = {
        {"channels, no output", IOCTL_ASIOPRIV_GET_CHANNELS, false, 0, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"channels", IOCTL_ASIOPRIV_GET_CHANNELS, false, 0, 16, STATUS_SUCCESS, "GetChannels"},
        {"channel info short input", IOCTL_ASIOPRIV_GET_CHANNEL_INFO, false, 51, 52,
         STATUS_INVALID_PARAMETER, ""},
        {"channel info", IOCTL_ASIOPRIV_GET_CHANNEL_INFO, false, 52, 52, STATUS_SUCCESS,
         "GetChannelInfo"},
        {"reset event 8 bytes from 32-bit", IOCTL_ASIOPRIV_SET_RESET_EVENT, true, 8, 0,
         STATUS_INVALID_PARAMETER, ""},
        {"reset event 4 bytes from 64-bit", IOCTL_ASIOPRIV_SET_RESET_EVENT, false, 4, 0,
         STATUS_INVALID_PARAMETER, ""},
        {"reset event 4 bytes from 32-bit", IOCTL_ASIOPRIV_SET_RESET_EVENT, true, 4, 0,
         STATUS_SUCCESS, "SetResetEvent"},
        {"reset event 8 bytes from 64-bit", IOCTL_ASIOPRIV_SET_RESET_EVENT, false, 8, 0,
         STATUS_SUCCESS, "SetResetEvent"},
        {"start 8 bytes from 32-bit", IOCTL_ASIOPRIV_START, true, 8, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"start 7 bytes from 64-bit", IOCTL_ASIOPRIV_START, false, 7, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"in use, 3 bytes", IOCTL_ASIOPRIV_IS_IN_USE, false, 0, 3, STATUS_BUFFER_TOO_SMALL, ""},
        {"in use, size query", IOCTL_ASIOPRIV_IS_IN_USE, false, 0, 0, STATUS_BUFFER_OVERFLOW, ""},
        {"sample type short", IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, false, 3, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"latency short", IOCTL_ASIOPRIV_SET_LATENCY, false, 3, 8, STATUS_INVALID_PARAMETER, ""},
        {"latency, no output", IOCTL_ASIOPRIV_SET_LATENCY, false, 4, 0, STATUS_SUCCESS,
         "SetLatency"},
        {"latency, 8 out", IOCTL_ASIOPRIV_SET_LATENCY, false, 4, 8, STATUS_SUCCESS, "GetLatencies"},
        {"latencies 7", IOCTL_ASIOPRIV_GET_LATENCIES, false, 0, 7, STATUS_BUFFER_TOO_SMALL, ""},
        {"rate 3", IOCTL_ASIOPRIV_GET_SAMPLE_RATE, false, 0, 3, STATUS_BUFFER_TOO_SMALL, ""},
        {"can rate short", IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, false, 3, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"set rate short", IOCTL_ASIOPRIV_SET_SAMPLE_RATE, false, 0, 4, STATUS_INVALID_PARAMETER,
         ""},
        {"buffer size 15", IOCTL_ASIOPRIV_GET_BUFFER_SIZE, false, 0, 15, STATUS_BUFFER_TOO_SMALL,
         ""},
        {"create, no input", IOCTL_ASIOPRIV_CREATE_BUFFERS, false, 0, 16, STATUS_INVALID_PARAMETER,
         ""},
        {"create, no output", IOCTL_ASIOPRIV_CREATE_BUFFERS, false, 12, 0, STATUS_INVALID_PARAMETER,
         ""},
        {"create 32-bit, odd output", IOCTL_ASIOPRIV_CREATE_BUFFERS, true, 12, 6,
         STATUS_INVALID_PARAMETER, ""},
        {"stop with input", IOCTL_ASIOPRIV_STOP, false, 1, 0, STATUS_INVALID_PARAMETER, ""},
        {"clear reset with input", IOCTL_ASIOPRIV_CLEAR_RESET_EVENT, false, 4, 0,
         STATUS_INVALID_PARAMETER, ""},
        {"clear reset", IOCTL_ASIOPRIV_CLEAR_RESET_EVENT, false, 0, 0, STATUS_SUCCESS,
         "ClearResetEvent"},
        {"can io format short", IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT, false, 2, 0,
         STATUS_INVALID_PARAMETER, ""},
        {"can io format sets it", IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT, false, 4, 0, STATUS_SUCCESS,
         "SetIoFormat"},
        {"io format 3", IOCTL_ASIOPRIV_GET_IO_FORMAT, false, 0, 3, STATUS_BUFFER_TOO_SMALL, ""},
        {"the reserved function",
         CTL_CODE(FILE_DEVICE_SOUND, 0x812, METHOD_BUFFERED, FILE_WRITE_ACCESS), false, 0, 0,
         STATUS_NOT_SUPPORTED, ""},
        {"another device's code", 0x220000, false, 4, 4, STATUS_NOT_SUPPORTED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a refused request would show the operation of the row before it.
        m_asio.calls.clear();
        Result r = Send(c.code, c.is32, Bytes(c.input), c.output);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(LastOp(), c.op);
        // Warnings are left out because the IS_IN_USE size query ends in STATUS_BUFFER_OVERFLOW
        // and still reports 4 bytes.
        if (NT_ERROR(c.status)) {
            EXPECT_EQ(r.information, 0u);
        }
    }
}

TEST_F(AsioDispatchTest, InformationFollowsEachCodesRule) {
    // The fake now reports 24 bytes wanted together with a warning, as an operation does when
    // asked for its size.
    m_asio.lengthOut = 24;
    m_asio.status = STATUS_BUFFER_OVERFLOW;
    Result name = Send(IOCTL_ASIOPRIV_GET_DRIVER_NAME, false, {}, 0);
    EXPECT_EQ(name.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(name.information, 24u);  // a size query reports the length wanted

    m_asio.status = STATUS_SUCCESS;
    m_asio.lengthOut = 16;
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, false, {}, 28).information, 16u);
    // The operation was told the full 28 bytes of room, although it used 16.
    EXPECT_EQ(m_asio.calls.back().length, 28u);
    // A claimed length beyond the buffer never reaches the copy-back.
    m_asio.lengthOut = 4096;
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS, false, {}, 40).information, 40u);

    Result inUse = Send(IOCTL_ASIOPRIV_IS_IN_USE, false, {}, 0);
    EXPECT_EQ(inUse.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(inUse.information, 4u);
    // Here 64 bytes of room still give 4, whereas the 20-byte GET_BUFFER_SIZE request below
    // reports all 20.
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_IS_IN_USE, false, {}, 64).information, 4u);
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_GET_IO_FORMAT, false, {}, 64).information, 4u);
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_GET_BUFFER_SIZE, false, {}, 20).information, 20u);
    // The same code reports 0 or 8, depending on whether the caller left room for the latencies.
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_SET_LATENCY, false, Bytes(4, 2), 0).information, 0u);
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_SET_LATENCY, false, Bytes(4, 2), 8).information, 8u);
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, false, {17, 0, 0, 0}, 0).information, 0u);
    // The four input bytes 17, 0, 0, 0 are read as one little-endian number.
    EXPECT_EQ(m_asio.calls.back().value, 17u);

    // A failed operation reports nothing.
    m_asio.status = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_GET_CHANNELS, false, {}, 16).information, 0u);
}

TEST_F(AsioDispatchTest, HandlesAreZeroExtendedFromA32BitProcessAndWholeFromA64BitOne) {
    // The top byte 0x81 sets bit 31, so a sign extension would give 0xFFFFFFFF81223344 and fail
    // the check.
    Send(IOCTL_ASIOPRIV_SET_RESET_EVENT, true, {0x44, 0x33, 0x22, 0x81}, 0);
    EXPECT_EQ(m_asio.calls.back().handle, 0x81223344ull);
    // All eight bytes differ and the last is 0x88, so a handle cut to 4 bytes or read in another
    // order would not match.
    Send(IOCTL_ASIOPRIV_START, false, {1, 2, 3, 4, 5, 6, 7, 0x88}, 0);
    EXPECT_EQ(m_asio.calls.back().handle, 0x8807060504030201ull);
}

TEST_F(AsioDispatchTest, CreateBuffersShareTheSystemBufferIn64BitAndConvertAddressesIn32Bit) {
    // 20 bytes are one 12-byte header and one 8-byte entry, going by the sizes in the header.
    std::vector<uint8_t> request = Bytes(20);
    request[4] = 1;
    Result wide = Send(IOCTL_ASIOPRIV_CREATE_BUFFERS, false, request, 16);
    EXPECT_EQ(wide.status, STATUS_SUCCESS);
    EXPECT_EQ(wide.information, 16u);
    // This refers to the recorded entry itself, so it is read before the next Send adds another.
    const auto& call = m_asio.calls.back();
    EXPECT_EQ(call.buffer, call.output);  // one system buffer
    EXPECT_EQ(call.input, 20u);
    EXPECT_EQ(call.length, 16u);

    Result narrow = Send(IOCTL_ASIOPRIV_CREATE_BUFFERS, true, request, 8);
    EXPECT_EQ(narrow.status, STATUS_SUCCESS);
    EXPECT_EQ(narrow.information, 8u);
    // The 32-bit path must hand the operation its own block, since 16 bytes of addresses do not
    // fit an 8-byte output.
    EXPECT_NE(m_asio.calls.back().output, m_asio.calls.back().buffer);
    EXPECT_EQ(m_asio.calls.back().length, 16u);  // two 8-byte addresses for two streams
    uint32_t a[2];
    std::memcpy(a, narrow.buffer.data(), 8);
    EXPECT_EQ(a[0], 0x10000u);
    // Copying the wide block unchanged would put the high half of the first address here, which is
    // 0.
    EXPECT_EQ(a[1], 0x10001u);
    // The temporary address block has been returned to the pool.
    EXPECT_TRUE(sim::wdk::pool::LiveBlocks().empty());

    m_asio.calls.clear();
    // Makes the allocation of the address block fail.
    sim::wdk::pool::FailTag(POOL_TAG_ASIO_ADDRESSES, 1);
    EXPECT_EQ(Send(IOCTL_ASIOPRIV_CREATE_BUFFERS, true, request, 8).status,
              STATUS_INSUFFICIENT_RESOURCES);
    // The allocation comes before the operation, so running out of memory leaves no buffers
    // created.
    EXPECT_TRUE(m_asio.calls.empty());
}

TEST_F(AsioDispatchTest, AStopThatPendsIsLeftForItsOperationToComplete) {
    m_asio.status = STATUS_PENDING;
    Result r = Send(IOCTL_ASIOPRIV_STOP, false, {}, 0);
    EXPECT_EQ(r.status, STATUS_PENDING);
    ASSERT_NE(m_pending, nullptr);
    // The operation must receive the very IRP that was sent, or it could not complete it later.
    EXPECT_EQ(m_asio.calls.back().irp, m_pending);
    // From here the test plays the operation's part: it sets the status, completes the IRP and
    // frees it, which Send skipped for a pending request.
    m_pending->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(m_pending, IO_NO_INCREMENT);
    IoFreeIrp(m_pending);
}

}  // namespace
