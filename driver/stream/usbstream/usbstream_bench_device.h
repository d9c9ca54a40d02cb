// usbstream_bench_device.h - what the render-transfer benchmarks share: a USB device object that
// keeps the stream's IRPs instead of sending them (the benchmark completes each one itself, so
// only the driver's work runs on the clock), the stream's owner that hands it out, and the
// stream's client, which fills every transfer from a ring of varied interleaved PCM.
//
// The device answers SELECT_INTERFACE from the configuration descriptor it was given (every
// endpoint of the setting becomes a pipe), and an IN transfer on a feedback pipe gets one value
// a packet from a list the benchmark sets, as a device with its own clock reports it (written
// when the transfer is submitted: those few bytes run on the product's clock).
//
// Not thread-safe: the benchmark's thread drives the stream, the device and the completions.
#pragma once

#include <paired_benchmark.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "audiohal.h"
#include "memory.h"
#include "usbstream.h"

namespace usbstream_bench {

// The USB device object as the stream sees it; IRPs stay here until the benchmark completes them.
class CBenchUsbDevice : public IUSBDevice {
  public:
    CBenchUsbDevice(std::vector<uint8_t> configuration, bool highSpeed)
        : m_configuration(std::move(configuration)), m_highSpeed(highSpeed) {}

    // The values a feedback transfer brings back, one a packet, taken in turn (valueBytes 3 or
    // 4, little-endian).
    void SetFeedbackValues(std::vector<ULONG> values, ULONG valueBytes) {
        m_feedbackValues = std::move(values);
        m_feedbackValueBytes = valueBytes;
    }

    NTSTATUS QueryInterface(REFIID id, PVOID* out) override {
        *out = IsEqualGUID(id, IID_IUSBDevice) ? static_cast<IUSBDevice*>(this) : nullptr;
        return *out != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return 1; }   // lives on the benchmark's stack
    ULONG Release() override { return 1; }  //
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override {
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configuration.data());
    }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return this; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CallLowerDriver(PIRP irp) override {
        IoSetNextIrpStackLocation(irp);  // as the driver below would see it
        struct _URB_ISOCH_TRANSFER& iso = TransferOf(irp);
        if ((iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) {
            FillFeedback(iso);
        }
        m_pending.push_back(irp);
        return STATUS_PENDING;
    }
    NTSTATUS SubmitUrbSync(PURB urb) override {
        if (urb->UrbHeader.Function == URB_FUNCTION_SELECT_INTERFACE) {
            SelectPipes(&urb->UrbSelectInterface.Interface);
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS QueryBusTime(PULONG frame) override {
        *frame = m_frame;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return IoAllocateIrp(1, FALSE); }
    NTSTATUS FreeIrp(PIRP irp) override {
        IoFreeIrp(irp);
        return STATUS_SUCCESS;
    }
    BOOLEAN IsHighSpeed() override { return m_highSpeed ? TRUE : FALSE; }
    BOOLEAN ResetPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return FALSE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }
    LONG IncrementActiveStreams() override { return ++m_active; }
    LONG DecrementActiveStreams() override { return --m_active; }
    NTSTATUS CreateHal() override { return STATUS_NOT_IMPLEMENTED; }

    // Completes the oldest transfer with `status`, at DISPATCH_LEVEL as the bus would.
    void CompleteOldest(NTSTATUS status) {
        PIRP irp = m_pending.front();
        m_pending.pop_front();
        irp->IoStatus.Status = status;
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(irql);
    }
    // Completes the oldest transfers up to and including the oldest data (OUT) transfer: a
    // feedback transfer sent before it comes back first, as on the bus.
    void CompleteDataTransfer(NTSTATUS status) {
        while (!m_pending.empty()) {
            const bool data =
                (TransferOf(m_pending.front()).TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0;
            CompleteOldest(status);
            if (data) {
                return;
            }
        }
    }
    // The data transfer the stream submitted last. REQUIRES: one is pending.
    const _URB_ISOCH_TRANSFER& NewestData() const {
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            const _URB_ISOCH_TRANSFER& iso = TransferOf(*it);
            if ((iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0) {
                return iso;
            }
        }
        return TransferOf(m_pending.back());
    }
    bool HasPending() const { return !m_pending.empty(); }

  private:
    static _URB_ISOCH_TRANSFER& TransferOf(PIRP irp) {
        auto* stack = IoGetCurrentIrpStackLocation(irp);
        return static_cast<PURB>(stack->Parameters.Others.Argument1)->UrbIsochronousTransfer;
    }

    // The endpoints of the requested setting, in descriptor order, as the stack reports them.
    void SelectPipes(PUSBD_INTERFACE_INFORMATION info) {
        const size_t room = info->Length > sizeof(USBD_INTERFACE_INFORMATION)
                                ? 1 + (info->Length - sizeof(USBD_INTERFACE_INFORMATION)) /
                                          sizeof(USBD_PIPE_INFORMATION)
                                : 1;
        ULONG pipes = 0;
        bool inSetting = false;
        const uint8_t* at = m_configuration.data();
        const uint8_t* end = at + m_configuration.size();
        while (at + 2 <= end && at[0] >= 2 && at + at[0] <= end) {
            if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= 9) {
                inSetting = at[2] == info->InterfaceNumber && at[3] == info->AlternateSetting;
            } else if (inSetting && at[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && at[0] >= 7 &&
                       pipes < room) {
                USBD_PIPE_INFORMATION& pipe = info->Pipes[pipes];
                pipe.EndpointAddress = at[2];
                pipe.PipeType = (at[3] & 3) == 1 ? UsbdPipeTypeIsochronous : UsbdPipeTypeInterrupt;
                pipe.MaximumPacketSize = USHORT((at[4] | at[5] << 8) & 0x7FF);
                pipe.Interval = at[6];
                pipe.PipeHandle = &m_pipeHandles[pipes % kPipeHandles];
                ++pipes;
            }
            at += at[0];
        }
        info->NumberOfPipes = pipes;
    }

    void FillFeedback(struct _URB_ISOCH_TRANSFER& iso) {
        auto* buffer = static_cast<uint8_t*>(iso.TransferBuffer);
        for (ULONG k = 0; k < iso.NumberOfPackets && !m_feedbackValues.empty(); ++k) {
            const ULONG value = m_feedbackValues[m_nextFeedback];
            m_nextFeedback = (m_nextFeedback + 1) % m_feedbackValues.size();
            USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[k];
            if (ULONGLONG(packet.Offset) + m_feedbackValueBytes > iso.TransferBufferLength) {
                continue;
            }
            for (ULONG b = 0; b < m_feedbackValueBytes; ++b) {
                buffer[packet.Offset + b] = uint8_t(value >> (8 * b));
            }
            packet.Length = m_feedbackValueBytes;
            packet.Status = USBD_STATUS_SUCCESS;
        }
    }

    static constexpr size_t kPipeHandles = 4;
    std::vector<uint8_t> m_configuration;
    bool m_highSpeed;
    std::deque<PIRP> m_pending;
    ULONG m_frame = 1000;
    LONG m_active = 0;
    int m_pipeHandles[kPipeHandles] = {};
    std::vector<ULONG> m_feedbackValues;
    ULONG m_feedbackValueBytes = 3;
    size_t m_nextFeedback = 0;
};

// The stream's owner: a hardware-abstraction object that hands out the device.
class CBenchOwner : public CAudioHal {
  public:
    CBenchOwner(PUNKNOWN outer, CBenchUsbDevice* device) : CAudioHal(outer), m_device(device) {}
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IUSBDevice)) {
            *out = static_cast<IUSBDevice*>(m_device);
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }

  private:
    CBenchUsbDevice* m_device;
};

// Interleaved PCM of a varied float signal, the client's audio, read as a ring.
class PcmRing {
  public:
    PcmRing(ULONG channels, ULONG sampleBytes, uint32_t seed) {
        sv_bench::VariedAudio audio(channels, 480, 16, seed);
        for (size_t b = 0; b < audio.Blocks(); ++b) {
            float** block = audio.Block(b);
            for (size_t i = 0; i < audio.Frames(); ++i) {
                for (ULONG c = 0; c < channels; ++c) {
                    float v = block[c][i];
                    v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
                    const int32_t sample = int32_t(v * (sampleBytes == 2 ? 32767.0f : 8388607.0f));
                    for (ULONG k = 0; k < sampleBytes; ++k) {
                        m_bytes.push_back(uint8_t(sample >> (8 * k)));
                    }
                }
            }
        }
    }
    // Copies the next `count` bytes of the ring.
    void Read(uint8_t* out, size_t count) {
        while (count > 0) {
            const size_t run = std::min(count, m_bytes.size() - m_at);
            std::memcpy(out, m_bytes.data() + m_at, run);
            out += run;
            count -= run;
            m_at = (m_at + run) % m_bytes.size();
        }
    }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

// The stream's client: fills every transfer from its ring.
struct BenchClient {
    USB_STREAM_CLIENT record = {};
    PcmRing ring;
    BenchClient(ULONG channels, ULONG sampleBytes) : ring(channels, sampleBytes, 7) {}
    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<BenchClient*>(context);
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Client == &self->record && notification->Code == USB_STREAM_NOTIFY_FILL) {
            self->ring.Read(static_cast<uint8_t*>(notification->Buffer), notification->Bytes);
        }
    }
};

