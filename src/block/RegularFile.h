// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a file the program is asked to read (a curve of a project slot, a
// WAV file to import) without ever waiting on something that is not a file.

#include <cstdint>
#include <cstdio>
#include <string>

// Opens path for reading when it is a regular file, without waiting on a
// FIFO or a device (it is opened non-blocking and looked at before anything
// is read); size is the file's size then. Null otherwise, with the reason:
// "missing", "not a regular file", or "unreadable (" + the system's reason + ")".
std::FILE* OpenRegularFile(const std::string& path, std::string& reason, std::int64_t& size);

// As OpenRegularFile for the file name inside the folder open as folderFd
// (AT_FDCWD: the working folder), so that several files are read from one
// folder even while its path is given to another one.
std::FILE* OpenRegularFileAt(int folderFd, const std::string& name, std::string& reason,
                             std::int64_t& size);
