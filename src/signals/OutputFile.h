#pragma once
// OutputFile: where a written file (a WAV file of the Save button or of the
// command-line renderer) goes, so that a failed or interrupted write never
// leaves a partial file in place of a good one and never replaces what is
// not a regular file.
//
//  - A regular file, or a name not yet taken, is written under a temporary
//    name beside it and renamed over it by Commit; until then the old file
//    stays as it was. A replaced file keeps its permissions.
//  - A symbolic link is followed (link after link): the file it leads to is
//    replaced as above, and the link stays.
//  - Anything else that exists (a device such as /dev/null, a FIFO) is
//    opened and written in place, never replaced or removed.
//  - "-" is standard output, when the caller allows it.
//
// The file is open from a successful Open until Commit or Abandon; the
// destructor abandons an uncommitted file.

#include <cstdio>
#include <memory>
#include <string>

class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile(); // Abandon when not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the stream for name ("-" is standard output when bAllowStdout).
    // False with the system's reason in error ("No such file or directory").
    bool Open(const std::string& name, bool bAllowStdout, std::string& error);
    // The stream to write to; null unless open. Its large buffer is set up
    // on the first call.
    std::FILE* Stream();
    // For a regular file written under a temporary name: its descriptor, for
    // writes at chosen offsets (pwrite) while it is open, instead of the
    // stream (a writer uses one or the other); -1 when written in place,
    // where only the stream's order is possible.
    int Descriptor() const { return m_pStream && !m_temporary.empty() ? fileno(m_pStream) : -1; }
    // Flushes and closes the stream and, for a temporary file, renames it
    // over the target. False with the reason when any of that failed; a
    // temporary file is then removed.
    bool Commit(std::string& error);
    // Closes the stream and removes a temporary file; the target is as it
    // was before Open (a device or FIFO has received what was written).
    void Abandon();
    // True when the file is written in place (a device, a FIFO, standard output).
    bool InPlace() const { return m_temporary.empty(); }

private:
    void Close();

    std::FILE* m_pStream = nullptr;
    std::unique_ptr<char[]> m_pBuffer; // the stream's buffer, freed after it is closed
    bool m_bBuffered = false;          // Stream has set the buffer up
    bool m_bStdout = false;
    std::string m_target;    // the file a temporary one replaces
    std::string m_temporary; // the temporary file beside it; empty when in place
};
