// hal4n82.h - CHal4N82, the register-bridge chip, and the 16K9 classes built on it (CHal16K9,
// CHal16K9A, CHal16K9B).
//
// The bridge reads and writes chip registers with vendor requests to the "other" recipient
// (ReadData: request 2 IN, WriteData: request 1 OUT, wValue the register, wIndex 0) and flips
// single bits (SetRegisterBit). Its ProbHW picks the capability words by the chip code the
// identification yields (three codes; the third takes device rows). Units: C4N82FeatureUnit for
// every feature unit; streams: CUSBStream10Capture and an 8-channel CUSBStream10RenderDspFb;
// units and streams carry "UAC1".
//
// The 16K9 classes identify with pattern C, add the 16K9 terminals (microphone, speaker and
// headphone outputs), and the A and B variants a C16K9SelectorUnit; they answer IUSBHal.
// Register access takes no lock; it runs in the thread that calls it (ProbHW at start).
#pragma once

#include "chiphal.h"

constexpr UCHAR CHIP_REGISTER_READ_REQUEST = 2;
constexpr UCHAR CHIP_REGISTER_WRITE_REQUEST = 1;
constexpr ULONG CHIP_REGISTER_BUFFER_BYTES = 512;

class CHal4N82 : public CChipHal10 {
  public:
    CHal4N82(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CHal4N82(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_4N82, FALSE) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;

    // Register access (Request 2 reads, 1 writes; wValue = Value). *Length is in and out.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadData(_Out_writes_bytes_opt_(*Length) PVOID Buffer, _Inout_opt_ PULONG Length,
                 _In_ UCHAR Request, _In_ USHORT Value);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteData(_In_reads_bytes_opt_(*Length) PVOID Buffer, _Inout_opt_ PULONG Length,
                  _In_ UCHAR Request, _In_ USHORT Value);
    // Reads the register's byte, sets or clears one bit and writes it back. A read that fails or
    // returns no byte sends nothing and is reported (STATUS_UNSUCCESSFUL for an empty read);
    // otherwise the write's status.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SetRegisterBit(_In_ UCHAR BitValue, _In_ UCHAR Bit, _In_ USHORT Register);

  protected:
    CHal4N82(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
             _In_ ULONG PoolTag, _In_ BOOLEAN AnswersUsbHal)
        : CChipHal10(UnknownOuter, idVendor, idProduct, PoolTag, AnswersUsbHal) {}

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
    _IRQL_requires_(PASSIVE_LEVEL) PCUSBSTREAM
        NewStreamObject(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                        _Out_ PULONG Period) override;
    ULONG RenderFormatChannels(_In_ ULONG DescriptorChannels) override {
        UNREFERENCED_PARAMETER(DescriptorChannels);
        return CHIP_RENDER_CHANNELS_SURROUND;
    }
};

enum class Hal16K9Variant { Base, A, B };

class CHal16K9 : public CHal4N82 {
  public:
    CHal16K9(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
             _In_ Hal16K9Variant Variant = Hal16K9Variant::Base)
        : CHal4N82(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_16K9, TRUE),
          m_Variant(Variant) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;

    const Hal16K9Variant m_Variant;
};

class CHal16K9A : public CHal16K9 {
  public:
    CHal16K9A(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CHal16K9(UnknownOuter, idVendor, idProduct, Hal16K9Variant::A) {}
};
class CHal16K9B : public CHal16K9 {
  public:
    CHal16K9B(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CHal16K9(UnknownOuter, idVendor, idProduct, Hal16K9Variant::B) {}
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4N82(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal16K9(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal16K9A(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal16K9B(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
