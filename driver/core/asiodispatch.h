// asiodispatch.h - the device-control dispatch of the private ASIO interface: the 22 request
// codes, their size rules, the 32-bit callers' handle and address widths, and the Information
// each request completes with.
//
// Threading: PASSIVE_LEVEL, on the caller's thread (the operations take the interface mutex).
#pragma once

#include <wdm.h>

#include "common.h"
#include "interfaces.h"

// Request codes (FILE_DEVICE_SOUND, METHOD_BUFFERED).
constexpr ULONG IOCTL_ASIOPRIV_GET_DRIVER_NAME = 0x1D6000;
constexpr ULONG IOCTL_ASIOPRIV_GET_CHANNELS = 0x1D6004;
constexpr ULONG IOCTL_ASIOPRIV_GET_CHANNEL_INFO = 0x1DE008;
constexpr ULONG IOCTL_ASIOPRIV_GET_SAMPLE_TYPES = 0x1D600C;
constexpr ULONG IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS = 0x1D6010;
constexpr ULONG IOCTL_ASIOPRIV_SET_RESET_EVENT = 0x1DA014;
constexpr ULONG IOCTL_ASIOPRIV_IS_IN_USE = 0x1D6018;
constexpr ULONG IOCTL_ASIOPRIV_SET_SAMPLE_TYPE = 0x1DA01C;
constexpr ULONG IOCTL_ASIOPRIV_SET_LATENCY = 0x1DA020;
constexpr ULONG IOCTL_ASIOPRIV_GET_LATENCIES = 0x1D6024;
constexpr ULONG IOCTL_ASIOPRIV_GET_SAMPLE_RATE = 0x1D6028;
constexpr ULONG IOCTL_ASIOPRIV_CAN_SAMPLE_RATE = 0x1DA02C;
constexpr ULONG IOCTL_ASIOPRIV_SET_SAMPLE_RATE = 0x1DA030;
constexpr ULONG IOCTL_ASIOPRIV_GET_BUFFER_SIZE = 0x1D6034;
constexpr ULONG IOCTL_ASIOPRIV_CREATE_BUFFERS = 0x1DE038;
constexpr ULONG IOCTL_ASIOPRIV_DISPOSE_BUFFERS = 0x1DA03C;
constexpr ULONG IOCTL_ASIOPRIV_START = 0x1DA040;
constexpr ULONG IOCTL_ASIOPRIV_STOP = 0x1DA044;
constexpr ULONG IOCTL_ASIOPRIV_CLEAR_RESET_EVENT = 0x1DA04C;
constexpr ULONG IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT = 0x1DA050;
constexpr ULONG IOCTL_ASIOPRIV_SET_IO_FORMAT = 0x1DA054;
constexpr ULONG IOCTL_ASIOPRIV_GET_IO_FORMAT = 0x1D6058;
// Every request code, in function order.
constexpr ULONG kAsioPrivateCodes[] = {
    IOCTL_ASIOPRIV_GET_DRIVER_NAME,
    IOCTL_ASIOPRIV_GET_CHANNELS,
    IOCTL_ASIOPRIV_GET_CHANNEL_INFO,
    IOCTL_ASIOPRIV_GET_SAMPLE_TYPES,
    IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS,
    IOCTL_ASIOPRIV_SET_RESET_EVENT,
    IOCTL_ASIOPRIV_IS_IN_USE,
    IOCTL_ASIOPRIV_SET_SAMPLE_TYPE,
    IOCTL_ASIOPRIV_SET_LATENCY,
    IOCTL_ASIOPRIV_GET_LATENCIES,
    IOCTL_ASIOPRIV_GET_SAMPLE_RATE,
    IOCTL_ASIOPRIV_CAN_SAMPLE_RATE,
    IOCTL_ASIOPRIV_SET_SAMPLE_RATE,
    IOCTL_ASIOPRIV_GET_BUFFER_SIZE,
    IOCTL_ASIOPRIV_CREATE_BUFFERS,
    IOCTL_ASIOPRIV_DISPOSE_BUFFERS,
    IOCTL_ASIOPRIV_START,
    IOCTL_ASIOPRIV_STOP,
    IOCTL_ASIOPRIV_CLEAR_RESET_EVENT,
    IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT,
    IOCTL_ASIOPRIV_SET_IO_FORMAT,
    IOCTL_ASIOPRIV_GET_IO_FORMAT,
};
constexpr size_t kAsioPrivateCodeCount = sizeof(kAsioPrivateCodes) / sizeof(kAsioPrivateCodes[0]);
static_assert(kAsioPrivateCodeCount == 22, "the interface has 22 request codes");

// Record sizes shared with the user-mode client.
constexpr ULONG ASIO_CHANNEL_RECORD_BYTES = 16;
constexpr ULONG ASIO_CHANNEL_INFO_BYTES = 52;
constexpr ULONG ASIO_LATENCY_OPTIONS_BYTES = 40;
constexpr ULONG ASIO_CREATE_BUFFERS_HEADER_BYTES = 12;
constexpr ULONG ASIO_CREATE_BUFFERS_ENTRY_BYTES = 8;

constexpr ULONG POOL_TAG_ASIO_ADDRESSES =
    MakePoolTag("adap");  // a 32-bit caller's 8-byte addresses

// Serves one device-control request of the ASIO file: sets Information and Status and completes
// the request, unless an operation keeps it pending (the result is then STATUS_PENDING).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS DispatchAsioControl(_In_ PASIOPRIVATE Asio, _In_ PIRP Irp);
