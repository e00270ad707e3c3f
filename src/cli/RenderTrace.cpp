// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderTrace.h"

#include "WavReader.h"

#include <algorithm>

namespace
{

bool TraceFile(const std::string& fileName, Recording& recording, TraceResult& trace, std::string& error)
{
    if (!ReadRecording(fileName, TraceMaxSeconds, recording, error))
        return false;
    if (!TraceSamples(recording.samples.data(), static_cast<std::int64_t>(recording.samples.size()), trace, error))
    {
        // TraceSamples is given only samples, so the file name is put before its message here.
        error = fileName + ": " + error;
        return false;
    }
    return true;
}

void SetChannel(int channel, bool* pTookFirst)
{
    // The asker keeps pTookFirst and writes it only when asked, during a later traceFile, so the
    // flag must outlive that call and start out false.
    SetChannelAsker(
        [channel, pTookFirst](const std::string&, int& asked)
        {
            // A channel not given (-1) becomes 0; 0 and 1 stay as they are.
            asked = std::max(0, channel);
            if (pTookFirst)
                *pTookFirst = channel < 0;
        });
}

const RenderTraceFunctions Functions = {&TraceFile, &SetChannel};

} // namespace

extern "C" const RenderTraceFunctions* CvnRenderTrace()
{
    return &Functions;
}
