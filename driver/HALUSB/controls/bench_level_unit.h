// bench_level_unit.h - the benchmarks' stand-in for a feature unit behind a level control: it
// takes every level and answers channel i with -(i + 1) dB, a range of -60 dB to 0 dB in 0.25 dB
// steps and ChannelCount channels. For benchmarks only; one thread.
#pragma once

#include <portcls.h>
#include <stdunk.h>

#include "featureunitinterfaces.h"

template <ULONG ChannelCount>
class CBenchLevelUnit : public IFeatureUnitLevel, public CUnknown {
  public:
    static constexpr LONG kDecibel = 65536;  // 16.16 dB

    DECLARE_STD_UNKNOWN();
    explicit CBenchLevelUnit(PUNKNOWN outer) : CUnknown(outer) {}
    NTSTATUS GetLevelCur(ULONG, ULONG channel, PLONG level) override {
        *level = -kDecibel * LONG(channel + 1);  // a different level per channel
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevelCur(ULONG, ULONG, LONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetLevelRange(ULONG, PLONG maximum, PLONG minimum, PLONG resolution) override {
        *maximum = 0;
        *minimum = -60 * kDecibel;
        *resolution = kDecibel / 4;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetLevelChannelCount(ULONG, PULONG count) override {
        *count = ChannelCount;
        return STATUS_SUCCESS;
    }
};

template <ULONG ChannelCount>
NTSTATUS CBenchLevelUnit<ChannelCount>::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IFeatureUnitLevel)) {
        *out = static_cast<IFeatureUnitLevel*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}
