// ks_filter.h - the KS filter that a create on a registered subdevice opens, and its device
// controls: properties and events of the filter and its nodes (not part of the layer's API).
//
// A filter is the file object's FsContext and holds its port. Property requests are copied into
// buffers of exactly the caller's sizes before a handler sees them (as KS probes and captures
// user buffers), so a handler that reads or writes past InstanceSize or ValueSize is caught.
#pragma once

#include <portcls.h>

#include <string>

namespace sim::wdk::internal {

// Opens a filter of the subdevice registered with that IUnknown on the file object (a port
// without a filter description opens a plain file that serves no request).
NTSTATUS OpenFilter(PDEVICE_OBJECT fdo, const std::u16string& name, PUNKNOWN subdevice,
                    PFILE_OBJECT file);
// The pin's descriptor in a filter description; NULL when the pin does not exist.
const PCPIN_DESCRIPTOR* PinDescriptorOf(const PCFILTER_DESCRIPTOR* descriptor, ULONG pin);
// Whether the file object is a filter opened here.
bool IsFilter(PFILE_OBJECT file);
// Disables the file's events and lets go of the port.
void CloseFilter(PFILE_OBJECT file);
// IOCTL_KS_PROPERTY, IOCTL_KS_ENABLE_EVENT and IOCTL_KS_DISABLE_EVENT on a filter; sets the IRP's
// Information, does not complete it.
NTSTATUS FilterDeviceControl(PFILE_OBJECT file, PIRP irp);

}  // namespace sim::wdk::internal
