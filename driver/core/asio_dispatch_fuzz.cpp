// asio_dispatch_fuzz.cpp - ASIO device-control requests of any code, width, input and output
// length through the dispatch, answered by an interface whose status and reported lengths come
// from the input too: the dispatch stays inside the system buffer, and a completion's Information
// never exceeds a non-zero output length unless the status is an error (which carries 0).
//
// Input: byte 0 the code (an index into kAsioPrivateCodes, or with bit 7 the raw function 0x800 +
// the low bits), byte 1 the width (bit 0: a 32-bit process), byte 2 the operation's status (an
// index into kStatuses), bytes 3-4 the output length (at most 4096), bytes 5-6 the length an in/out
// length operation reports, the rest the input.
#include <sim/wdk/process.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asio_test_fakes.h"
#include "asiodispatch.h"

namespace {

const NTSTATUS kStatuses[] = {STATUS_SUCCESS, STATUS_BUFFER_OVERFLOW, STATUS_BUFFER_TOO_SMALL,
                              STATUS_INVALID_PARAMETER, STATUS_UNSUCCESSFUL};

class CFuzzAsio : public driver_test::CRecordingAsio {
  public:
    NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

PEPROCESS g_process64 = nullptr;
PEPROCESS g_process32 = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) {
        return 0;
    }
    if (g_process64 == nullptr) {
        g_process64 = sim::wdk::process::Create(sim::wdk::process::Width::Bits64);
        g_process32 = sim::wdk::process::Create(sim::wdk::process::Width::Bits32);
    }
    ULONG code = (data[0] & 0x80) ? CTL_CODE(FILE_DEVICE_SOUND, 0x800 + (data[0] & 0x7F),
                                             METHOD_BUFFERED, FILE_ANY_ACCESS)
                                  : kAsioPrivateCodes[data[0] % kAsioPrivateCodeCount];
    bool is32 = (data[1] & 1) != 0;
    CFuzzAsio asio;
    asio.status = kStatuses[data[2] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    ULONG outputLength = (data[3] | (data[4] << 8)) % 4097;
    asio.lengthOut = data[5] | (data[6] << 8);
    std::vector<uint8_t> input(data + 7, data + size);

    // The system buffer is exactly max(in, out) bytes, so ASan sees any step outside it.
    size_t systemBytes = std::max<size_t>(input.size(), outputLength);
    uint8_t* system = systemBytes == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(systemBytes));
    if (system != nullptr) {
        std::memset(system, 0, systemBytes);
        if (!input.empty()) {
            std::memcpy(system, input.data(), input.size());
        }
    }
    FILE_OBJECT file{};
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &file;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = ULONG(input.size());
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->AssociatedIrp.SystemBuffer = system;
    irp->Overlay.AsynchronousParameters.IssuingProcess = is32 ? g_process32 : g_process64;
    NTSTATUS status = DispatchAsioControl(&asio, irp);
    if (status == STATUS_PENDING) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    } else {
        ULONG_PTR information = irp->IoStatus.Information;
        if (NT_ERROR(status) ? information != 0 : outputLength != 0 && information > outputLength) {
            std::abort();  // Information the I/O manager would copy past the output
        }
    }
    IoFreeIrp(irp);
    std::free(system);
    return 0;
}
