// ks_pin.h - pins of the WaveRT filters (not part of the layer's API): the data intersection of
// the pin set, pin creation from a KSPIN_CONNECT and its data format, the pin's properties
// (connection state, the real-time audio set, the audio position) and closing.
//
// A pin holds its filter's port, the miniport's stream and the port stream whose pages back the
// cyclic buffer. The state moves one step at a time (STOP, ACQUIRE, PAUSE, RUN), as Port Class
// drives its miniport; closing steps down to STOP, unregisters the notification events and frees
// the buffer before the stream is released. Thread-safe: one mutex per pin serialises its
// requests.
#pragma once

#include <portcls.h>

#include <memory>
#include <vector>

namespace sim::wdk::internal {

class CSimPort;

// KSPROPERTY_PIN_DATAINTERSECTION: the KSP_PIN request is followed by a KSMULTIPLE_ITEM of the
// client's ranges (each 8-byte aligned); the first range for which the miniport finds a format
// against one of the pin's ranges wins.
NTSTATUS PinDataIntersection(PUNKNOWN miniport, const PCFILTER_DESCRIPTOR* descriptor,
                             const std::vector<UCHAR>& input, PVOID value, ULONG valueLength,
                             ULONG_PTR* information);

struct KsPin;
// Creates a pin of the filter (its port, referenced by the pin) from the bytes a pin create
// carries: KSPIN_CONNECT, then the KSDATAFORMAT (FormatSize bytes, and its attribute list).
NTSTATUS CreatePin(CSimPort* port, PFILE_OBJECT filter, const std::vector<UCHAR>& connect,
                   KsPin** out);
// A property request on the pin: input is the KSPROPERTY and what follows it; value the caller's
// value buffer (a SET's value on entry).
NTSTATUS PinDeviceControl(KsPin* pin, const std::vector<UCHAR>& input, std::vector<UCHAR>* value,
                          ULONG_PTR* information);
// Steps the pin down to STOP, lets go of its events and buffer, and frees it.
void ClosePin(KsPin* pin);
size_t LivePins();

// The kernel event behind a client's notification handle (sim::wdk::ks makes them), referenced;
// NULL when the handle is not one.
std::shared_ptr<KEVENT> ReferenceClientEvent(HANDLE handle);

// Closes the client's notification handles (ResetWorld).
void ResetKsPins();

// The port of a filter opened on the file object, referenced; NULL when it is not a filter.
CSimPort* FilterPort(PFILE_OBJECT file);

}  // namespace sim::wdk::internal
