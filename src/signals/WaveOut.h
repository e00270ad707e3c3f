// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WaveOut: the small audio output interface that wave signals play through.
// A backend opens a device for one wave format with a window as the receiver
// of the done notifications; the device takes prepared buffers into a queue,
// plays them once each, in the order written, from the caller's memory, one
// straight after the other, and can be reset and closed. Each buffer comes
// back (WHDR_DONE) once the device no longer needs its memory: when it has
// been played, or returned by a reset; the last buffer of the queue only
// once it has been heard. For every buffer returned the backend posts one
// done event (a QEvent of type WaveDoneEventType(), standing for
// MM_WOM_DONE) to the receiving window: always queued on the user-interface
// thread, never delivered from inside a call of this interface. Buffers
// returned because the device failed while playing carry WHDR_FAILED.
//
// The buffer a header points to must stay allocated and unchanged until the
// header has come back, or the device has been reset or closed.

#include <cstdint>
#include <memory>

class QObject;

using MMRESULT = unsigned;
constexpr MMRESULT MMSYSERR_NOERROR = 0;     // success
constexpr MMRESULT MMSYSERR_ERROR = 1;       // unspecified failure
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2; // no such device
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5; // the device is closed
constexpr MMRESULT MMSYSERR_NODRIVER = 6;    // no sound server or driver
constexpr MMRESULT MMSYSERR_INVALPARAM = 11; // a bad header or pointer
constexpr MMRESULT WAVERR_BADFORMAT = 32;    // format not supported
constexpr MMRESULT WAVERR_STILLPLAYING = 33; // a buffer is still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;   // the header was not prepared

constexpr int MM_WOM_DONE = 957;                 // number of the done notification
constexpr unsigned WAVE_MAPPER = 0xFFFFFFFFu;    // the default output device
constexpr std::uint32_t CALLBACK_WINDOW = 0x10000u; // notify a window

// Wave format record: the 18-byte layout of a WAV "fmt " chunk, packed.
#pragma pack(push, 1)
struct WaveFormat
{
    std::uint16_t wFormatTag;     // 1 = PCM
    std::uint16_t nChannels;      // channels per sample frame
    std::uint32_t nSamplesPerSec; // sample frames per second
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;    // bytes per sample frame
    std::uint16_t wBitsPerSample; // bits of one channel's value
    std::uint16_t cbSize;         // extra format bytes; 0
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

// 16-bit PCM of one channel at uRate: byte rate twice the rate, block align 2.
WaveFormat MonoPcmFormat(std::uint32_t uRate);

// The sample rates a device is opened for, in Hz: the sound library's own
// range at the top; at the bottom a margin above the rates of some 40 Hz and
// less, at which its timer divides by a period of zero frames.
constexpr std::uint32_t MinPlayableRate = 1000;
constexpr std::uint32_t MaxPlayableRate = 384000;
constexpr bool IsPlayableRate(std::uint32_t uRate)
{
    return uRate >= MinPlayableRate && uRate <= MaxPlayableRate;
}

constexpr std::uint32_t WHDR_DONE = 0x1u;     // the device has returned the buffer
constexpr std::uint32_t WHDR_PREPARED = 0x2u; // prepared for the device
constexpr std::uint32_t WHDR_INQUEUE = 0x10u; // queued for playing
// Returned because the device could not go on playing it (the sound server
// went away): this interface's own flag, set together with WHDR_DONE.
constexpr std::uint32_t WHDR_FAILED = 0x100u;

// Describes one buffer to the device.
struct WaveHeader
{
    const char* lpData = nullptr;        // start of the samples
    std::uint32_t dwBufferLength = 0;    // bytes to play
    std::uint32_t dwBytesRecorded = 0;   // input only
    std::uintptr_t dwUser = 0;           // not used
    std::uint32_t dwFlags = 0;           // WHDR_* flags
    std::uint32_t dwLoops = 0;           // no looping
    WaveHeader* lpNext = nullptr;        // reserved for the device
    std::uintptr_t reserved = 0;         // reserved for the device
};

// The states of a buffer header, kept the same way by every device.
// Marks the header prepared; refused while it is queued.
MMRESULT PrepareWaveHeader(WaveHeader& header);
// Marks a prepared header queued; refused when unprepared, when it is queued
// already, or when it points at no samples.
MMRESULT QueueWaveHeader(WaveHeader& header);
// The device has returned the buffer; bFailed: because it failed while playing.
void MarkWaveHeaderDone(WaveHeader& header, bool bFailed = false);
// Clears the prepared mark; refused while the header is queued.
MMRESULT UnprepareWaveHeader(WaveHeader& header);

// One open output device.
class WaveOutDevice
{
public:
    virtual ~WaveOutDevice() = default; // closes the device if still open

    virtual MMRESULT PrepareHeader(WaveHeader& header) = 0;
    virtual MMRESULT Write(WaveHeader& header) = 0; // queues the buffer; plays at once when none is
    virtual MMRESULT BreakLoop() = 0;
    virtual MMRESULT Pause() = 0;
    virtual MMRESULT Reset() = 0; // stops playing and returns every queued buffer
    virtual MMRESULT UnprepareHeader(WaveHeader& header) = 0;
    virtual MMRESULT Close() = 0; // releases the device
};

// Opens output devices.
class WaveOutBackend
{
public:
    virtual ~WaveOutBackend() = default;
    // Opens uDevice (WAVE_MAPPER: the default) for the format; done events go
    // to pWindow. On success device holds the open device.
    virtual MMRESULT Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                          const WaveFormat& format, QObject* pWindow, std::uint32_t dwFlags) = 0;
};

// The backend in use: the sound server (QAudioSink) unless another was set.
WaveOutBackend& CurrentWaveOut();
// Replaces the backend (tests install an in-memory one); null restores the
// sound server. Returns the previous one set (null for the default).
WaveOutBackend* SetWaveOutBackend(WaveOutBackend* pBackend);

// Type of the posted event that carries MM_WOM_DONE to a window: a window
// that plays sounds overrides event() and calls its OnWavePlayMessage for it.
int WaveDoneEventType();
// Posts one done event to pWindow (nothing when null); for backends.
void PostWaveDone(QObject* pWindow);
