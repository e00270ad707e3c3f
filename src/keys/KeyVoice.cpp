// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyVoice.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

// Adds up to n samples to what mix already holds, so that Fill can lay m_Note and m_Tail over each
// other in one block. False tells Fill to retire the note, and the entries it did not reach keep
// their value. A fade runs its gain from 441/442 down to 1/442 and ends there.
bool KeyVoice::Note::MixInto(double* mix, int n)
{
    for (int k = 0; k < n; ++k)
    {
        if (iPosition >= iCount)
        {
            // The empty check keeps a looping sound without samples from wrapping to 0 and reading
            // past its end.
            if (!bLoop || iCount == 0) return false;
            iPosition = 0; // the first sample follows the last
        }
        double gain = dLevel;
        if (iFade >= 0)
        {
            if (iFade == 0) return false;
            gain *= static_cast<double>(iFade) / (FadeSamples + 1);
            --iFade;
        }
        mix[k] += pData[iPosition++] * gain;
        // Ended with this sample: the fade's last, or the sound's.
        if (iFade == 0 || (iPosition >= iCount && !bLoop)) return false;
    }
    return true;
}

void KeyVoice::Start(KeySamples sound, double dLevel, bool bLoop)
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    // The third place is for the old tail, which the next line may retire.
    m_Retired.reserve(m_Retired.size() + 3); // Fill retires at most these two, without allocating
    // There is one tail only, so a third sound started within the fade ends the oldest one here.
    if (m_Tail.Heard()) m_Retired.push_back(std::move(m_Tail.sound));
    m_Tail = Note();
    if (m_Note.Heard())
    {
        m_Tail = std::move(m_Note);
        // A note already released keeps its place in the fade: with 100 samples left it goes on
        // from 100/442 instead of jumping back to full level.
        if (m_Tail.iFade < 0) m_Tail.iFade = FadeSamples;
    }
    m_Note = Note();
    // Pointer and count are read before sound is moved from, which would leave it null; the
    // samples themselves stay where they are.
    m_Note.pData = sound->data();
    m_Note.iCount = static_cast<std::int64_t>(sound->size());
    m_Note.sound = std::move(sound);
    m_Note.dLevel = std::clamp(dLevel, 0.0, 1.0);
    m_Note.bLoop = bLoop;
    m_bFirstPending = true;
}

void KeyVoice::Release()
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    // A second Release must not restart a fade under way. The loop flag stays set, so a short
    // looping sound keeps wrapping while it fades.
    if (m_Note.Heard() && m_Note.iFade < 0) m_Note.iFade = FadeSamples;
}

void KeyVoice::SetLoop(bool bLoop)
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    m_Note.bLoop = bLoop;
}

void KeyVoice::Stop()
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    for (Note* p : {&m_Note, &m_Tail})
    {
        if (p->Heard()) m_Retired.push_back(std::move(p->sound));
        *p = Note();
    }
    // A note stopped before its first block is then not counted as heard.
    m_bFirstPending = false;
}

bool KeyVoice::Sounding() const
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    return m_Note.Heard() || m_Tail.Heard();
}

void KeyVoice::Collect()
{
    std::vector<KeySamples> retired;
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        retired.swap(m_Retired);
    }
    // Freed here, outside the lock.
}

void KeyVoice::Fill(std::int16_t* out, int n)
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    while (n > 0)
    {
        const int m = std::min(n, static_cast<int>(std::size(m_Mix)));
        if (!m_Note.Heard() && !m_Tail.Heard())
        {
            std::fill(out, out + n, std::int16_t{0});
            return;
        }
        // A lone note at full level, not fading, is its samples exactly.
        if (!m_Tail.Heard() && m_Note.dLevel == 1.0 && m_Note.iFade < 0 && !m_Note.bLoop &&
            m_Note.iPosition < m_Note.iCount)
        {
            // With 100 samples left and 512 asked for, 100 are copied here and the next pass fills
            // the other 412.
            const int c =
                static_cast<int>(std::min<std::int64_t>(m, m_Note.iCount - m_Note.iPosition));
            std::copy(m_Note.pData + m_Note.iPosition, m_Note.pData + m_Note.iPosition + c, out);
            m_Note.iPosition += c;
            const bool bEnded = m_Note.iPosition >= m_Note.iCount;
            if (c > 0 && std::exchange(m_bFirstPending, false))
            {
                // The time is stored before the count, so a reader that sees the new count also
                // sees a time at least as recent.
                m_iLastHeardTicks.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                        std::memory_order_release);
                m_iNotesHeard.fetch_add(1, std::memory_order_acq_rel);
            }
            if (bEnded)
            {
                m_Retired.push_back(std::move(m_Note.sound));
                m_Note = Note();
            }
            out += c;
            n -= c;
            continue;
        }
        std::fill(m_Mix, m_Mix + m, 0.0);
        // Taken before mixing, since a very short note may end and be reset within this block.
        const bool bFirst = std::exchange(m_bFirstPending, false) && m_Note.Heard();
        for (Note* p : {&m_Note, &m_Tail})
            if (p->Heard() && !p->MixInto(m_Mix, m))
            {
                // Ended: its samples wait for Collect; a note that ended
                // unreleased leaves the voice silent.
                m_Retired.push_back(std::move(p->sound));
                *p = Note();
            }
        if (bFirst)
        {
            m_iLastHeardTicks.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                    std::memory_order_release);
            m_iNotesHeard.fetch_add(1, std::memory_order_acq_rel);
        }
        // Two notes can exceed 16 bits: 30000 and 10000 add up to 40000, which is clipped to
        // 32767.
        for (int k = 0; k < m; ++k)
            out[k] = static_cast<std::int16_t>(std::clamp(std::trunc(m_Mix[k]), -32768.0, 32767.0));
        out += m;
        n -= m;
    }
}
