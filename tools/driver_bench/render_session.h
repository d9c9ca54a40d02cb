// render_session.h - one render pin of the driver's WaveRT filters driven as the system's audio
// stack drives it, on the kernel layer's virtual clock: the pin chosen by data intersection and
// created through the KS client, a cyclic buffer with notifications, the simulated audio engine
// writing the signal one packet ahead, KSSTATE_RUN, and what reached the device's isochronous OUT
// endpoint as the bus recorded it.
//
// Not thread-safe: the thread that drives the kernel layer uses it. Close (or the destructor)
// before the device goes.
#ifndef TOOLS_DRIVER_BENCH_RENDER_SESSION_H_
#define TOOLS_DRIVER_BENCH_RENDER_SESSION_H_

#include <ksmedia.h>
#include <sim/wdk/audio_engine.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_isoch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_device.h"
#include "wav_file.h"

namespace driver_bench {

// A render pin of one started function that takes a format.
struct RenderPin {
    BenchFunction* function = nullptr;
    const std::vector<uint8_t>* configuration = nullptr;  // the device's configuration block
    std::u16string filter;                                // the WaveRT subdevice's name
    ULONG pin = 0;                                        // the streaming pin
    std::vector<uint8_t> format;  // the KSDATAFORMAT the intersection gave, as the pin is created
};

// The WAV form of a stream format record (valid bits and channel mask from an extensible one).
WavFormat WavFormatOf(const WAVEFORMATEXTENSIBLE& format);

// The KSDATARANGE_AUDIO a client asks with for exactly this format.
std::vector<uint8_t> ExactRange(const WavFormat& format);

// The first render pin (in function order, then in the order the adapter registered its
// subdevices) whose intersection with ExactRange(format) gives exactly the format's channels,
// rate and container; nullopt when none does.
std::optional<RenderPin> FindRenderPin(BenchDevice& device, const WavFormat& format);
// The same among the filters of one started function.
std::optional<RenderPin> FindRenderPinOf(BenchDevice& device, BenchFunction& function,
                                         const WavFormat& format);

// The endpoint addresses of the isochronous OUT data endpoints of an interface's alternate setting
// in a configuration block.
std::vector<uint8_t> IsochOutEndpoints(const std::vector<uint8_t>& configuration,
                                       uint8_t interfaceNumber, uint8_t alternateSetting);
// The bNrChannels of an interface's alternate setting in a configuration block (the class 1.0
// format type descriptor's, the class 2.0 AS_GENERAL descriptor's; 0 when it has none).
uint16_t StreamingChannels(const std::vector<uint8_t>& configuration, uint8_t interfaceNumber,
                           uint8_t alternateSetting);

// The buffer the engine asks for: `notifications` packets of `packetMs` milliseconds each. The
// driver copies a transfer out of the buffer when it submits it, its transfers in flight (2 x 10
// ms) ahead of the played bytes that raise the notifications: a packet shorter than that lets the
// driver read a slot before the engine, writing one packet ahead, has filled it.
struct EngineBuffer {
    ULONG notifications = 2;
    ULONG packetMs = 20;
};

class RenderSession {
  public:
    RenderSession() = default;
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;
    ~RenderSession();  // Close

    // Opens the pin's filter and creates the pin in its format.
    NTSTATUS Open(const RenderPin& pin);
    // The engine's buffer, event, first packets and KSSTATE_RUN; then notes the data endpoint the
    // running alternate setting streams to.
    NTSTATUS Start(const EngineBuffer& buffer, sim::wdk::audio::Signal signal);
    // Moves the virtual clock `ms` milliseconds, one at a time, waking the engine after each.
    void Run(uint32_t ms);
    // Runs until at least `bytes` reached the endpoint or `limitMs` passed; whether they did.
    bool RunUntilReached(uint64_t bytes, uint32_t limitMs);
    // The engine back to STOP (the port steps down through PAUSE and ACQUIRE); the clock moves
    // while the stream waits for its transfers in flight.
    NTSTATUS Stop();
    // Stops when running, closes the pin and the filter.
    void Close();

    const sim::wdk::audio::RenderEngine& Engine() const { return m_engine; }
    const sim::wdk::ks::Pin& Pin() const { return m_pin; }
    // The endpoint the stream plays to (0 until Start found one) and what reached it.
    uint8_t Endpoint() const { return m_endpoint; }
    // The channels of the frames the running alternate setting carries (0 until Start found
    // them): fewer than the pin's when the stream folds the client's frames.
    uint16_t DeviceChannels() const { return m_deviceChannels; }
    sim::wdk::usb::IsochRecord Reached() const;

  private:
    PDEVICE_OBJECT m_pdo = nullptr;
    const std::vector<uint8_t>* m_configuration = nullptr;
    ULONG m_bytesPerSecond = 0;
    sim::wdk::ks::Filter m_filter;
    bool m_filterOpen = false;
    sim::wdk::ks::Pin m_pin;
    sim::wdk::audio::RenderEngine m_engine;
    bool m_running = false;
    uint8_t m_endpoint = 0;
    uint16_t m_deviceChannels = 0;
};

// A signal that plays `data` from its start and silence after its end.
sim::wdk::audio::Signal SignalOf(const std::vector<uint8_t>& data);

}  // namespace driver_bench

#endif  // TOOLS_DRIVER_BENCH_RENDER_SESSION_H_
