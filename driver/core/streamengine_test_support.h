// streamengine_test_support.h - fakes for the stream engine's tests: terminal controls with jacks,
// an endpoint-type selector, stream processors, client processing objects, and the WaveRT and
// Topology miniports the subdevice installation talks to; PCM format records and an engine maker.
#pragma once

#include <sim/wdk/kernel_test.h>

#include <functional>
#include <string>
#include <vector>

#include "memory.h"
#include "streamengine.h"
#include "test_fakes.h"
#include "topologynode.h"

namespace driver_test {

// A 40-byte PCM record (WAVE_FORMAT_EXTENSIBLE with the PCM subtype).
inline WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = bits;
    f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = channels == 2 ? 0x3 : 0x3F;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// The engine as a stream class sees it: it sets the current format.
class CTestStreamEngine : public CStreamEngine {
  public:
    CTestStreamEngine(PUNKNOWN outer, ULONG interfaceNumber)
        : CStreamEngine(outer, interfaceNumber) {}
    void SetCurrentFormat(const WAVEFORMATEXTENSIBLE& format) { m_CurrentWaveFormat = format; }
};

// A stream engine with a reference for the test; Init run with the direction.
inline CTestStreamEngine* NewEngine(ULONG direction, ULONG interfaceNumber = 1) {
    auto* engine =
        NewPoolObject<CTestStreamEngine>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL), interfaceNumber);
    if (engine != nullptr) {
        engine->AddRef();
        if (!NT_SUCCESS(engine->Init(direction, 0))) {
            engine->Release();
            return nullptr;
        }
    }
    return engine;
}

// Creates a node of class T with one reference for the caller.
template <class T, class... Args>
T* NewNode(Args... args) {
    T* node = NewPoolObject<T>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL), args...);
    if (node != nullptr) {
        node->AddRef();
    }
    return node;
}

#define DRIVER_TEST_DELEGATE_UNKNOWN(Base)                      \
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override { \
        return Base::QueryInterface(riid, ppv);                 \
    }                                                           \
    ULONG AddRef() override {                                   \
        return Base::AddRef();                                  \
    }                                                           \
    ULONG Release() override {                                  \
        return Base::Release();                                 \
    }

// The four type operations of a terminal or type selector that has one endpoint type.
#define DRIVER_TEST_ONE_ENDPOINT_TYPE(member)      \
    NTSTATUS GetType(PULONG type) override {       \
        *type = member;                            \
        return STATUS_SUCCESS;                     \
    }                                              \
    NTSTATUS GetTypeCount(PULONG count) override { \
        *count = 1;                                \
        return STATUS_SUCCESS;                     \
    }                                              \
    NTSTATUS GetTypes(PULONG types) override {     \
        types[0] = member;                         \
        return STATUS_SUCCESS;                     \
    }                                              \
    NTSTATUS SetType(ULONG type) override {        \
        member = type;                             \
        return STATUS_SUCCESS;                     \
    }

