// halusb.h - driver-wide definitions of the USB device object and the hardware-abstraction
// layer: pool tags, USB limits and the request constants they share.
#pragma once

#include "common.h"

//=============================================================================
// Pool tags (four characters each, in memory order)
//=============================================================================
constexpr ULONG POOL_TAG_USB_DESCRIPTOR = MakePoolTag("USBd");       // the configuration descriptor
constexpr ULONG POOL_TAG_USB_DESCRIPTOR_URB = MakePoolTag("UsbD");   // get-descriptor URBs
constexpr ULONG POOL_TAG_USB_INTERFACE_LIST = MakePoolTag("UsbL");   // select-configuration list
constexpr ULONG POOL_TAG_USB_INTERFACE_TABLE = MakePoolTag("UsbT");  // the interface-info table
constexpr ULONG POOL_TAG_USB_INTERFACE_INFO = MakePoolTag("UsbI");   // each interface's info copy
constexpr ULONG POOL_TAG_USB_HARDWARE_IDS = MakePoolTag("UsbH");     // the PDO's hardware IDs
constexpr ULONG POOL_TAG_USB_KEY_INFO = MakePoolTag("UsbK");         // the device key's basic info
constexpr ULONG POOL_TAG_USB_INSTANCE_NAME = MakePoolTag("UsbN");    // the instance name
constexpr ULONG POOL_TAG_USB_REGISTRY_PATH = MakePoolTag("UsbR");    // registry paths built in turn
constexpr ULONG POOL_TAG_USB_PRODUCT_STRING = MakePoolTag("UsbP");   // product string buffer
constexpr ULONG POOL_TAG_USB_OBJECT_LIST = MakePoolTag("UsbO");      // the device's object list
constexpr ULONG POOL_TAG_USB_ASIO_SLOTS = MakePoolTag("UsbA");       // the ASIO stream slots
constexpr ULONG POOL_TAG_USB_ASIO_CONTEXT = MakePoolTag("UsbC");     // each ASIO client context
constexpr ULONG POOL_TAG_USB_VENDOR_URB = MakePoolTag("Urb\0");      // vendor-request URBs
constexpr ULONG POOL_TAG_USB_STRING = MakePoolTag("str ");           // manufacturer string buffer

//=============================================================================
// USB limits
//=============================================================================
constexpr ULONG USB_DEVICE_DESCRIPTOR_BYTES = 18;
constexpr ULONG USB_CONFIGURATION_HEADER_BYTES = 9;
constexpr USHORT USB_LANGUAGE_ENGLISH_US = 0x0409;
constexpr ULONG USB_STRING_REQUEST_BYTES = 256;  // asked of the device
constexpr ULONG USB_STRING_BUFFER_BYTES = 260;   // the buffer it lands in (zeroed)
constexpr ULONG USB_DEVICE_NAME_CHARS = 50;      // names are measured up to this many characters
constexpr ULONG USB_MAX_INTERFACE_NUMBER = 0xFF;
constexpr LONG PORT_RETRY_DELAY_MS = 100;

constexpr ULONG VENDOR_REQUEST_IN = 1;
constexpr ULONG VENDOR_REQUEST_OUT = 2;

//=============================================================================
// ASIO start-up values
//=============================================================================
constexpr ULONG ASIO_DEFAULT_SAMPLE_TYPE = 16;
constexpr ULONG ASIO_DEFAULT_LATENCY_INDEX = 4;
constexpr ULONG ASIO_DEFAULT_SAMPLE_RATE_HZ = 48000;

// 100 ns units per millisecond, for relative kernel waits.
constexpr LONGLONG HNSTIME_PER_MILLISECOND = 10000;
