// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OutputFile: where a written file (a WAV file of the Save button or of the
// command-line renderer) goes, so that a failed or interrupted write never
// leaves a partial file in place of a good one and never replaces what is
// not a regular file.
//
//  - A regular file, or a name not yet taken, is written into an anonymous
//    file in its folder (O_TMPFILE), which Commit links into place (over
//    the old file through a hidden name beside it, renamed over it). Until
//    then the old file stays as it was, and a process killed while writing
//    leaves nothing behind. Where the file system has no anonymous files
//    the new file is written under a hidden name beside the target instead
//    and renamed over it. A replaced file keeps its permissions. Any name
//    the system allows as the target is writable: a hidden name that would
//    be too long is shortened.
//  - A symbolic link is followed (link after link): the file it leads to is
//    replaced as above, and the link stays.
//  - Anything else that exists (a device such as /dev/null, a FIFO, a
//    socket, a terminal) is opened and written in place, never replaced or
//    removed. So is an open descriptor of this process named by its path
//    (/dev/stdout, /dev/fd/N, /proc/self/fd/N) unless it is a regular file
//    opened without O_APPEND: a pipe receives the data, and a file opened
//    for appending (>>) has it appended.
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
    // For a file that replaces its target: its descriptor, for writes at
    // chosen offsets (pwrite) while it is open, instead of the stream (a
    // writer uses one or the other); -1 when written in place, where only
    // the stream's order is possible.
    int Descriptor() const { return m_pStream && m_bReplaces ? fileno(m_pStream) : -1; }
    // Flushes the stream and, for a replacement, puts the file on the disk,
    // without putting it in place yet: once this succeeded, Commit fails
    // only where the folder itself refuses the new name. False with the
    // reason; the file stays open for Abandon.
    bool Flush(std::string& error);
    // Flushes (as Flush) and closes the stream and, for a replacement, puts
    // the new file in place of the target. False with the reason when any
    // of that failed; the new file is then removed.
    bool Commit(std::string& error);
    // Closes the stream and removes the new file; the target is as it was
    // before Open (a device or FIFO has received what was written).
    void Abandon();
    // True when the file is written in place (a device, a FIFO, standard output).
    bool InPlace() const { return !m_bReplaces; }

    // For tests: false writes a replacement under a hidden name beside its
    // target as where the system has no anonymous files (true, the default,
    // uses them where it has them).
    static void UseAnonymousFiles(bool bUse);

private:
    void Close();
    bool PutInPlace(int& reason);

    std::FILE* m_pStream = nullptr;
    std::unique_ptr<char[]> m_pBuffer; // the stream's buffer, freed after it is closed
    bool m_bBuffered = false;          // Stream has set the buffer up
    bool m_bStdout = false;
    bool m_bReplaces = false;  // the file replaces m_target when committed
    bool m_bAnonymous = false; // it has no name until committed
    bool m_bFlushed = false;   // Flush succeeded, nothing written since
    std::string m_target;      // the file a new one replaces
    std::string m_temporary;   // the hidden name of a new file that has one
};

// True when a and b name the same file as OutputFile would write it: the
// same existing file however it is spelled (links, "..", a second hard
// link; "-" is standard output, so /dev/stdout names it too), or the same
// name yet to be made in the same folder.
bool NameTheSameFile(const std::string& a, const std::string& b);
