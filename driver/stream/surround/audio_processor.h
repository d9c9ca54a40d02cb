// audio_processor.h
//
// CAudioProcessor: the small processing base of the engines that run on per-channel float blocks.
#ifndef DRIVER_STREAM_SURROUND_AUDIO_PROCESSOR_H_
#define DRIVER_STREAM_SURROUND_AUDIO_PROCESSOR_H_

#include <wdm.h>

class CAudioProcessor {
  public:
    virtual ~CAudioProcessor() {}
    // ppChannels holds the processor's input channels, ulFrames floats each; processed in place.
    virtual VOID Process(_Inout_ float** ppChannels, _In_ ULONG ulFrames) = 0;
    // Clears all history (filters, overlap, delay lines); the configuration stays.
    virtual VOID Reset() = 0;
};

#endif  // DRIVER_STREAM_SURROUND_AUDIO_PROCESSOR_H_
