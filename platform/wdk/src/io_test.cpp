// io_test.cpp - the I/O manager front end with a small Port Class adapter: PnP start and removal,
// device interfaces, buffered device control, registry values through the device's driver key.
#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/registry.h>

namespace {

using sim::wdk::KernelTest;
namespace io = sim::wdk::io;

// Everything here is static because Port Class and the driver loader take plain function pointers,
// so no instance exists to hold state. The counter therefore carries over from one test to the
// next unless a test resets it.
struct Adapter {
    static inline int starts = 0;
    // Returned by Start only when the resource list is present and empty; otherwise Start fails
    // regardless of this value.
    static inline NTSTATUS startStatus = STATUS_SUCCESS;

    static NTSTATUS Start(PDEVICE_OBJECT, PIRP, PRESOURCELIST resources) {
        // Counted before the resource check, so a start that fails is counted too.
        ++starts;
        return resources != nullptr && resources->NumberOfEntries() == 0 ? startStatus
                                                                         : STATUS_UNSUCCESSFUL;
    }
    static NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
        // Port Class keeps its own data at the front of the device extension, so the size must be
        // at least its constant; the extra 16 bytes are the adapter's. The 4 caps how many
        // subdevices the device can register.
        return PcAddAdapterDevice(driver, pdo, Start, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE + 16);
    }
    // Echoes the input back, reversed, and reports how many bytes it wrote.
    static NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        // Clamping comes before the reversal, so only the first n input bytes take part: 1 2 3 4
        // with room for 2 gives 2 1, not 4 3.
        ULONG n = min(in, stack->Parameters.DeviceIoControl.OutputBufferLength);
        // With buffered I/O, input and output share one system buffer, so the bytes are swapped in
        // place. Stopping at n / 2 keeps pairs from being swapped back; an odd middle byte stays
        // put, and a length of 0 or 1 does nothing.
        for (ULONG i = 0; i < n / 2; ++i) {
            UCHAR t = buffer[i];
            buffer[i] = buffer[n - 1 - i];
            buffer[n - 1 - i] = t;
        }
        // Information tells the I/O manager how many bytes to copy back. Both status fields must
        // be set before completion, after which the IRP may no longer be touched; hence the
        // constant return value.
        irp->IoStatus.Information = n;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
        NTSTATUS status = PcInitializeAdapterDriver(driver, path, Add);
        // This must follow the Port Class call, which fills in the dispatch table and would
        // otherwise overwrite the handler.
        driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
        return status;
    }
};

class IoTest : public KernelTest {};

TEST_F(IoTest, AdapterStartsThroughPortClassAndIsDeletedOnRemoval) {
    Adapter::starts = 0;
    NTSTATUS status;
    PDRIVER_OBJECT driver = io::LoadDriver(Adapter::Entry, u"Q4Z7", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    PDEVICE_OBJECT pdo = io::CreatePdo();
    ASSERT_EQ(io::AddDevice(driver, pdo), STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Adapter::starts, 1);

    io::OpenFile file;
    // The adapter registers no subdevice, so even a started device has no name to open.
    EXPECT_EQ(io::Create(pdo, u"\\NoSuchSubdevice", &file), STATUS_OBJECT_NAME_NOT_FOUND);
    // The two objects are the PDO and the device that Add stacked on it. Removal deletes only the
    // latter; the PDO lasts until DeletePdo.
    EXPECT_EQ(io::LiveDeviceObjects(), 2u);
    EXPECT_EQ(io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(io::LiveDeviceObjects(), 1u);
    io::DeletePdo(pdo);
    io::UnloadDriver(driver);
    EXPECT_EQ(io::LiveDeviceObjects(), 0u);
    EXPECT_EQ(io::LiveIrps(), 0u);
}

TEST_F(IoTest, BufferedDeviceControlCopiesBackAtMostTheOutputLength) {
    PDRIVER_OBJECT driver = io::LoadDriver(Adapter::Entry, u"Q4Z7", nullptr);
    PDEVICE_OBJECT pdo = io::CreatePdo();
    ASSERT_EQ(io::AddDevice(driver, pdo), STATUS_SUCCESS);
    // Open the device through a subdevice name Port Class knows.
    PPORT port;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
    // This returns the top of the stack, the Port Class device, with a reference that must be
    // dropped below.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    WCHAR name[] = u"Kelvorn";
    ASSERT_EQ(PcRegisterSubdevice(fdo, name, port), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterSubdevice(fdo, name, port), STATUS_OBJECT_NAME_COLLISION);
    ObDereferenceObject(fdo);
    // Registration keeps the port alive without this reference, so the open below still works;
    // removal then brings the live port count to zero.
    port->Release();
    io::OpenFile file;
    ASSERT_EQ(io::Create(pdo, u"\\Kelvorn", &file), STATUS_SUCCESS);
    std::vector<uint8_t> out;
    ULONG_PTR info = 0;
    ULONG code = CTL_CODE(FILE_DEVICE_SOUND, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    EXPECT_EQ(io::DeviceControl(file, code, {1, 2, 3, 4}, &out, 4, &info), STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(io::DeviceControl(file, code, {1, 2, 3, 4}, &out, 2, &info), STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(io::Close(file), STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
    io::DeletePdo(pdo);
    io::UnloadDriver(driver);
}

TEST_F(IoTest, DriverKeyValuesRoundTripWithTheBufferSizeRulesOfTheRegistry) {
    PDRIVER_OBJECT driver = io::LoadDriver(Adapter::Entry, u"Q4Z7", nullptr);
    PDEVICE_OBJECT pdo = io::CreatePdo();
    ASSERT_EQ(io::AddDevice(driver, pdo), STATUS_SUCCESS);
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    PREGISTRYKEY key;
    ASSERT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, fdo, nullptr,
                               nullptr, 0, nullptr),
              STATUS_SUCCESS);
    PREGISTRYKEY settings;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Settings");
    ULONG disposition = 0;
    ASSERT_EQ(key->NewSubKey(&settings, nullptr, KEY_QUERY_VALUE, &name, 0, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"IniVersion");
    ULONG data = 3;
    EXPECT_EQ(settings->SetValueKey(&value, REG_BINARY, &data, 4), STATUS_SUCCESS);
    // The lookup uses a different case from the name written, since registry names ignore case.
    // The ULONG 3 is stored little-endian, giving 3 0 0 0.
    auto stored =
        sim::wdk::registry::GetValue(io::DriverKeyPath(pdo) + u"\\Settings", u"iniversion");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, (std::vector<uint8_t>{3, 0, 0, 0}));

    UCHAR buffer[32];
    ULONG needed = 0;
    // The fixed header is three ULONGs, 12 bytes, and the data adds 4. A size of 8 cannot hold the
    // header, so it is too small; 14 holds the header but only part of the data, so it overflows;
    // 16 fits exactly.
    EXPECT_EQ(settings->QueryValueKey(&value, KeyValuePartialInformation, buffer, 8, &needed),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(settings->QueryValueKey(&value, KeyValuePartialInformation, buffer, 14, &needed),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 16u);
    EXPECT_EQ(settings->QueryValueKey(&value, KeyValuePartialInformation, buffer, 16, &needed),
              STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    EXPECT_EQ(info->Type, ULONG(REG_BINARY));
    EXPECT_EQ(info->DataLength, 4u);
    settings->Release();
    key->Release();
    ObDereferenceObject(fdo);
    // Both key objects must be released first, as each holds an open handle.
    EXPECT_EQ(sim::wdk::OpenHandleCount(), 0u);
    io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    io::DeletePdo(pdo);
    io::UnloadDriver(driver);
}

}  // namespace
