// usbstream_clients_test_support.h - a stream object for tests of its clients and of the WaveRT
// stream: the real client operations, lists, callback object and notifications of CUSBStream,
// over Open, Close, Run and Stop that only move the state (and record what was asked), with the
// transfer path's notifications injected by the test; and a test client that records what it is
// told.
//
// Test code only (C++20 containers in a pool object); one test thread drives it.
#pragma once

#include <sim/wdk/kernel_test.h>

#include <deque>
#include <string>
#include <vector>

#include "memory.h"
#include "usbstream.h"

namespace clients_test {

constexpr ULONG kTestTag = MakePoolTag("TsUs");

class CTestUSBStream : public CUSBStream {
  public:
    explicit CTestUSBStream(PUNKNOWN outer) : CUSBStream(outer, 1, 0) {
        m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    }

    NTSTATUS Open(PUSB_STREAM_CLIENT client, PULONG frame) override {
        *frame = 0;
        log.push_back("open " + std::to_string(client->Head.Rank));
        if (!openFailures.empty()) {
            NTSTATUS status = openFailures.front();
            openFailures.pop_front();
            return status;
        }
        WAVEFORMATEXTENSIBLE format = client->Format;
        NTSTATUS status = FindFormat(&format.Format);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN,
                                       USB_STREAM_STATE_CLOSED) != USB_STREAM_STATE_CLOSED) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_ulMsPerTransfer = client->MsPerTransfer;
        m_ulTransfersInFlight = client->TransfersInFlight;
        *frame = currentFrame;
        return STATUS_SUCCESS;
    }
    NTSTATUS Close() override {
        if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_CLOSED,
                                       USB_STREAM_STATE_OPEN) != USB_STREAM_STATE_OPEN) {
            return STATUS_INVALID_PARAMETER;
        }
        log.push_back("close");
        return STATUS_SUCCESS;
    }
    NTSTATUS Run(ULONG startFrame, UCHAR explicitFrames) override {
        if (GetStreamState() != USB_STREAM_STATE_OPEN) {
            return STATUS_UNSUCCESSFUL;
        }
        log.push_back("run " + std::to_string(startFrame) + (explicitFrames ? "" : " asap"));
        if (!runFailures.empty()) {
            NTSTATUS status = runFailures.front();
            runFailures.pop_front();
            return status;
        }
        InterlockedExchange(&m_StreamState, USB_STREAM_STATE_RUNNING);
        return STATUS_SUCCESS;
    }
    NTSTATUS Stop() override {
        if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN,
                                       USB_STREAM_STATE_RUNNING) != USB_STREAM_STATE_RUNNING) {
            return STATUS_UNSUCCESSFUL;
        }
        log.push_back("stop");
        return STATUS_SUCCESS;
    }

    // The transfer path's notifications for the running client, at DISPATCH_LEVEL.
    void TEST_BytesDone(ULONG bytes) {
        StreamNotification n = {};
        n.Code = USB_STREAM_NOTIFY_BYTES_DONE;
        n.Values.First = bytes;
        Send(&n);
    }
    void TEST_Fill(PVOID buffer, ULONG bytes) {
        StreamNotification n = {};
        n.Code = USB_STREAM_NOTIFY_FILL;
        n.Buffer = buffer;
        n.Bytes = bytes;
        Send(&n);
    }
    void TEST_Captured(PVOID data, ULONG bytes) {
        StreamNotification n = {};
        n.Code = USB_STREAM_NOTIFY_CAPTURED;
        n.Buffer = data;
        n.Bytes = bytes;
        Send(&n);
    }
    const WAVEFORMATEXTENSIBLE& CurrentFormat() const { return m_CurrentWaveFormat; }

    std::vector<std::string> log;       // open <rank>, close, run <frame>, stop
    std::deque<NTSTATUS> openFailures;  // what the next Opens return instead
    std::deque<NTSTATUS> runFailures;   // what the next Runs return instead
    ULONG currentFrame = 100;

  private:
    void Send(StreamNotification* n) {
        n->Client = m_pRunningClient;
        KIRQL irql = KeRaiseIrqlToDpcLevel();
        ExNotifyCallback(m_pStreamCallback, n, NULL);
        KeLowerIrql(irql);
    }
};

// A stream object with one reference for the test, initialised with its formats (alternate
// setting 1 each).
inline CTestUSBStream* NewTestStream(ULONG direction,
                                     const std::vector<WAVEFORMATEXTENSIBLE>& formats) {
    auto* stream = NewPoolObject<CTestUSBStream>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
    if (stream == nullptr) {
        return nullptr;
    }
    stream->NonDelegatingAddRef();
    bool ok = NT_SUCCESS(stream->Init(direction, NULL, 0));
    for (const WAVEFORMATEXTENSIBLE& f : formats) {
        ok = ok && NT_SUCCESS(stream->AddFormat(&f, 1));
    }
    if (!ok) {
        stream->NonDelegatingRelease();
        return nullptr;
    }
    return stream;
}

// A client other than the WaveRT stream (the ASIO interface ranks 5): what it was told.
struct TestClient {
    struct Notice {
        ULONG code;
        ULONG rank;  // of the record the notice names
        ULONG first;
        ULONG second;
    };
    PUSB_STREAM_CLIENT record = nullptr;
    std::vector<Notice> notices;  // code-2 notices only (the transfer codes are many)

    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<TestClient*>(context);
        auto* n = static_cast<const StreamNotification*>(argument1);
        if (n->Code == USB_STREAM_NOTIFY_START) {
            self->notices.push_back({n->Code, n->Client != NULL ? n->Client->Head.Rank : 0,
                                     n->Values.First, n->Values.Second});
        }
    }
    PVOID Key() const { return record != nullptr ? record->Head.Key : nullptr; }
};

}  // namespace clients_test
