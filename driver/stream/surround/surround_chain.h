// surround_chain.h
//
// CSurroundChain: the processing chain of the virtual-surround units. Set A carries the stereo
// fold-down (RemixChannels, then limiter B); set B the full-channel path: limiter A (gain 2.0,
// +6 dB) on every stream channel. The unit's processing enable picks set B; for streams of 6 to 8
// channels the block that takes a switch change is set B too, so that switching off fades set B
// out and set A in.
//
// The enable belongs to the unit's effect control: when Process takes the changed flag it asks the
// control to take over a pending enable (ISurroundEnableSource::TakePendingEnable) and then reads
// the processing enable. The chain tests only the presence of the unit's CVirtualSurround, which
// the unit owns; without it every block passes through unchanged.
#ifndef DRIVER_STREAM_SURROUND_SURROUND_CHAIN_H_
#define DRIVER_STREAM_SURROUND_SURROUND_CHAIN_H_

#include <wdm.h>

#include "effect_chain.h"
#include "virtual_surround.h"

// The effect control's side of the enable, as the chain sees it. Both run at up to
// DISPATCH_LEVEL on the stream's thread.
class ISurroundEnableSource {
  public:
    // Copies a pending enable change into the processing enable (under the control's own lock).
    virtual VOID TakePendingEnable() = 0;
    // The processing enable: the enable byte as last taken over.
    virtual BOOLEAN GetProcessingEnable() = 0;

  protected:
    ~ISurroundEnableSource() {}
};

class CSurroundChain : public CEffectChain {
  public:
    CSurroundChain();

    // The unit's parameter object (not owned; NULL when the unit has none) and its enable.
    VOID Attach(_In_opt_ CVirtualSurround* pVirtualSurround,
                _In_opt_ ISurroundEnableSource* pEnableSource);

  protected:
    BOOLEAN HasProcessingObjects() const override { return m_pVirtualSurround != NULL; }
    VOID OnSwitchChangeTaken() override;
    BOOLEAN IsSwitchOn() const override;
    VOID ProcessPaths(_In_ ULONG ulChannels, _In_ ULONG ulFrames) override;
    BOOLEAN UsesSetB(_In_ ULONG ulChannels, _In_ BOOLEAN bChangeTaken) const override;

  private:
    CVirtualSurround* m_pVirtualSurround;
    ISurroundEnableSource* m_pEnableSource;
};

#endif  // DRIVER_STREAM_SURROUND_SURROUND_CHAIN_H_
