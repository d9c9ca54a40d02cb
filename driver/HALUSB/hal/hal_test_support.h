// hal_test_support.h - what the HAL tests of both class versions share: the IUSBHal of a started
// device, a stream's name, a stream's endpoint-type selector and switching its type.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "adapter.h"
#include "usbdevice.h"
#include "usbinterfaces.h"

namespace hal_test {

// The IUSBHal the HAL of a started device answers (borrowed), or NULL.
inline IUSBHal* UsbHalOf(PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(fdo);
    PADAPTERCOMMON adapter = GetAdapterExtension(fdo)->pAdapterCommon;
    if (adapter == NULL) {
        return NULL;
    }
    PUNKNOWN halUnknown = static_cast<CUSBDevice*>(adapter)->GetHalUnknown();
    PVOID out = NULL;
    if (halUnknown == NULL || !NT_SUCCESS(halUnknown->QueryInterface(IID_IUSBHal, &out))) {
        return NULL;
    }
    static_cast<IUSBHal*>(out)->Release();
    return static_cast<IUSBHal*>(out);
}

inline std::u16string StreamName(PSTREAMENGINE stream) {
    WCHAR name[STREAM_NAME_OUT_CHARS] = {};
    EXPECT_EQ(stream->GetName(name), STATUS_SUCCESS);
    return std::u16string(reinterpret_cast<char16_t*>(name));
}

// The stream's first endpoint-type selector, with a reference the caller releases; NULL when the
// stream has none.
inline PTERMINALTYPESELECTOR TypeSelectorOf(PSTREAMENGINE stream) {
    for (ULONG i = 0; i < stream->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = NULL;
        PTERMINALTYPESELECTOR selector = NULL;
        if (NT_SUCCESS(stream->GetNode(i, &node)) &&
            node->GetKind() == NODE_KIND_ENDPOINT_TYPE_SELECTOR &&
            NT_SUCCESS(node->QueryInterface(IID_ITerminalTypeSelector,
                                            reinterpret_cast<PVOID*>(&selector)))) {
            return selector;
        }
    }
    return NULL;
}

// Sets the endpoint type with the stream's first endpoint-type selector.
inline void SwitchEndpointType(PSTREAMENGINE stream, ULONG type) {
    PTERMINALTYPESELECTOR selector = TypeSelectorOf(stream);
    if (selector == NULL) {
        ADD_FAILURE() << "the stream has no endpoint-type selector";
        return;
    }
    EXPECT_EQ(selector->SetType(type), STATUS_SUCCESS);
    selector->Release();
}

}  // namespace hal_test
