// WAV files from outside: any bytes read as the program's wave signals read
// a WAV file (WaveSignal::Load), the first byte of an input answering which
// channel of a two-channel file to read, the rest the file.
//
// Promises checked: a refused file leaves the signal as it was; a loaded
// one is 16-bit mono with no more samples than the file holds bytes, and
// (at any rate a sound can have) it saves and loads back sample for sample.

#include "FuzzSupport.h"
#include "SignalMessages.h"
#include "WavReader.h"
#include "WaveSignal.h"

#include <cstring>

namespace
{

void Quiet(const std::string&, const std::string&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    SetSignalMessageReporter(&Quiet);
    const int channel = data[0] & 1;
    SetChannelAsker([channel](const std::string&, int& asked) { asked = channel; });
    const std::string path = FuzzFolder() + "/sound.wav";
    WriteFuzzFile(path, data + 1, size - 1);

    WaveSignal signal; // a marker a refused file must leave as it is
    signal.SetSize(3);
    signal.m_pSamples[0] = 11;
    signal.m_pSamples[1] = -22;
    signal.m_pSamples[2] = 33;
    if (!signal.Load(path))
    {
        FUZZ_CHECK(signal.m_iCount == 3 && signal.m_pSamples[0] == 11 && signal.m_pSamples[1] == -22 &&
                       signal.m_pSamples[2] == 33,
                   "a refused file changed the signal");
        return 0;
    }
    FUZZ_CHECK(signal.m_iCount > 0 && static_cast<std::size_t>(signal.m_iCount) <= size - 1,
               "more samples than the file holds bytes");
    FUZZ_CHECK(signal.m_Format.nChannels == 1 && signal.m_Format.wBitsPerSample == 16 &&
                   signal.m_Format.nBlockAlign == 2,
               "a loaded signal that is not 16-bit mono");

    // What was loaded comes back unchanged through a file of its own. The
    // reader takes the first "fmt " and "data" anywhere in the header, so a
    // sample rate whose four bytes spell a tag (1635017060 is "data") makes
    // a file it reads wrongly; such rates are kept as read but no sound has
    // them, and only rates below 2^24 are saved and read back here.
    if (signal.GetSampleRate() < 0 || signal.GetSampleRate() >= (1 << 24))
        return 0;
    const std::string copy = FuzzFolder() + "/copy.wav";
    FUZZ_CHECK(signal.Save(copy), "saving a loaded signal");
    WaveSignal again;
    FUZZ_CHECK(again.Load(copy), "loading a saved signal");
    FUZZ_CHECK(again.m_iCount == signal.m_iCount && again.GetSampleRate() == signal.GetSampleRate() &&
                   std::memcmp(again.m_pSamples, signal.m_pSamples, 2 * static_cast<std::size_t>(signal.m_iCount)) == 0,
               "a signal saved and loaded back differs");
    return 0;
}
