// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA sequencer as a MIDI source: a client with one writable port,
// read on a thread of its own that polls the sequencer and a pipe that
// wakes it to end.

#include "MidiInput.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

// The library's complaint about a sequencer that cannot be opened, silenced:
// the caller says why.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Two threads share this source: the caller's, which lists and connects ports, and m_Reader, which
// takes events from the sequencer and passes notes to OnNote. The source owns the sequencer handle
// and both ends of the pipe from construction on and releases them in its destructor.
class AlsaMidiSource : public MidiSource
{
public:
    // The thread starts in the body, once the handle and both pipe ends are stored, because Read
    // uses them at once.
    AlsaMidiSource(snd_seq_t* pSeq, int iPort, int wake[2]) : m_pSeq(pSeq), m_iPort(iPort)
    {
        m_Wake[0] = wake[0];
        m_Wake[1] = wake[1];
        m_Reader = std::thread([this] { Read(); });
    }

    // The byte makes poll return in Read, and the join waits until the thread has left it. Only
    // then may the pipe and the sequencer be closed, since the thread uses them up to its last
    // step. Closing the client also ends its subscriptions, so Disconnect is not needed here.
    ~AlsaMidiSource() override
    {
        const char c = 0;
        [[maybe_unused]] const ssize_t r = write(m_Wake[1], &c, 1);
        m_Reader.join();
        close(m_Wake[0]);
        close(m_Wake[1]);
        snd_seq_close(m_pSeq);
    }

    // Walks every client and, within each, every port; the -1 set before each walk makes the query
    // begin at the first one. This program's own client and the system client are left out.
    std::vector<MidiPort> Ports() override
    {
        std::vector<MidiPort> ports;
        snd_seq_client_info_t* pClient = nullptr;
        snd_seq_port_info_t* pPort = nullptr;
        snd_seq_client_info_alloca(&pClient);
        snd_seq_port_info_alloca(&pPort);
        const int self = snd_seq_client_id(m_pSeq);
        snd_seq_client_info_set_client(pClient, -1);
        while (snd_seq_query_next_client(m_pSeq, pClient) >= 0)
        {
            const int client = snd_seq_client_info_get_client(pClient);
            if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
            snd_seq_port_info_set_client(pPort, client);
            snd_seq_port_info_set_port(pPort, -1);
            while (snd_seq_query_next_port(m_pSeq, pPort) >= 0)
            {
                const unsigned caps = snd_seq_port_info_get_capability(pPort);
                const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                // Both capabilities are needed: a port that can be read but not subscribed to is
                // skipped, as is one marked as not for export.
                if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
                ports.push_back({client, snd_seq_port_info_get_port(pPort),
                                 std::string(snd_seq_client_info_get_name(pClient)) + ": " +
                                     snd_seq_port_info_get_name(pPort)});
            }
        }
        return ports;
    }

    // Drops the former subscription first, so at most one port is connected through here. If the
    // new one fails, nothing stays connected and error holds the reason.
    bool Connect(const MidiPort& port, std::string& error) override
    {
        Disconnect();
        const int r = snd_seq_connect_from(m_pSeq, m_iPort, port.client, port.port);
        if (r < 0)
        {
            error = "Can not listen to " + port.name + ": " + snd_strerror(r);
            return false;
        }
        m_Connected = port;
        m_bConnected = true;
        return true;
    }

    void Disconnect() override
    {
        // The flag guards m_Connected, which holds a real port only after a successful Connect; a
        // second call does nothing.
        if (m_bConnected)
            snd_seq_disconnect_from(m_pSeq, m_iPort, m_Connected.client, m_Connected.port);
        m_bConnected = false;
    }

private:
    void Read()
    {
        const int n = snd_seq_poll_descriptors_count(m_pSeq, POLLIN);
        // The sequencer's n descriptors come first and the pipe's read end takes the extra slot,
        // fds[n].
        std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
        snd_seq_poll_descriptors(m_pSeq, fds.data(), static_cast<unsigned>(n), POLLIN);
        fds[n] = {m_Wake[0], POLLIN, 0};
        for (;;)
        {
            if (poll(fds.data(), fds.size(), -1) < 0) continue; // interrupted
            // The pipe is checked before the events, so ending does not wait for queued notes.
            if (fds[n].revents != 0) return;
            snd_seq_event_t* pEvent = nullptr;
            // Empties the queue before polling again. The handle is non-blocking, so an empty
            // queue gives a negative result instead of holding the thread where the pipe could not
            // wake it.
            while (snd_seq_event_input(m_pSeq, &pEvent) >= 0 && pEvent != nullptr)
            {
                if (pEvent->type == SND_SEQ_EVENT_NOTEON || pEvent->type == SND_SEQ_EVENT_NOTEOFF)
                {
                    MidiNoteEvent event;
                    event.on = pEvent->type == SND_SEQ_EVENT_NOTEON;
                    event.note = pEvent->data.note.note;
                    event.velocity = pEvent->data.note.velocity;
                    // Called on the reader thread: a handler that destroyed this source would have
                    // the thread join itself.
                    if (OnNote) OnNote(event);
                }
                pEvent = nullptr;
            }
        }
    }

    snd_seq_t* m_pSeq;
    int m_iPort;
    int m_Wake[2];
    MidiPort m_Connected;
    bool m_bConnected = false;
    std::thread m_Reader;
};

} // namespace

// Returns null with error set when a step fails, after closing what the earlier steps opened; on
// success the source takes over the handle and the pipe.
std::unique_ptr<MidiSource> MakeAlsaMidiSource(std::string& error)
{
    // The handler is silenced for the open alone; null then restores the library's default.
    snd_lib_error_set_handler(&IgnoreAlsaError);
    snd_seq_t* pSeq = nullptr;
    int r = snd_seq_open(&pSeq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (r < 0)
    {
        error =
            std::string("No MIDI: the ALSA sequencer cannot be opened (") + snd_strerror(r) + ")";
        return nullptr;
    }
    snd_seq_set_client_name(pSeq, "Corvane");
    // From here r holds the new port's number, or a negative error code.
    r = snd_seq_create_simple_port(pSeq, "Keys",
                                   SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (r < 0)
    {
        error = std::string("No MIDI: the sequencer gave no input port (") + snd_strerror(r) + ")";
        snd_seq_close(pSeq);
        return nullptr;
    }
    int wake[2];
    // Non-blocking, so the destructor's write cannot hang; close-on-exec, so programs started from
    // this one do not inherit the pipe.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = "No MIDI: no pipe to end its reading with";
        snd_seq_close(pSeq);
        return nullptr;
    }
    return std::make_unique<AlsaMidiSource>(pSeq, r, wake);
}
