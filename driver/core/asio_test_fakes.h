// asio_test_fakes.h - an IAsioPrivate that records the last operation it was asked for and
// answers with a set status (and, for the in/out length operations, a set length).
#pragma once

#include <wdm.h>

#include <string>

#include "interfaces.h"

namespace driver_test {

// Stands in for the ASIO interface in tests: each operation appends a Call with its arguments to a
// shared list and returns the status the test has set. Most operations go through the private
// Note, and the in/out length, value and handle helpers build on it; CreateBuffers and Stop fill
// their Call themselves. The test sets status and lengthOut before the call and reads the list
// afterwards. QueryInterface, AddRef and Release are left to the derived class.
class CRecordingAsio : public IAsioPrivate {
  public:
    // Fields an operation does not use keep these defaults, so a test can also check that
    // something was not passed.
    struct Call {
        std::string op;
        PFILE_OBJECT file = nullptr;
        PVOID buffer = nullptr;
        PVOID output = nullptr;
        ULONG length = 0;  // the output or in/out length it was given
        ULONG input = 0;   // CreateBuffers' input length
        ULONG value = 0;   // SetSampleType, SetLatency
        ULONGLONG handle = 0;
        PIRP irp = nullptr;
    };
    // Grows by one entry per operation in call order and is never cleared here, so the latest call
    // is at the back.
    std::vector<Call> calls;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG lengthOut = 0;  // what the in/out length operations report

    NTSTATUS Open(PFILE_OBJECT f) override { return Note("Open", f); }
    NTSTATUS Reserved(PFILE_OBJECT f) override { return Note("Reserved", f); }
    NTSTATUS Close(PFILE_OBJECT f) override { return Note("Close", f); }
    NTSTATUS GetDriverName(PFILE_OBJECT f, PVOID b, PULONG l) override {
        return InOut("GetDriverName", f, b, l);
    }
    NTSTATUS GetChannels(PFILE_OBJECT f, PVOID b, ULONG l) override {
        return Note("GetChannels", f, b, l);
    }
    NTSTATUS GetChannelInfo(PFILE_OBJECT f, PVOID b, ULONG l) override {
        return Note("GetChannelInfo", f, b, l);
    }
    NTSTATUS SetResetEvent(PFILE_OBJECT f, const ULONGLONG* h) override {
        // The handle is read at once and stored by value, so h must not be NULL and need not
        // outlive the call. Start does the same.
        return Handle("SetResetEvent", f, *h);
    }
    NTSTATUS ClearResetEvent(PFILE_OBJECT f) override { return Note("ClearResetEvent", f); }
    NTSTATUS IsInUse(PFILE_OBJECT f, PVOID b) override { return Note("IsInUse", f, b); }
    NTSTATUS GetSampleTypes(PFILE_OBJECT f, PVOID b, PULONG l) override {
        return InOut("GetSampleTypes", f, b, l);
    }
    NTSTATUS GetLatencyOptions(PFILE_OBJECT f, PVOID b, PULONG l) override {
        return InOut("GetLatencyOptions", f, b, l);
    }
    NTSTATUS SetSampleType(PFILE_OBJECT f, ULONG v) override {
        return Value("SetSampleType", f, v);
    }
    NTSTATUS SetLatency(PFILE_OBJECT f, ULONG v) override { return Value("SetLatency", f, v); }
    NTSTATUS GetLatencies(PFILE_OBJECT f, PVOID b) override { return Note("GetLatencies", f, b); }
    NTSTATUS GetSampleRate(PFILE_OBJECT f, PVOID b) override { return Note("GetSampleRate", f, b); }
    NTSTATUS CanSampleRate(PFILE_OBJECT f, PVOID b) override { return Note("CanSampleRate", f, b); }
    NTSTATUS SetSampleRate(PFILE_OBJECT f, PVOID b) override { return Note("SetSampleRate", f, b); }
    NTSTATUS GetBufferSize(PFILE_OBJECT f, PVOID b) override { return Note("GetBufferSize", f, b); }
    NTSTATUS CreateBuffers(PFILE_OBJECT f, PVOID in, ULONG inLength, PVOID out,
                           PULONG outLength) override {
        Call c;
        c.op = "CreateBuffers";
        c.file = f;
        c.buffer = in;
        c.output = out;
        c.input = inLength;
        c.length = *outLength;
        calls.push_back(c);
        // Warnings such as STATUS_BUFFER_OVERFLOW are not successes, so with them the output stays
        // untouched.
        if (NT_SUCCESS(status)) {
            // Addresses 0x10000 + i, one 8-byte address per slot of the output.
            for (ULONG i = 0; i < *outLength / 8; ++i) {
                ULONGLONG address = 0x10000 + i;
                // Copying bytes avoids any demand on the alignment of out.
                memcpy(static_cast<PUCHAR>(out) + 8 * i, &address, 8);
            }
        }
        return status;
    }
    NTSTATUS DisposeBuffers(PFILE_OBJECT f) override { return Note("DisposeBuffers", f); }
    NTSTATUS Start(PFILE_OBJECT f, const ULONGLONG* h) override { return Handle("Start", f, *h); }
    NTSTATUS Stop(PFILE_OBJECT f, PIRP irp) override {
        Call c;
        c.op = "Stop";
        c.file = f;
        c.irp = irp;
        // The IRP is only recorded, never completed or marked pending. A test that sets
        // STATUS_PENDING has to finish it itself.
        calls.push_back(c);
        return status;
    }
    NTSTATUS CanSetIoFormat(PFILE_OBJECT f, PVOID b) override {
        return Note("CanSetIoFormat", f, b);
    }
    NTSTATUS SetIoFormat(PFILE_OBJECT f, PVOID b) override { return Note("SetIoFormat", f, b); }
    NTSTATUS GetIoFormat(PFILE_OBJECT f, PVOID b) override { return Note("GetIoFormat", f, b); }
    NTSTATUS Cleanup(PFILE_OBJECT f) override { return Note("Cleanup", f); }

  private:
    NTSTATUS Note(const char* op, PFILE_OBJECT f, PVOID b = nullptr, ULONG l = 0) {
        Call c;
        c.op = op;
        c.file = f;
        c.buffer = b;
        c.length = l;
        calls.push_back(c);
        return status;
    }
    NTSTATUS InOut(const char* op, PFILE_OBJECT f, PVOID b, PULONG l) {
        // The incoming length is recorded before lengthOut replaces it. The replacement happens
        // for error statuses too, and the buffer is never written, so a test can report a length
        // larger than the one it was given.
        Note(op, f, b, *l);
        *l = lengthOut;
        return status;
    }
    NTSTATUS Value(const char* op, PFILE_OBJECT f, ULONG v) {
        Note(op, f);
        // Note has just appended the entry, so back() is the call being recorded.
        calls.back().value = v;
        return status;
    }
    NTSTATUS Handle(const char* op, PFILE_OBJECT f, ULONGLONG h) {
        Note(op, f);
        calls.back().handle = h;
        return status;
    }
};

}  // namespace driver_test
