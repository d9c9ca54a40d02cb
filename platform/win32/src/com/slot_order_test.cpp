// Every interface of the layer keeps Windows' virtual-table slot order, so a call through a
// table laid out by the real headers reaches the same method here. Each row gives the slot
// Windows' table gives the method (IUnknown's three methods are slots 0 to 2).
#include <audioclient.h>
#include <audiopolicy.h>
#include <audiosystemeffects.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <oaidl.h>
#include <propsys.h>
#include <restrictederrorinfo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The table slot of a virtual method. Under the Itanium C++ ABI that g++ and clang use here, a
// pointer to a virtual member function holds 1 plus the slot's byte offset in the table.
template <class Method>
std::size_t vtable_slot(Method method) {
    // Mirrors the two words of a pointer to member function. The slot is read from ptr alone;
    // adjustment is there to make the sizes agree.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adjustment;
    } raw;
    // Stops the build if the compiler represents these pointers in another size, where the copy
    // below would read the wrong bytes.
    static_assert(sizeof raw == sizeof method);
    // A pointer to member cannot be cast to an integer, so its bytes are copied instead.
    std::memcpy(&raw, &method, sizeof raw);
    // Slot offsets are multiples of the pointer size, so adding 1 makes a virtual method's value
    // odd. A non-virtual method holds a plain function address, normally even, and is reported
    // here; the slot computed from it then means nothing.
    EXPECT_EQ(raw.ptr % 2, 1u) << "not a virtual method";
    // With 8-byte pointers, slot 3 lies at byte 24 and is held as 25, and (25 - 1) / 8 gives 3
    // again.
    return (raw.ptr - 1) / sizeof(void*);
}

// One row of a table: the slot measured from the header beside the number it must have. The name
// is carried along only for the failure message.
struct Slot {
    std::string method;
    std::size_t actual;
    std::size_t expected;
};

// Makes a row from one spelling of the method, so the printed name and the measured method cannot
// drift apart. The interface must be complete and the method must not be overloaded, or its
// address would be ambiguous.
#define SLOT(Interface, Method, n)                                  \
    Slot {                                                          \
#Interface "::" #Method, vtable_slot(&Interface::Method), n \
    }

void expect_slots(const std::vector<Slot>& slots) {
    for (const Slot& slot : slots) {
        // EXPECT lets the loop go on after a mismatch. A method inserted in the middle of an
        // interface shifts those after it, and the run of failing names then shows where the shift
        // begins.
        EXPECT_EQ(slot.actual, slot.expected) << slot.method;
    }
}

// The rows cover slots 3 to 20, which is 18 methods; with the three of IUnknown that makes the 21
// of the name.
TEST(ComSlotOrderTest, EndpointVolumeHasWindowsTwentyOneSlots) {
    // Neighbours such as SetMasterVolumeLevel and SetMasterVolumeLevelScalar take the same
    // parameter types, so swapping them would still compile and call the wrong one. Only the slot
    // number shows it.
    expect_slots({
        SLOT(IAudioEndpointVolume, RegisterControlChangeNotify, 3),
        SLOT(IAudioEndpointVolume, UnregisterControlChangeNotify, 4),
        SLOT(IAudioEndpointVolume, GetChannelCount, 5),
        SLOT(IAudioEndpointVolume, SetMasterVolumeLevel, 6),
        SLOT(IAudioEndpointVolume, SetMasterVolumeLevelScalar, 7),
        SLOT(IAudioEndpointVolume, GetMasterVolumeLevel, 8),
        SLOT(IAudioEndpointVolume, GetMasterVolumeLevelScalar, 9),
        SLOT(IAudioEndpointVolume, SetChannelVolumeLevel, 10),
        SLOT(IAudioEndpointVolume, SetChannelVolumeLevelScalar, 11),
        SLOT(IAudioEndpointVolume, GetChannelVolumeLevel, 12),
        SLOT(IAudioEndpointVolume, GetChannelVolumeLevelScalar, 13),
        SLOT(IAudioEndpointVolume, SetMute, 14),
        SLOT(IAudioEndpointVolume, GetMute, 15),
        SLOT(IAudioEndpointVolume, GetVolumeStepInfo, 16),
        SLOT(IAudioEndpointVolume, VolumeStepUp, 17),
        SLOT(IAudioEndpointVolume, VolumeStepDown, 18),
        SLOT(IAudioEndpointVolume, QueryHardwareSupport, 19),
        SLOT(IAudioEndpointVolume, GetVolumeRange, 20),
    });
}

