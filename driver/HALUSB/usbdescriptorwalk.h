// usbdescriptorwalk.h - the one bounded walk over descriptor bytes that come from the device, and
// the checks the USB device object applies to the blocks it keeps.
//
// Everything here reads only inside [Buffer, Buffer + Length). A walk stops at a descriptor whose
// bLength is below two or that runs past the end; a descriptor is handed out only whole.
#pragma once

#include <wdm.h>

#include <usbdi.h>
#include <usbdlib.h>

#include "halusb.h"

class CUsbDescriptorWalk {
  public:
    CUsbDescriptorWalk(_In_reads_bytes_(Length) const VOID* Buffer, _In_ ULONG Length)
        : m_pCursor(static_cast<const UCHAR*>(Buffer)),
          m_pEnd(static_cast<const UCHAR*>(Buffer) + Length),
          m_bMalformed(FALSE) {}

    // The next whole descriptor, or NULL at the end of the block or at a malformed descriptor
    // (Malformed() tells the two apart).
    const USB_COMMON_DESCRIPTOR* Next() {
        if (m_pCursor == NULL || m_pEnd - m_pCursor < 2 || m_pCursor[0] < 2 ||
            m_pCursor[0] > m_pEnd - m_pCursor) {
            if (m_pCursor != NULL && m_pCursor != m_pEnd) {
                m_bMalformed = TRUE;  // bytes are left that hold no whole descriptor
            }
            m_pCursor = NULL;
            return NULL;
        }
        const UCHAR* current = m_pCursor;
        m_pCursor += current[0];
        return reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(current);
    }

    // TRUE once Next stopped before the end: a bLength below two, or a descriptor running past
    // the end of the block.
    BOOLEAN Malformed() const { return m_bMalformed; }

  private:
    const UCHAR* m_pCursor;
    const UCHAR* m_pEnd;
    BOOLEAN m_bMalformed;
};

// The configuration block as received: TRUE when it starts with a configuration descriptor of at
// least 9 bytes. *UsableLength is wTotalLength cut to the bytes received and to the end of the
// last whole descriptor, so that every later walk of wTotalLength stays inside real data.
BOOLEAN CheckConfigurationBlock(_In_reads_bytes_(Received) const UCHAR* Block, _In_ ULONG Received,
                                _Out_ PUSHORT UsableLength);

// Fills List (Wanted + 1 zeroed entries) with the interface descriptors of alternate setting 0,
// searching interface numbers upward from 0 until Wanted are found or the 8-bit numbers run
// out; *Found is how many were placed. Walks the block (wTotalLength bytes, already checked).
VOID FindDefaultInterfaces(_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration, _In_ ULONG Wanted,
                           _Inout_updates_(Wanted + 1) PUSBD_INTERFACE_LIST_ENTRY List,
                           _Out_ PULONG Found);

// The text of a string descriptor of Received bytes as a NUL-terminated wide string without
// trailing blanks in Text (capacity TextChars, at least 1): at most
// min((bLength - 2) / 2, bytes received) characters, up to an embedded NUL, and never more than
// TextChars - 1.
// Returns the number of characters kept; 0 for a descriptor that is not a string descriptor.
ULONG StringDescriptorText(_In_reads_bytes_(Received) const UCHAR* Descriptor, _In_ ULONG Received,
                           _Out_writes_(TextChars) PWSTR Text, _In_ ULONG TextChars);
