// test_fakes.h - fakes of the interfaces that later parts of the driver implement (nodes with
// stream links, selectors, stream engines, miniports, the USB device object), for the core's tests.
#pragma once

#include <portcls.h>

#include <string>
#include <vector>

#include "audiohal.h"
#include "memory.h"
#include "topologynode.h"

namespace driver_test {

constexpr ULONG kFakeTag = MakePoolTag("Fake");

// A node that counts its calls.
class CFakeNode : public CTopologyNode {
  public:
    CFakeNode(PUNKNOWN outer, ULONG id, ULONG kind) : CTopologyNode(outer, id, kind) {}
    // The count goes up before the status is returned, so a node told to fail through
    // m_applyStatus still records the call.
    NTSTATUS ApplyValues() override {
        ++m_applied;
        return m_applyStatus;
    }
    NTSTATUS Start() override {
        ++m_started;
        return STATUS_UNSUCCESSFUL;  // ignored by the HAL
    }
    NTSTATUS Stop() override {
        ++m_stopped;
        return STATUS_SUCCESS;
    }
    int m_applied = 0;
    int m_started = 0;
    int m_stopped = 0;
    NTSTATUS m_applyStatus = STATUS_SUCCESS;
};

// A node whose software processing feeds one selector input.
class CFakeLinkNode : public CFakeNode, public IStreamLink {
  public:
    CFakeLinkNode(PUNKNOWN outer, ULONG id, ULONG kind) : CFakeNode(outer, id, kind) {}
    // Both bases derive from IUnknown, so its three methods are overridden here to lead calls
    // through either interface to the one reference count and the one query of the node.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CFakeNode::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CFakeNode::AddRef(); }
    ULONG Release() override { return CFakeNode::Release(); }
    // Answers for the one interface this class adds and leaves the rest to the base, so the node
    // can still be found by its other interfaces. The caller owns the reference added here.
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IStreamLink)) {
            *out = static_cast<IStreamLink*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CFakeNode::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS OnStreamStateChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetStreamState(ULONG selection) override {
        m_state = selection;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetStreamId(ULONG input) override {
        m_streamId = input;
        return STATUS_SUCCESS;
    }
    ULONG m_state = 0;
    ULONG m_streamId = 0;
};

class CFakeSelector : public CFakeNode, public ISelectorControl {
  public:
    CFakeSelector(PUNKNOWN outer, ULONG id) : CFakeNode(outer, id, NODE_KIND_SELECTOR) {}
    // Gives back the references that AddListener took. Listeners therefore live at least as long
    // as the selector, and one that also holds the selector would keep both alive.
    ~CFakeSelector() override {
        for (PUNKNOWN listener : m_listeners) {
            listener->Release();
        }
    }
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CFakeNode::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CFakeNode::AddRef(); }
    ULONG Release() override { return CFakeNode::Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_ISelectorControl)) {
            *out = static_cast<ISelectorControl*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CFakeNode::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS GetSelection(PULONG selection) override {
        *selection = m_selection;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelection(ULONG selection) override {
        m_selection = selection;
        return STATUS_SUCCESS;
    }
    // The count is that of the sources the node was given, so a selector added with the sources
    // {1, 2, 3} reports 3.
    NTSTATUS GetInputCount(PULONG count) override {
        *count = GetSourceCount();
        return STATUS_SUCCESS;
    }
    // There is no check for duplicates: a listener added twice is stored, referenced and later
    // released twice.
    NTSTATUS AddListener(PUNKNOWN listener) override {
        listener->AddRef();
        m_listeners.push_back(listener);
        return STATUS_SUCCESS;
    }
    ULONG m_selection = 2;
    std::vector<PUNKNOWN> m_listeners;  // test code: the fake may use std containers
};

// A stream engine that records what StartDevice and the removal tell it.
class CFakeStream : public IStreamEngine, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CFakeStream(PUNKNOWN outer, ULONG direction, ULONG kind)
        : CUnknown(outer), m_direction(direction), m_kind(kind) {}
    ULONG GetDirection() override { return m_direction; }
    ULONG GetEndpointKind() override { return m_kind; }
    // The name is copied, so the caller's buffer may go afterwards. It must be a zero-terminated
    // string and not null, as the assignment reads it up to the terminator.
    NTSTATUS SetName(PCWSTR name) override {
        m_name = reinterpret_cast<const char16_t*>(name);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetName(PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG GetFormatCount() override { return 0; }
    NTSTATUS GetFormat(ULONG, PVOID) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG GetNodeCount() override { return 0; }
    NTSTATUS GetNode(ULONG, PTOPOLOGYNODE*) override { return STATUS_NOT_IMPLEMENTED; }
    // The pointer is stored in both cases, so a null creator replaces an earlier one and also
    // makes the call fail.
    NTSTATUS SetMiniportCreator(PFNCREATEWAVERTMINIPORT creator, REFCLSID) override {
        m_creator = creator;
        return creator != NULL ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
    }
    // The pointers are kept without a reference. They show what was passed and may be used as
    // objects only while someone else holds them.
    NTSTATUS SetTopology(PUNKNOWN port, PUNKNOWN miniport) override {
        m_topologyPort = port;
        m_topologyMiniport = miniport;
        return STATUS_SUCCESS;
    }
    // Creates a WaveRT port and registers it under the stream's name plus "Wave", so HPOut00
    // becomes HPOut00Wave. SetName has to come first, otherwise the name is just Wave. The port is
    // registered without a call to its Init.
    NTSTATUS InstallSubdevice(PDEVICE_OBJECT fdo, PIRP, PUNKNOWN) override {
        PPORT port = NULL;
        NTSTATUS status = PcNewPort(&port, CLSID_PortWaveRT);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        std::u16string name = m_name + u"Wave";
        status = PcRegisterSubdevice(fdo, name.data(), port);
        // Drops the reference from PcNewPort whether or not the registration worked, so this
        // method keeps no hold on the port.
        port->Release();
        m_installed = NT_SUCCESS(status);
        return status;
    }
    NTSTATUS RemoveSubdevice(PDEVICE_OBJECT, PVOID, PVOID) override {
        ++m_removals;
        return m_removeStatus;
    }
    // The format and sample operations play no part in the adapter's tests.
    NTSTATUS FindFormat(PWAVEFORMATEX) override { return STATUS_NO_MATCH; }
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION, PVOID, PVOID*) override {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS UnregisterCallback(PVOID) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS Reserved() override { return STATUS_SUCCESS; }
    ULONG GetInitParameter() override { return 10; }
    NTSTATUS ProcessBuffer(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS ProcessBufferUnlocked(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessors(PVOID, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS ProcessBufferType1(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunType1Objects(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS ProcessBufferType2(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunType2Objects(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS Init(ULONG, ULONG) override { return STATUS_SUCCESS; }

    ULONG m_direction;
    ULONG m_kind;
    std::u16string m_name;
    PFNCREATEWAVERTMINIPORT m_creator = NULL;
    PUNKNOWN m_topologyPort = NULL;
    PUNKNOWN m_topologyMiniport = NULL;
    bool m_installed = false;
    int m_removals = 0;
    NTSTATUS m_removeStatus = STATUS_SUCCESS;
};

// Both ids give the same pointer, so the object has one identity for callers that compare IUnknown
// pointers. Other ids get null and an error, and no reference is added.
inline NTSTATUS CFakeStream::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IStreamEngine)) {
        *out = static_cast<IStreamEngine*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}

// A HAL whose ProbHW builds the topology and streams a test describes.
class CFakeHal : public CAudioHal {
  public:
    using Builder = NTSTATUS (*)(CFakeHal* hal);
    explicit CFakeHal(PUNKNOWN outer) : CAudioHal(outer) {}
    NTSTATUS ProbHW() override { return m_builder != NULL ? m_builder(this) : STATUS_SUCCESS; }
    void SetCaps(ULONG flags) { m_Caps.Flags = flags; }
    PCOBJECTLIST NodeList() const { return m_pNodeList; }

    // Creates a node (of class T), gives it its sources and adds it; the HAL holds the reference.
    template <class T, class... Args>
    NTSTATUS Add(std::initializer_list<ULONG> sources, T** out, Args... args) {
        T* node = NewPoolObject<T>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL), args...);
        if (node == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Holds the node while its sources are set and it is added. After the Release below, the
        // HAL's reference is the one that keeps the node.
        node->AddRef();
        std::vector<ULONG> ids(sources);
        // The sources come before AddNode, and a failure here skips the adding. An empty list is
        // passed as count 0 with NULL.
        NTSTATUS status = node->SetSources(ULONG(ids.size()), ids.empty() ? NULL : ids.data());
        if (NT_SUCCESS(status)) {
            status = AddNode(node);
        }
        // The pointer comes without a reference of its own: it is good while the HAL keeps the
        // node. If the allocation failed, this is not reached and *out is not written.
        if (out != NULL) {
            *out = NT_SUCCESS(status) ? node : NULL;
        }
        node->Release();
        return status;
    }
    NTSTATUS AddFakeStream(ULONG direction, ULONG kind, CFakeStream** out = NULL) {
        auto* stream =
            NewPoolObject<CFakeStream>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL), direction, kind);
        if (stream == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        stream->AddRef();
        NTSTATUS status = AddStream(stream);
        if (out != NULL) {
            *out = NT_SUCCESS(status) ? stream : NULL;
        }
        stream->Release();
        return status;
    }

    // Must be set before ProbHW runs; while it is null the probe succeeds and adds nothing. It is
    // a plain function pointer, so a lambda with captures will not convert to it, and the HAL
    // arrives as the argument.
    Builder m_builder = NULL;
};

}  // namespace driver_test
