// sim/wdk/io.h - the test front end of the I/O manager: it plays the PnP manager (load a driver,
// add devices, send PnP and power requests) and the user-mode side (create, close, device control
// with METHOD_BUFFERED copy-back), and lists device interfaces.
//
// Thread-safe. Devices and drivers created here belong to the world until they are removed.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim::wdk::io {

// Loads a driver: builds its driver object and runs its entry. The object stays until UnloadDriver.
PDRIVER_OBJECT LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName,
                          NTSTATUS* status);
// Runs DriverUnload (when set) and frees the driver object.
void UnloadDriver(PDRIVER_OBJECT driver);

struct DeviceSpec {
    std::vector<std::u16string> hardwareIds = {u"USB\\VID_2E47&PID_0519&REV_0100&MI_01",
                                               u"USB\\VID_2E47&PID_0519&MI_01"};
    std::u16string instancePath = u"USB\\VID_2E47&PID_0519&MI_01\\6&1A2B3C4D&0&0001";
    std::u16string driverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
    std::u16string deviceDescription = u"USB Audio Device";
};
// A PDO on the layer's bus; the bus completes PnP and power requests with success (or with the
// status set by SetBusStatus).
PDEVICE_OBJECT CreatePdo(const DeviceSpec& spec = DeviceSpec());
void DeletePdo(PDEVICE_OBJECT pdo);
void SetBusStatus(UCHAR minorFunction, NTSTATUS status);
// Registry paths of the device's keys.
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo);
std::u16string DeviceKeyPath(PDEVICE_OBJECT pdo);

// Calls the driver's AddDevice for the PDO.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
// Sends an IRP_MJ_PNP request to the top of the PDO's stack and waits for its completion.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minorFunction);
NTSTATUS SendSetPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);

// A file opened on the top of the PDO's stack; FileName is the part after the device name
// ("\QVASIOPrivateInterface").
struct OpenFile {
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
};
NTSTATUS Create(PDEVICE_OBJECT pdo, const std::u16string& fileName, OpenFile* out);
// Sends IRP_MJ_CLEANUP (the file object stays open).
NTSTATUS Cleanup(const OpenFile& file);
// Sends IRP_MJ_CLOSE and frees the file object.
NTSTATUS Close(OpenFile& file);
// Sends IRP_MJ_DEVICE_CONTROL. For METHOD_BUFFERED the input is copied into a system buffer of
// max(in, out) bytes and Information bytes are copied back; a completion with Information above
// a non-zero output length and a status that is not an error is a bug check. For
// METHOD_NEITHER the output buffer starts with *output's bytes (a KS SET's value) and is read
// back the same way.
NTSTATUS DeviceControl(const OpenFile& file, ULONG code, const std::vector<uint8_t>& input,
                       std::vector<uint8_t>* output, ULONG outputLength, ULONG_PTR* information);

struct DeviceInterface {
    GUID classGuid;
    std::u16string referenceString;
    std::u16string symbolicLink;
    bool enabled = false;
    PDEVICE_OBJECT pdo = nullptr;
};
std::vector<DeviceInterface> Interfaces();

// IRPs allocated and not yet freed, and device objects not yet destroyed.
size_t LiveIrps();
size_t LiveDeviceObjects();

}  // namespace sim::wdk::io
