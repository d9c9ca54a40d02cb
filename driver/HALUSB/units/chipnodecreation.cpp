// chipnodecreation.cpp - AttachChipNode (see chipnodecreation.h).
#include "chipnodecreation.h"

#pragma code_seg("PAGE")
NTSTATUS AttachChipNode(PUNKNOWN Adapter, CUSBUAUnit* Unit, PTOPOLOGYNODE Node, NTSTATUS InitStatus,
                        PULONG NextId) {
    PAGED_CODE();
    // Every hardware-abstraction class is a CAudioHal and hands out its IAdapterCommon.
    PCAUDIOHAL hal = static_cast<PCAUDIOHAL>(static_cast<PADAPTERCOMMON>(Adapter));
    NTSTATUS status = InitStatus;
    if (NT_SUCCESS(status)) {
        status = hal->AddNode(Node);
        if (NT_SUCCESS(status)) {
            status = Unit->AddControl(Node);
            if (!NT_SUCCESS(status)) {
                (void)hal->RemoveNode(Node);  // in neither list: the index stays free
            }
        }
    }
    if (NT_SUCCESS(status)) {
        *NextId = *NextId + 1;
    }
    Node->Release();
    return status;
}
#pragma code_seg()
