// bench_device.h - the driver image loaded into the kernel layer with one device plugged in: a
// device model (usually from an lsusb -v dump) on the layer's bus, split into functions as the
// Windows generic parent splits it, and the driver started on each audio function with an
// audio-function responder answering its class requests.
//
// By default the responder also answers what a class 1.0 device of any maker needs for the driver
// to take it as the class 1.0 HAL would (the same answers the golden dumps use): the generic
// product string at the maker's string index, with the installation's identification key in the
// driver's key. A device with the docking station's ids instead keeps its own product string and
// has the station's chip behind it (sim/wdk/audio_chips.h). With DumpOnly it answers what the
// model holds and nothing more.
//
// Not thread-safe: the thread that drives the kernel layer uses it. One BenchDevice at a time;
// its destructor removes the devices and unloads the driver.
#ifndef TOOLS_DRIVER_BENCH_BENCH_DEVICE_H_
#define TOOLS_DRIVER_BENCH_BENCH_DEVICE_H_

#include <sim/wdk/audio_function.h>
#include <sim/wdk/usb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace driver_bench {

enum class DeviceAnswers {
    MakerDefaults,  // the model's answers plus the maker's product string (or the station's chip)
                    // and identification key
    DumpOnly,       // the model's answers alone
};

// The product string the maker's class 1.0 devices answer at index 0x50, as no chip test knows it.
inline constexpr char16_t kGenericProductString[] = u"Generic USB Audio";
inline constexpr uint8_t kMakerProductStringIndex = 0x50;

// The docking station's ids (tools/usb_descriptors/fixtures/model_station.txt).
inline constexpr uint16_t kStationVendorId = 0x2E47;
inline constexpr uint16_t kStationProductId = 0x0519;

// Whether the model carries the station's ids.
bool IsStationModel(const sim::wdk::usb::DeviceModel& model);

// One function of the plugged device.
struct BenchFunction {
    size_t index = 0;
    PDEVICE_OBJECT pdo = nullptr;            // owned by the BenchDevice until it is removed
    int audioControlProtocol = -1;           // 0 class 1.0, 0x20 class 2.0, -1 no audio function
    bool added = false;                      // the driver's AddDevice succeeded
    NTSTATUS started = STATUS_UNSUCCESSFUL;  // the start's status (audio functions only)
    std::unique_ptr<sim::wdk::usb::AudioFunction> responder;
};

class BenchDevice {
  public:
    BenchDevice(sim::wdk::usb::DeviceModel model, DeviceAnswers answers);
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;
    ~BenchDevice();  // Remove, then unloads the driver

    // Loads the driver image (its entry installs every creator built into it); the status of
    // DriverEntry.
    NTSTATUS LoadDriver();
    // Plugs the device and starts the driver on each audio function (the others are plugged and
    // left alone). REQUIRES: LoadDriver succeeded, nothing plugged.
    void PlugAndStart();
    // More answers for every audio function's responder, given after the defaults (a test's
    // chip, strings or scripts). REQUIRES: before PlugAndStart.
    void SetResponderAnswers(std::function<void(sim::wdk::usb::AudioFunction&)> answers) {
        m_responderAnswers = std::move(answers);
    }
    // Whether there is an audio function and every one started.
    bool AllAudioFunctionsStarted() const;
    // The first audio function that failed to start, or nullptr.
    const BenchFunction* FirstFailure() const;

    const sim::wdk::usb::DeviceModel& Model() const { return m_model; }
    std::vector<BenchFunction>& Functions() { return m_functions; }
    const std::vector<BenchFunction>& Functions() const { return m_functions; }

    // The function's device leaves the bus: its requests end with STATUS_DEVICE_NOT_CONNECTED.
    void Unplug(BenchFunction& function);
    // Plug and Play's IRP_MN_SURPRISE_REMOVAL for an unplugged function (its status).
    // IRP_MN_REMOVE_DEVICE follows in Remove, once the handles on the device are closed; the
    // driver may wait in it for a pin that is still open, so a caller that holds one closes it
    // from another thread.
    NTSTATUS SurpriseRemove(BenchFunction& function);
    // Removes every function still there (IRP_MN_REMOVE_DEVICE) and deletes the PDOs.
    void Remove();

  private:
    sim::wdk::usb::DeviceModel m_model;
    DeviceAnswers m_answers;
    std::function<void(sim::wdk::usb::AudioFunction&)> m_responderAnswers;
    PDRIVER_OBJECT m_driver = nullptr;
    std::vector<BenchFunction> m_functions;
};

}  // namespace driver_bench

#endif  // TOOLS_DRIVER_BENCH_BENCH_DEVICE_H_
