// wavert_test_support.h - a WaveRT filter as Port Class hosts it for the tests of the WaveRT
// miniport and stream: an adapter device with the driver's extension, a HAL whose one stream is
// the stream double of usbstream_clients_test_support.h, a WaveRT port with the miniport
// registered as "<stream name>Wave", and a KS filter opened on it.
#pragma once

#include <ksmedia.h>

#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/wavert.h>

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter.h"
#include "streamengine_test_support.h"
#include "usbstream_clients_test_support.h"
#include "wavertminiport.h"

namespace wavert_test {

namespace ks = sim::wdk::ks;
using clients_test::CTestUSBStream;
using clients_test::TestClient;
using driver_test::PcmFormat;

// The start routine has nothing to set up: the HAL, the port and the subdevice are built by
// Install, after the device has been added.
inline NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
// An adapter device with the driver's own extension (its device mutex initialised).
inline NTSTATUS AddAdapter(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // The extension size covers Port Class's own part plus ADAPTER_EXTENSION. With a smaller size
    // GetAdapterExtension would lead past the end of the allocation.
    NTSTATUS status =
        PcAddAdapterDevice(driver, pdo, NoStart, MAX_ADAPTER_SUBDEVICES,
                           PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_EXTENSION));
    if (NT_SUCCESS(status)) {
        // After PcAddAdapterDevice the top of the stack on pdo is the new functional device. The
        // reference is dropped at once, because the device object stays until it is removed and
        // only its address is needed here.
        PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
        ObDereferenceObject(fdo);
        PADAPTER_EXTENSION extension = GetAdapterExtension(fdo);
        // Zeroing comes before KeInitializeMutex, as the reverse order would wipe the mutex. The
        // miniport's destructor waits on this mutex, so it must be ready before a miniport is
        // initialised on the device.
        RtlZeroMemory(extension, sizeof(*extension));
        KeInitializeMutex(&extension->DeviceMutex, 0);
    }
    return status;
}
inline NTSTATUS AdapterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, AddAdapter);
}

// What the HAL's one stream is made of (the HAL's builder takes no context).
struct StreamPlan {
    ULONG direction = 0;
    std::vector<WAVEFORMATEXTENSIBLE> formats;
    ULONG terminalType = 0;  // an output terminal node of this type when not 0
    // Set by BuildStream and borrowed: it holds no reference, so it is good only while the HAL
    // keeps the stream.
    CTestUSBStream* stream = nullptr;
};
// A test fills in the plan before Install, since BuildStream reads it from there. SetUp resets it,
// so nothing carries over from the test before.
inline StreamPlan g_plan;

// Each step runs only if the one before succeeded, and the first failure becomes the builder's
// status.
inline NTSTATUS BuildStream(driver_test::CFakeHal* hal) {
    CTestUSBStream* stream = clients_test::NewTestStream(g_plan.direction, g_plan.formats);
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = stream->SetName(u"HPOut00");
    if (NT_SUCCESS(status) && g_plan.terminalType != 0) {
        auto* terminal = driver_test::NewNode<driver_test::CFakeTerminal>(
            ULONG(9), NODE_KIND_OUTPUT_TERMINAL, g_plan.terminalType);
        status = terminal != nullptr ? stream->AddNode(terminal) : STATUS_INSUFFICIENT_RESOURCES;
        // Drops the creating reference whether or not AddNode succeeded; terminal is NULL here
        // when the node could not be allocated.
        SAFE_RELEASE(terminal);
    }
    if (NT_SUCCESS(status)) {
        status = hal->AddStream(stream);
    }
    // The pointer is published only on success. After a failure the release below may destroy the
    // stream, and TearDown would otherwise call into it.
    g_plan.stream = NT_SUCCESS(status) ? stream : nullptr;
    stream->NonDelegatingRelease();  // the HAL keeps it
    return status;
}

class WaveRTFilterTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_plan = StreamPlan();
        m_driver = sim::wdk::io::LoadDriver(AdapterEntry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);
    }
    // Takes things down in the reverse of their use: pin, event, second client, filter, miniport
    // and port references, device, HAL. Each step checks or tolerates what was never made, so it
    // also serves a test that stopped halfway.
    void TearDown() override {
        if (m_pin.object != nullptr) {
            ks::ClosePin(m_pin);
        }
        if (m_event != nullptr) {
            ks::CloseNotificationEvent(m_event);
        }
        for (TestClient* client : {&m_other}) {
            // A record means AddClient succeeded in RunOther. Stop, release and remove then undo
            // its start, acquire and add in reverse order.
            if (client->record != nullptr && g_plan.stream != nullptr) {
                g_plan.stream->StopClient(client->Key(), NULL);
                g_plan.stream->ReleaseClient(client->Key());
                EXPECT_EQ(g_plan.stream->RemoveClient(client->Key()), STATUS_SUCCESS);
            }
        }
        if (m_filter.file.file != nullptr) {
            ks::CloseFilter(m_filter);
        }
        SAFE_RELEASE(m_miniport);
        SAFE_RELEASE(m_port);
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        sim::wdk::io::UnloadDriver(m_driver);
        // Gives back the reference Install took with AddRef. It goes last, since the miniport and
        // the stream calls above still depend on the HAL.
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        // The counts are read after everything is released, so a port, pin, page list or mapping
        // that a test leaked fails that test.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(ks::LivePins(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LiveWaveRtPageLists(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LiveWaveRtMappings(), 0u);
        KernelTest::TearDown();
    }
    // The HAL with the planned stream, the WaveRT port with the miniport of stream 0, registered
    // and opened; the port's Init status.
    NTSTATUS Install() {
        m_hal = NewPoolObject<driver_test::CFakeHal>(NonPagedPoolNx, driver_test::kFakeTag,
                                                     PUNKNOWN(NULL));
        EXPECT_NE(m_hal, nullptr);
        // The fixture's own reference, released in TearDown; it keeps m_hal usable whatever the
        // port and miniport do with theirs.
        m_hal->AddRef();
        // The builder and the capabilities are set before Init, so that they are in place when the
        // HAL starts up.
        m_hal->m_builder = BuildStream;
        m_hal->SetCaps(ENDPOINT_CAPS_FLAG_ASIO);
        NTSTATUS status = m_hal->Init(NULL, m_fdo, m_fdo, m_pdo);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(NewWaveRTMiniport(&m_miniport, GUID{}, NULL, NonPagedPoolNx, 0), STATUS_SUCCESS);
        EXPECT_EQ(PcNewPort(&m_port, CLSID_PortWaveRT), STATUS_SUCCESS);
        status =
            m_port->Init(m_fdo, nullptr, m_miniport,
                         reinterpret_cast<PUNKNOWN>(static_cast<IAdapterCommon*>(m_hal)), nullptr);
        // A failed port Init is returned and not asserted, so a test can expect it. Nothing is
        // registered or opened then, and TearDown skips the filter.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PSUBDEVICEINFO info = nullptr;
        EXPECT_EQ(m_miniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info)),
                  STATUS_SUCCESS);
        PCWSTR name = nullptr;
        info->GetName(&name);
        // GetName hands out the miniport's own buffer, so the name is copied; m_name then stays
        // valid for the registration and for opening the filter.
        m_name = name;
        info->Release();
        EXPECT_EQ(PcRegisterSubdevice(m_fdo, const_cast<PWSTR>(m_name.c_str()), m_port),
                  STATUS_SUCCESS);
        EXPECT_EQ(ks::OpenFilter(m_pdo, m_name, &m_filter), STATUS_SUCCESS);
        return status;
    }
    CTestUSBStream* Stream() const { return g_plan.stream; }
    template <class I>
    I* MiniportAs(REFIID id) {
        PVOID out = nullptr;
        EXPECT_EQ(m_miniport->QueryInterface(id, &out), STATUS_SUCCESS);
        return static_cast<I*>(out);
    }
    // The KSDATAFORMAT_WAVEFORMATEXTENSIBLE (104 bytes) of a format record.
    static std::vector<uint8_t> KsFormat(const WAVEFORMATEXTENSIBLE& format) {
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE ks = {};
        // 64 bytes of KSDATAFORMAT and 40 of format record make 104, one of the sizes
        // ReadWaveDataFormat accepts. Flags stays 0, so no attribute list is expected.
        ks.DataFormat.FormatSize = sizeof(ks);
        ks.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        ks.DataFormat.SubFormat = format.SubFormat;
        ks.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        ks.WaveFormatExt = format;
        std::vector<uint8_t> bytes(sizeof(ks));
        memcpy(bytes.data(), &ks, sizeof(ks));
        return bytes;
    }
    // A pin in the format with a buffer of `bytes` and `notifications` packets (0: a buffer
    // without notifications), the event registered.
    void OpenPin(const WAVEFORMATEXTENSIBLE& format, ULONG bytes, ULONG notifications) {
        ASSERT_EQ(ks::CreatePin(m_filter, 0, KsFormat(format), &m_pin), STATUS_SUCCESS);
        if (notifications == 0) {
            ASSERT_EQ(ks::AllocateBuffer(m_pin, bytes, &m_buffer), STATUS_SUCCESS);
            return;
        }
        ASSERT_EQ(ks::AllocateBufferWithNotification(m_pin, bytes, notifications, &m_buffer),
                  STATUS_SUCCESS);
        m_event = ks::CreateNotificationEvent();
        ASSERT_EQ(ks::RegisterNotificationEvent(m_pin, m_event), STATUS_SUCCESS);
    }
    ULONG64 PlayOffset() {
        KSAUDIO_POSITION position = {};
        EXPECT_EQ(ks::GetPosition(m_pin, &position), STATUS_SUCCESS);
        // Every position read through this helper also checks that the play and write offsets are
        // equal.
        EXPECT_EQ(position.PlayOffset, position.WriteOffset);
        return position.PlayOffset;
    }
    // NULL until OpenPin has allocated a buffer.
    PUCHAR Buffer() const { return static_cast<PUCHAR>(m_buffer.BufferAddress); }
    // Another client of the stream (the ASIO interface's rank) acquired and started.
    void RunOther(ULONG rank, const WAVEFORMATEXTENSIBLE& format) {
        ASSERT_EQ(Stream()->AddClient(rank, &format, 10, 2, TestClient::Callback, &m_other,
                                      &m_other.record),
                  STATUS_SUCCESS);
        ULONG ms = 0;
        ULONG frame = 0;
        ASSERT_EQ(Stream()->AcquireClient(m_other.Key(), &ms, &frame), STATUS_SUCCESS);
        // The start frame is counted from the one AcquireClient returned: 100 there would mean a
        // start at 105. Acquiring must therefore come first.
        ASSERT_EQ(Stream()->StartClient(m_other.Key(), frame + 5, &ms, NULL), STATUS_SUCCESS);
    }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    driver_test::CFakeHal* m_hal = nullptr;
    PUNKNOWN m_miniport = nullptr;
    PPORT m_port = nullptr;
    std::u16string m_name;
    ks::Filter m_filter;
    ks::Pin m_pin;
    KSRTAUDIO_BUFFER m_buffer = {};
    HANDLE m_event = nullptr;
    TestClient m_other;
};

}  // namespace wavert_test