// A terminal node (kind 0 input or 1 output) with an endpoint type and jacks.
class CFakeTerminal : public CTopologyNode, public ITerminalControl {
  public:
    CFakeTerminal(PUNKNOWN outer, ULONG id, ULONG kind, ULONG type)
        : CTopologyNode(outer, id, kind), m_type(type) {}
    DRIVER_TEST_DELEGATE_UNKNOWN(CTopologyNode)
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_ITerminalControl)) {
            *out = static_cast<ITerminalControl*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CTopologyNode::NonDelegatingQueryInterface(id, out);
    }
    DRIVER_TEST_ONE_ENDPOINT_TYPE(m_type)
    NTSTATUS GetJackCount(PULONG count, ULONG) override {
        *count = m_reportedJackCount != ~0u ? m_reportedJackCount : ULONG(m_jacks.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJacks(ULONG bytes, JackRecord* jacks, ULONG) override {
        m_jackBytesRead = bytes;
        size_t have = m_jacks.size() * sizeof(JackRecord);
        memcpy(jacks, m_jacks.data(), bytes < have ? bytes : have);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetEndpointCaps(EndpointCapabilities*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetEndpointCaps(const EndpointCapabilities*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    void SetJacks(std::initializer_list<ULONG> connected) {
        m_jacks.clear();
        for (ULONG c : connected) {
            JackRecord jack = {};
            jack.IsConnected = c;
            jack.NotConnected = c == 0 ? 1 : 0;
            m_jacks.push_back(jack);
        }
    }

    ULONG m_type;
    std::vector<JackRecord> m_jacks;
    ULONG m_reportedJackCount = ~0u;  // ~0: the size of m_jacks
    ULONG m_jackBytesRead = 0;
};

// An endpoint-type selector (kind 13) of an output terminal.
class CFakeTypeSelector : public CTopologyNode, public ITerminalTypeSelector {
  public:
    CFakeTypeSelector(PUNKNOWN outer, ULONG id, ULONG type)
        : CTopologyNode(outer, id, NODE_KIND_ENDPOINT_TYPE_SELECTOR), m_type(type) {}
    DRIVER_TEST_DELEGATE_UNKNOWN(CTopologyNode)
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_ITerminalTypeSelector)) {
            *out = static_cast<ITerminalTypeSelector*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CTopologyNode::NonDelegatingQueryInterface(id, out);
    }
    DRIVER_TEST_ONE_ENDPOINT_TYPE(m_type)
    ULONG GetChanged() override { return 0; }
    NTSTATUS ClearChanged() override { return STATUS_SUCCESS; }
    NTSTATUS AddListener(PUNKNOWN) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG m_type;
};

// What a fake processor does with one block: (format, data, frames) -> status.
using BlockFunction = std::function<NTSTATUS(const WAVEFORMATEXTENSIBLE*, PVOID, ULONG)>;

// A processing node (kind 20) that runs a test's block function.
class CFakeProcessorNode : public CTopologyNode, public IStreamProcessor {
  public:
    CFakeProcessorNode(PUNKNOWN outer, ULONG id) : CTopologyNode(outer, id, 20) {}
    DRIVER_TEST_DELEGATE_UNKNOWN(CTopologyNode)
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IStreamProcessor)) {
            *out = static_cast<IStreamProcessor*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CTopologyNode::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetStreamFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS ResetStream() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* format, PVOID data, ULONG frames) override {
        m_blocks.push_back(frames);
        return m_block ? m_block(format, data, frames) : STATUS_SUCCESS;
    }
    NTSTATUS ResetState() override { return STATUS_SUCCESS; }

    BlockFunction m_block;
    std::vector<ULONG> m_blocks;  // frames of every block seen
};

// A processing object a client hands over (first or second kind).
class CFakeClientObject : public IClientBlockProcessor, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CFakeClientObject(PUNKNOWN outer) : CUnknown(outer) {}
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved3() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved4() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ProcessFirstKind(const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) override {
        m_calls.push_back("first");
        return m_block ? m_block(f, data, frames) : STATUS_SUCCESS;
    }
    NTSTATUS ProcessSecondKind(const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) override {
        m_calls.push_back("second");
        return m_block ? m_block(f, data, frames) : STATUS_SUCCESS;
    }
    BlockFunction m_block;
    std::vector<std::string> m_calls;
};

inline NTSTATUS CFakeClientObject::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown)) {
        *out = static_cast<IClientBlockProcessor*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// A miniport that answers ISubdeviceInfo: its name, and a MapId through a test's function.
class CFakeSubdeviceMiniport : public ISubdeviceInfo, public IMiniportTopology, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CFakeSubdeviceMiniport(PUNKNOWN outer, const char16_t* name, std::function<ULONG(ULONG)> map)
        : CUnknown(outer), m_name(name), m_map(std::move(map)) {}
    // The Topology port's Init asks for a description: a filter without pins will do here.
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override {
        static PCFILTER_DESCRIPTOR empty = {};
        *description = &empty;
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    // As the real miniport does, it keeps the adapter (when given): the adapter's streams hold
    // the port and the port holds this miniport, a circle Port Class breaks at removal.
    NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST, PPORTTOPOLOGY) override {
        return adapter == nullptr ? STATUS_SUCCESS
                                  : adapter->QueryInterface(IID_IAdapterCommon,
                                                            reinterpret_cast<PVOID*>(&m_adapter));
    }
    ~CFakeSubdeviceMiniport() override { SAFE_RELEASE(m_adapter); }
    NTSTATUS MapId(PULONG id) override {
        m_mapped.push_back(*id);
        *id = m_map(*id);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetName(PCWSTR* name) override {
        *name = reinterpret_cast<PCWSTR>(m_name.c_str());
        return STATUS_SUCCESS;
    }
    std::u16string m_name;
    std::function<ULONG(ULONG)> m_map;
    std::vector<ULONG> m_mapped;  // the ids MapId was given
    PADAPTERCOMMON m_adapter = nullptr;
};

inline NTSTATUS CFakeSubdeviceMiniport::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_ISubdeviceInfo)) {
        *out = static_cast<ISubdeviceInfo*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    if (IsEqualGUID(id, IID_IMiniportTopology)) {
        *out = static_cast<IMiniportTopology*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

}  // namespace driver_test