// Times one transfer of `seconds` a call, product and reference alternately (sv_bench::RunPaired):
// the device's completions of the stream's next transfer (its feedback transfer first, when it
// has one) against `referenceNext` (the same transfer in plain loops), with a memcpy of the
// client's `clientBytes` from `memcpySource` beside. Adds us_per_transfer: the transfer's audio
// time over the real-time factor.
template <class ReferenceNext>
void TimeTransfers(benchmark::State& state, CBenchUsbDevice& device, ReferenceNext referenceNext,
                   PcmRing& memcpySource, size_t clientBytes, size_t batch, double seconds) {
    std::vector<uint8_t> copy(clientBytes);
    sv_bench::PairedRun run;
    run.audioSecondsPerCall = seconds;
    run.batch = batch;
    run.refresh = [] {};
    run.product = [&](size_t) { device.CompleteDataTransfer(STATUS_SUCCESS); };
    run.reference = [&](size_t) { benchmark::DoNotOptimize(referenceNext()); };
    run.memcpyOfSameBytes = [&](size_t) {
        memcpySource.Read(copy.data(), clientBytes);
        benchmark::DoNotOptimize(copy.data());
    };
    sv_bench::RunPaired(state, run);
    if (state.counters.count("realtime_x") != 0) {
        state.counters["us_per_transfer"] = 1e6 * seconds / state.counters["realtime_x"].value;
    }
}

// Brings every transfer home cancelled (a cancelled completion is not resubmitted, so nothing is
// in flight for Stop), then stops and closes the stream.
inline void CancelStopAndClose(CBenchUsbDevice& device, PUSBSTREAM stream) {
    while (device.HasPending()) {
        device.CompleteOldest(STATUS_CANCELLED);
    }
    stream->Stop();
    stream->Close();
}

}  // namespace usbstream_bench
