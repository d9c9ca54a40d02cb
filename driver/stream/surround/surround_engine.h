// surround_engine.h
//
// CSurroundEngine: the convolution virtual-surround engine. It runs internally at 44100 Hz in
// blocks of 512 frames and holds the response store (CPartitionedConvolver); Configure sets it up
// for a device rate: the integer resampling factor and direction, the device block, one
// device-rate buffer per input and output channel, a resampler and two 512-frame work buffers per
// input channel.
//
// Nothing in the driver runs the engine's audio: it is the configuration holder of the surround
// parameters, and Process leaves the block unchanged.
//
// Create and Configure allocate (through the kit) and run at PASSIVE_LEVEL; everything else
// allocates nothing and runs at up to DISPATCH_LEVEL. No lock of its own: the owner serialises.
// The object itself is allocated by its owner (non-paged pool, tag "Bnrl").
#ifndef DRIVER_STREAM_SURROUND_SURROUND_ENGINE_H_
#define DRIVER_STREAM_SURROUND_SURROUND_ENGINE_H_

#include <wdm.h>

#include "audio_processor.h"
#include "effects_defs.h"
#include "partitioned_convolver.h"
#include "surround_defs.h"
#include "surround_resampler.h"

constexpr ULONG SURROUND_WORK_BUFFERS = 2;

class CSurroundEngine : public CAudioProcessor {
  public:
    DECLARE_EFFECTS_PLACEMENT_NEW()

    CSurroundEngine();
    ~CSurroundEngine() override;

    // Creates the convolver (FFT specification, mode 1 code 29, width 0) and configures for
    // (44100 Hz, 6 inputs, 2 outputs, output block 512). FALSE when an allocation fails.
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN Create();

    // ulRate: SURROUND_MIN_DEVICE_RATE .. SURROUND_MAX_DEVICE_RATE; channel counts 1 .. 8.
    // Out-of-range values: FALSE, the previous configuration stays. A failed allocation: FALSE,
    // the engine is left without buffers (Configure again to retry).
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN
        Configure(_In_ ULONG ulRate, _In_ ULONG ulInputs, _In_ ULONG ulOutputs,
                  _In_ ULONG ulOutputBlock);

    VOID Process(_Inout_ float** ppChannels, _In_ ULONG ulFrames) override;
    // Zeroes the buffers, the resamplers' filters and the convolver's delay lines.
    VOID Reset() override;

    CPartitionedConvolver& GetConvolver() { return m_Convolver; }
    const CPartitionedConvolver& GetConvolver() const { return m_Convolver; }
    ULONG GetDeviceRate() const { return m_ulDeviceRate; }
    ULONG GetInternalRate() const { return m_ulInternalRate; }
    ULONG GetInternalBlock() const { return m_ulInternalBlock; }
    ULONG GetDeviceBlock() const { return m_ulDeviceBlock; }
    LONG GetDirection() const { return m_lDirection; }
    ULONG GetFactor() const { return m_ulFactor; }
    ULONG GetInputCount() const { return m_ulInputs; }
    ULONG GetOutputCount() const { return m_ulOutputs; }
    ULONG GetOutputBlock() const { return m_ulOutputBlock; }
    BOOLEAN HasBuffers() const { return m_bBuffers; }
    const CSurroundResampler& GetResampler(_In_ ULONG ulInput) const {
        return m_Resampler[ulInput < SURROUND_MAX_CHANNELS ? ulInput : 0];
    }

  private:
    VOID FreeBuffers();

    ULONG m_ulDeviceRate;
    ULONG m_ulInternalRate;
    ULONG m_ulInternalBlock;
    ULONG m_ulDeviceBlock;
    LONG m_lDirection;
    ULONG m_ulFactor;
    ULONG m_ulInputs;
    ULONG m_ulOutputs;
    ULONG m_ulOutputBlock;
    BOOLEAN m_bBuffers;
    float* m_pInput[SURROUND_MAX_CHANNELS];
    CSurroundResampler m_Resampler[SURROUND_MAX_CHANNELS];
    float* m_pWork[SURROUND_MAX_CHANNELS][SURROUND_WORK_BUFFERS];
    float* m_pOutput[SURROUND_MAX_CHANNELS];
    CPartitionedConvolver m_Convolver;
};

#endif  // DRIVER_STREAM_SURROUND_SURROUND_ENGINE_H_