// A derived interface continues its base's table, so a method left out of the base would move all
// the derived ones down.
TEST(ComSlotOrderTest, SessionInterfacesExtendTheirFullBaseInterfaces) {
    // For IAudioSessionControl2, slots 3 to 11 come from IAudioSessionControl and its own methods
    // start at 12. For IAudioSessionManager2 the base fills 3 and 4, so its own start at 5. The
    // inherited methods are named through the derived interface, which checks the base part too.
    expect_slots({
        SLOT(IAudioSessionControl2, GetState, 3),
        SLOT(IAudioSessionControl2, GetDisplayName, 4),
        SLOT(IAudioSessionControl2, SetDisplayName, 5),
        SLOT(IAudioSessionControl2, GetIconPath, 6),
        SLOT(IAudioSessionControl2, SetIconPath, 7),
        SLOT(IAudioSessionControl2, GetGroupingParam, 8),
        SLOT(IAudioSessionControl2, SetGroupingParam, 9),
        SLOT(IAudioSessionControl2, RegisterAudioSessionNotification, 10),
        SLOT(IAudioSessionControl2, UnregisterAudioSessionNotification, 11),
        SLOT(IAudioSessionControl2, GetSessionIdentifier, 12),
        SLOT(IAudioSessionControl2, GetSessionInstanceIdentifier, 13),
        SLOT(IAudioSessionControl2, GetProcessId, 14),
        SLOT(IAudioSessionControl2, IsSystemSoundsSession, 15),
        SLOT(IAudioSessionControl2, SetDuckingPreference, 16),
        SLOT(IAudioSessionManager2, GetAudioSessionControl, 3),
        SLOT(IAudioSessionManager2, GetSimpleAudioVolume, 4),
        SLOT(IAudioSessionManager2, GetSessionEnumerator, 5),
        SLOT(IAudioSessionManager2, RegisterSessionNotification, 6),
        SLOT(IAudioSessionManager2, UnregisterSessionNotification, 7),
        SLOT(IAudioSessionManager2, RegisterDuckNotification, 8),
        SLOT(IAudioSessionManager2, UnregisterDuckNotification, 9),
        SLOT(IAudioSessionEnumerator, GetCount, 3),
        SLOT(IAudioSessionEnumerator, GetSession, 4),
        SLOT(IChannelAudioVolume, GetChannelCount, 3),
        SLOT(IChannelAudioVolume, SetChannelVolume, 4),
        SLOT(IChannelAudioVolume, GetChannelVolume, 5),
        SLOT(IChannelAudioVolume, SetAllVolumes, 6),
        SLOT(IChannelAudioVolume, GetAllVolumes, 7),
    });
}

TEST(ComSlotOrderTest, DeviceAndStreamInterfacesKeepWindowsOrder) {
    // Numbering starts again at 3 for each interface here, since each derives directly from
    // IUnknown. The highest row, IAudioClient::GetService at 14, lies at byte 112 with 8-byte
    // pointers and is held as 113.
    expect_slots({
        SLOT(IMMDeviceEnumerator, EnumAudioEndpoints, 3),
        SLOT(IMMDeviceEnumerator, GetDefaultAudioEndpoint, 4),
        SLOT(IMMDeviceEnumerator, GetDevice, 5),
        SLOT(IMMDeviceCollection, GetCount, 3),
        SLOT(IMMDeviceCollection, Item, 4),
        SLOT(IMMDevice, Activate, 3),
        SLOT(IMMDevice, OpenPropertyStore, 4),
        SLOT(IMMDevice, GetId, 5),
        SLOT(IMMDevice, GetState, 6),
        SLOT(IMMEndpoint, GetDataFlow, 3),
        SLOT(IAudioClient, Initialize, 3),
        SLOT(IAudioClient, GetBufferSize, 4),
        SLOT(IAudioClient, GetStreamLatency, 5),
        SLOT(IAudioClient, GetCurrentPadding, 6),
        SLOT(IAudioClient, IsFormatSupported, 7),
        SLOT(IAudioClient, GetMixFormat, 8),
        SLOT(IAudioClient, GetDevicePeriod, 9),
        SLOT(IAudioClient, Start, 10),
        SLOT(IAudioClient, Stop, 11),
        SLOT(IAudioClient, Reset, 12),
        SLOT(IAudioClient, SetEventHandle, 13),
        SLOT(IAudioClient, GetService, 14),
        SLOT(IAudioRenderClient, GetBuffer, 3),
        SLOT(IAudioRenderClient, ReleaseBuffer, 4),
    });
}

TEST(ComSlotOrderTest, PropertyStoresAndErrorObjectsKeepWindowsOrder) {
    // IRestrictedErrorInfo starts at 3 like IErrorInfo: it is a separate interface on IUnknown and
    // not an extension of it, so the two tables share no further slots. When a method is added to
    // one of these interfaces, its row takes the number from Windows' table, not the next free one
    // here.
    expect_slots({
        SLOT(IPropertyStore, GetCount, 3),
        SLOT(IPropertyStore, GetAt, 4),
        SLOT(IPropertyStore, GetValue, 5),
        SLOT(IPropertyStore, SetValue, 6),
        SLOT(IPropertyStore, Commit, 7),
        SLOT(IAudioSystemEffectsPropertyStore, OpenDefaultPropertyStore, 3),
        SLOT(IAudioSystemEffectsPropertyStore, OpenUserPropertyStore, 4),
        SLOT(IAudioSystemEffectsPropertyStore, OpenVolatilePropertyStore, 5),
        SLOT(IAudioSystemEffectsPropertyStore, ResetUserPropertyStore, 6),
        SLOT(IAudioSystemEffectsPropertyStore, ResetVolatilePropertyStore, 7),
        SLOT(IAudioSystemEffectsPropertyStore, RegisterPropertyChangeNotification, 8),
        SLOT(IAudioSystemEffectsPropertyStore, UnregisterPropertyChangeNotification, 9),
        SLOT(IErrorInfo, GetGUID, 3),
        SLOT(IErrorInfo, GetSource, 4),
        SLOT(IErrorInfo, GetDescription, 5),
        SLOT(IErrorInfo, GetHelpFile, 6),
        SLOT(IErrorInfo, GetHelpContext, 7),
        SLOT(IRestrictedErrorInfo, GetErrorDetails, 3),
        SLOT(IRestrictedErrorInfo, GetReference, 4),
    });
}

}  // namespace
