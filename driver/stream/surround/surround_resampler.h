// surround_resampler.h
//
// CSurroundResampler: the integer-factor rate converter of one input channel of the surround
// engine, between the device rate and the internal 44100 Hz. It holds two third-order IIR
// low-pass filters (the kit's), designed by the factor:
//   factor 1: b = {1/6, 1/2, 1/2, 1/6}, a = {1, 0, 1/3, 0}    (cut-off at half the Nyquist rate)
//   factor 2: b = {0.0639, 0.1916, 0.1916, 0.0639},
//             a = {1, -0.9658, 0.5826, -0.1060}               (cut-off at a third of it)
// Other factors have no design: the resampler then holds no filters.
//
// Configure runs at set-up (PASSIVE_LEVEL) and allocates the filter states through the kit; Reset
// allocates nothing. No lock of its own.
#ifndef DRIVER_STREAM_SURROUND_SURROUND_RESAMPLER_H_
#define DRIVER_STREAM_SURROUND_SURROUND_RESAMPLER_H_

#include <ipps.h>
#include <wdm.h>

constexpr ULONG SURROUND_RESAMPLER_ORDER = 3;
constexpr ULONG SURROUND_RESAMPLER_FILTERS = 2;

class CSurroundResampler {
  public:
    CSurroundResampler();
    ~CSurroundResampler();

    // From ulFromRate to ulToRate by lFactor (lDirection 1 down from a higher rate, -1 up from a
    // lower one). FALSE when a filter state cannot be allocated (the resampler then has none).
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN Configure(_In_ ULONG ulFromRate, _In_ ULONG ulToRate,
                                                         _In_ LONG lDirection, _In_ ULONG ulFactor);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Free();
    // Zeroes both filters' delay lines.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Reset();

    ULONG GetFactor() const { return m_ulFactor; }
    LONG GetDirection() const { return m_lDirection; }
    BOOLEAN HasFilters() const { return m_pFilter[0] != NULL; }
    // The normalised taps of the design (b0..b3, a0..a3); NULL without a design.
    const float* GetDesign() const { return m_pDesign; }
    IppsIIRState_32f* GetFilter(_In_ ULONG ulIndex) const {
        return ulIndex < SURROUND_RESAMPLER_FILTERS ? m_pFilter[ulIndex] : NULL;
    }

  private:
    ULONG m_ulFromRate;
    ULONG m_ulToRate;
    LONG m_lDirection;
    ULONG m_ulFactor;
    const float* m_pDesign;
    Ipp8u* m_pFilterMemory[SURROUND_RESAMPLER_FILTERS];
    IppsIIRState_32f* m_pFilter[SURROUND_RESAMPLER_FILTERS];
};

#endif  // DRIVER_STREAM_SURROUND_SURROUND_RESAMPLER_H_
