// floatmodescope.h - CFloatModeScope: the processor's floating-point modes of the sample paths.
// For its lifetime MXCSR has flush-to-zero and round-to-nearest set; the destructor restores the
// caller's modes on every exit. The stream engine's processing and the USB stream's limiter and
// fold both run under one.
//
// Streaming code (non-paged): usable at DISPATCH_LEVEL; touches only this processor's MXCSR.
#pragma once

#include <wdm.h>
#include <xmmintrin.h>

class CFloatModeScope {
  public:
    CFloatModeScope() : m_ulSaved(_mm_getcsr()) {
        _mm_setcsr((m_ulSaved & ~ULONG(_MM_ROUND_MASK | _MM_FLUSH_ZERO_MASK)) | _MM_ROUND_NEAREST |
                   _MM_FLUSH_ZERO_ON);
    }
    ~CFloatModeScope() { _mm_setcsr(m_ulSaved); }
    CFloatModeScope(const CFloatModeScope&) = delete;
    CFloatModeScope& operator=(const CFloatModeScope&) = delete;

  private:
    ULONG m_ulSaved;
};
