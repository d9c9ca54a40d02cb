// bench_device.cpp - the driver image on the kernel layer with one plugged device.
#include "bench_device.h"

#include <sim/wdk/audio_chips.h>
#include <sim/wdk/io.h>

#include "audiocontrolprotocol.h"
#include "driverimage.h"
#include "identificationkey_test_support.h"
#include "topology_dump.h"

namespace driver_bench {

namespace usb = sim::wdk::usb;
namespace io = sim::wdk::io;

// Runs a driver image against one modelled USB device, plugged as one PDO per function, and starts
// the driver where a function has an audio control protocol. LoadDriver comes first, since
// PlugAndStart hands its driver object to AddDevice. PlugAndStart fills m_functions, whose entries
// then steer the status queries, surprise removal and Remove. The destructor removes the devices
// before it unloads the driver. The station check reads little-endian ids from bytes 8 to 11 of
// the device descriptor, so one shorter than 12 bytes never matches.
bool IsStationModel(const usb::DeviceModel& model) {
    const std::vector<uint8_t>& d = model.deviceDescriptor;
    return d.size() >= 12 && (d[8] | d[9] << 8) == kStationVendorId &&
           (d[10] | d[11] << 8) == kStationProductId;
}

BenchDevice::BenchDevice(usb::DeviceModel model, DeviceAnswers answers)
    : m_model(std::move(model)), m_answers(answers) {}

BenchDevice::~BenchDevice() {
    Remove();
    if (m_driver != nullptr) {
        io::UnloadDriver(m_driver);
    }
}

NTSTATUS BenchDevice::LoadDriver() {
    if (m_answers == DeviceAnswers::MakerDefaults) {
        // What the maker's installation writes into the driver's key.
        identification_test::InstallIdentificationKey();
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
    // A null driver object counts as failure whatever status was left in the variable.
    return m_driver != nullptr ? status : STATUS_UNSUCCESSFUL;
}

void BenchDevice::PlugAndStart() {
    std::vector<usb::Function> functions;
    // Only the first configuration is split. Without one, every PDO keeps protocol -1 and the
    // second loop passes it over.
    if (!m_model.configurations.empty()) {
        functions = usb::SplitFunctions(m_model.configurations[0]);
    }
    std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(m_model);
    for (size_t i = 0; i < pdos.size(); ++i) {
        BenchFunction function;
        function.index = i;
        function.pdo = pdos[i];
        // A device the generic parent does not split is one function of every interface.
        if (i < functions.size() && pdos.size() == functions.size()) {
            function.audioControlProtocol =
                driver_image_test::AudioControlProtocol(m_model.configurations[0], functions[i]);
        } else if (!m_model.configurations.empty()) {
            // With, say, one PDO against three split functions, the interfaces of all three are
            // joined, so the protocol is looked up across the whole device.
            usb::Function whole;
            for (const usb::Function& f : functions) {
                whole.interfaces.insert(whole.interfaces.end(), f.interfaces.begin(),
                                        f.interfaces.end());
            }
            function.audioControlProtocol =
                driver_image_test::AudioControlProtocol(m_model.configurations[0], whole);
        }
        m_functions.push_back(std::move(function));
    }
    for (BenchFunction& function : m_functions) {
        if (function.audioControlProtocol < 0) {
            continue;
        }
        // The entry owns its responder until Remove clears the list, which happens after the PDO
        // it answers for is deleted.
        function.responder = std::make_unique<usb::AudioFunction>(m_model);
        if (m_answers == DeviceAnswers::MakerDefaults) {
            if (IsStationModel(m_model)) {
                function.responder->SetChip(
                    std::make_shared<usb::ChipResponder>(usb::StationChipFirmware()));
            } else {
                function.responder->SetString(kMakerProductStringIndex, kGenericProductString);
            }
        }
        if (m_responderAnswers) {
            m_responderAnswers(*function.responder);
        }
        // The handler must be in place before AddDevice, so that requests the driver sends while
        // being added or started get answers.
        usb::SetControlHandler(function.pdo, function.responder->Handler());
        NTSTATUS status = io::AddDevice(m_driver, function.pdo);
        function.added = NT_SUCCESS(status);
        // When AddDevice fails, no start is sent and its status is recorded instead. A failed
        // start leaves added true, so Remove still sends the remove request.
        function.started = function.added ? io::SendPnp(function.pdo, IRP_MN_START_DEVICE) : status;
    }
}

bool BenchDevice::AllAudioFunctionsStarted() const {
    bool any = false;
    for (const BenchFunction& function : m_functions) {
        if (function.audioControlProtocol >= 0) {
            any = true;
            if (!NT_SUCCESS(function.started)) {
                return false;
            }
        }
    }
    return any;
}

// The pointer is into m_functions and dies with Remove. Null also results when there is no audio
// function, which AllAudioFunctionsStarted reports as false.
const BenchFunction* BenchDevice::FirstFailure() const {
    for (const BenchFunction& function : m_functions) {
        if (function.audioControlProtocol >= 0 && !NT_SUCCESS(function.started)) {
            return &function;
        }
    }
    return nullptr;
}

void BenchDevice::Unplug(BenchFunction& function) {
    if (function.pdo != nullptr) {
        usb::Unplug(function.pdo);
    }
}

NTSTATUS BenchDevice::SurpriseRemove(BenchFunction& function) {
    if (function.pdo == nullptr || !function.added) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // The added flag stays set, because IRP_MN_REMOVE_DEVICE still has to follow.
    return io::SendPnp(function.pdo, IRP_MN_SURPRISE_REMOVAL);
}

void BenchDevice::Remove() {
    for (BenchFunction& function : m_functions) {
        if (function.pdo == nullptr) {
            continue;
        }
        if (function.added) {
            io::SendPnp(function.pdo, IRP_MN_REMOVE_DEVICE);
            function.added = false;
        }
        io::DeletePdo(function.pdo);
        function.pdo = nullptr;
    }
    // With the list empty a second call does nothing, so the destructor may follow an explicit
    // Remove.
    m_functions.clear();
}

}  // namespace driver_bench
