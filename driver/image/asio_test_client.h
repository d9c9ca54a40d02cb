// asio_test_client.h - a user-mode client of the private ASIO interface as a test plays it: a
// 64-bit or 32-bit (WOW64) process of the layer that opens the interface, builds every request
// byte by byte in its own width and reads the shared pages only through its address map.
#pragma once

#include <sim/wdk/clock.h>
#include <sim/wdk/process.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asiodispatch.h"

namespace asio_test {

namespace process = sim::wdk::process;

// Little-endian record helpers.
inline std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(uint8_t(v >> (8 * i)));
        }
    }
    return out;
}
inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | (offset + i < bytes.size() ? bytes[offset + i] : 0);
    }
    return v;
}

// The shared header's size and the records' sizes, as the client's own layout has them.
constexpr size_t kHeaderBytes = 40;
constexpr size_t kChannelInfoBytes = 52;
constexpr size_t kLatencyOptionsBytes = 40;

class Client {
  public:
    Client(PDEVICE_OBJECT pdo, process::Width width)
        : m_width(width), m_process(process::Create(width)) {
        m_openStatus = process::OpenFile(m_process, pdo, u"\\QVASIOPrivateInterface", &m_file);
    }
    ~Client() {
        if (m_process != nullptr) {
            Exit();
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    NTSTATUS OpenStatus() const { return m_openStatus; }
    bool Is32() const { return m_width == process::Width::Bits32; }
    PEPROCESS Process() const { return m_process; }
    HANDLE File() const { return m_file; }

    struct Reply {
        NTSTATUS status;
        ULONG_PTR information;
        std::vector<uint8_t> bytes;
    };
    // A request while the virtual clock moves (operations may wait for transfers).
    Reply Control(ULONG code, const std::vector<uint8_t>& input, ULONG outputLength) {
        Reply r{STATUS_UNSUCCESSFUL, 0, {}};
        r.status = sim::wdk::RunWhileClockMoves([&] {
            return process::DeviceControl(m_process, m_file, code, input, &r.bytes, outputLength,
                                          &r.information);
        });
        return r;
    }
    // A handle in this process's width: 4 bytes from a 32-bit process, 8 from a 64-bit one.
    std::vector<uint8_t> HandleBytes(HANDLE handle) const {
        uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
        std::vector<uint8_t> out;
        for (size_t i = 0; i < (Is32() ? 4u : 8u); ++i) {
            out.push_back(uint8_t(value >> (8 * i)));
        }
        return out;
    }
    HANDLE NewEvent() { return process::CreateEvent(m_process, EVENT_MODIFY_STATE); }

    // CreateBuffers: {ignored, n, B, n x {is-input, channel}}; the addresses in this width.
    NTSTATUS CreateBuffers(uint32_t frames,
                           const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                           uint32_t streams, std::vector<uint64_t>* addresses) {
        std::vector<uint8_t> request = U32s({0, uint32_t(entries.size()), frames});
        for (const auto& e : entries) {
            auto entry = U32s({e.first, e.second});
            request.insert(request.end(), entry.begin(), entry.end());
        }
        ULONG width = Is32() ? 4 : 8;
        Reply r = Control(IOCTL_ASIOPRIV_CREATE_BUFFERS, request, width * streams);
        addresses->clear();
        if (NT_SUCCESS(r.status)) {
            for (uint32_t i = 0; i < streams; ++i) {
                uint64_t a = 0;
                for (ULONG b = 0; b < width; ++b) {
                    a |= uint64_t(r.bytes[i * width + b]) << (8 * b);
                }
                addresses->push_back(a);
            }
        }
        return r.status;
    }
    // The shared pages, through this process's map only.
    uint32_t Header(uint64_t address, size_t offset) {
        uint32_t v = 0xFFFFFFFF;
        process::ReadUser32(m_process, address + offset, &v);
        return v;
    }
    std::vector<uint8_t> Read(uint64_t address, size_t bytes) {
        std::vector<uint8_t> out(bytes);
        if (!process::ReadUser(m_process, address, out.data(), bytes)) {
            out.clear();
        }
        return out;
    }
    bool Write(uint64_t address, const std::vector<uint8_t>& bytes) {
        return process::WriteUser(m_process, address, bytes.data(), bytes.size());
    }
    NTSTATUS CloseFile() {
        NTSTATUS status =
            sim::wdk::RunWhileClockMoves([&] { return process::CloseHandle(m_process, m_file); });
        m_file = nullptr;
        return status;
    }
    // Ends the process in Windows' order (its open file gets IRP_MJ_CLEANUP in its context).
    void Exit() {
        sim::wdk::RunWhileClockMoves([&] {
            process::Exit(m_process);
            return STATUS_SUCCESS;
        });
        m_process = nullptr;
    }

  private:
    process::Width m_width;
    PEPROCESS m_process;
    HANDLE m_file = nullptr;
    NTSTATUS m_openStatus = STATUS_UNSUCCESSFUL;
};

}  // namespace asio_test
