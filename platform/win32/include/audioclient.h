// audioclient.h: an audio stream on an endpoint (IAudioClient) and its render buffer
// (IAudioRenderClient).
//
// IAudioClient is activated on an endpoint with IMMDevice::Activate. Every interface handed out
// through an out pointer carries one reference owned by the caller. GetMixFormat allocates the
// format with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
#ifndef PLATFORM_WIN32_INCLUDE_AUDIOCLIENT_H_
#define PLATFORM_WIN32_INCLUDE_AUDIOCLIENT_H_

#include <cstdint>

#include <objbase.h>

#include <audiosessiontypes.h>
#include <ksmedia.h>
#include <mmreg.h>

// Fixed-width integers of basetsd.h (a repeated typedef of the same type is harmless).
typedef std::uint32_t UINT32;

// Time in 100-nanosecond units.
typedef LONGLONG REFERENCE_TIME;

#define AUDCLNT_ERR(n) MAKE_HRESULT(SEVERITY_ERROR, FACILITY_AUDCLNT, n)
#define AUDCLNT_SUCCESS(n) MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_AUDCLNT, n)

#define AUDCLNT_E_NOT_INITIALIZED AUDCLNT_ERR(0x001)
#define AUDCLNT_E_ALREADY_INITIALIZED AUDCLNT_ERR(0x002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE AUDCLNT_ERR(0x003)
#define AUDCLNT_E_DEVICE_INVALIDATED AUDCLNT_ERR(0x004)
#define AUDCLNT_E_NOT_STOPPED AUDCLNT_ERR(0x005)
#define AUDCLNT_E_BUFFER_TOO_LARGE AUDCLNT_ERR(0x006)
#define AUDCLNT_E_OUT_OF_ORDER AUDCLNT_ERR(0x007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT AUDCLNT_ERR(0x008)
#define AUDCLNT_E_INVALID_SIZE AUDCLNT_ERR(0x009)
#define AUDCLNT_E_DEVICE_IN_USE AUDCLNT_ERR(0x00A)
#define AUDCLNT_E_BUFFER_OPERATION_PENDING AUDCLNT_ERR(0x00B)
#define AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED AUDCLNT_ERR(0x00E)
#define AUDCLNT_E_INVALID_STREAM_FLAG AUDCLNT_ERR(0x021)
#define AUDCLNT_S_BUFFER_EMPTY AUDCLNT_SUCCESS(0x001)

#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

// {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}
DEFINE_GUID(IID_IAudioClient, 0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03,
            0xB2);
// {F294ACFC-3146-4483-A7BF-ADDCA7C260E2}
DEFINE_GUID(IID_IAudioRenderClient, 0xF294ACFC, 0x3146, 0x4483, 0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2,
            0x60, 0xE2);

struct IAudioClient : public IUnknown {
    // Opens the stream in pFormat with a buffer of at least hnsBufferDuration. In shared mode the
    // format must be the mix format (or one the engine converts from), hnsPeriodicity must be 0.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                 REFERENCE_TIME hnsBufferDuration,
                                                 REFERENCE_TIME hnsPeriodicity,
                                                 const WAVEFORMATEX* pFormat,
                                                 LPCGUID AudioSessionGuid) = 0;
    // The buffer's capacity in frames.
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) = 0;
    // Frames written to the buffer and not yet played.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode,
                                                        const WAVEFORMATEX* pFormat,
                                                        WAVEFORMATEX** ppClosestMatch) = 0;
    // The shared-mode engine's format; *ppDeviceFormat is freed by the caller with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                                      REFERENCE_TIME* phnsMinimumDevicePeriod) = 0;
    // S_FALSE from Stop when the stream was not running.
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) = 0;
    // A service of the initialised stream (IAudioRenderClient ...).
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) = 0;
};
SV_DECLARE_INTERFACE_ID(IAudioClient, IID_IAudioClient);

struct IAudioRenderClient : public IUnknown {
    // Space for NumFramesRequested frames at the end of the queued data, valid until ReleaseBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) = 0;
    // Queues NumFramesWritten frames of the space obtained (silence with
    // AUDCLNT_BUFFERFLAGS_SILENT).
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) = 0;
};
SV_DECLARE_INTERFACE_ID(IAudioRenderClient, IID_IAudioRenderClient);

#endif  // PLATFORM_WIN32_INCLUDE_AUDIOCLIENT_H_
