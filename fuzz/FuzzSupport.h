// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the fuzz harnesses: a private folder for the files an
// input is written to, and the check that stops a run on a broken promise.
//
// Each harness defines LLVMFuzzerTestOneInput. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer program; built otherwise it gets
// StandaloneMain.cpp, which runs the harness once over every file (or every
// file of every folder) named on the command line, so the kept inputs run
// as ordinary tests with any compiler.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The folder this process writes its inputs into (made on first use, in
// /dev/shm when there is one, removed at exit).
const std::string& FuzzFolder();

// Writes size bytes to path, replacing it; aborts when that fails.
void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Removes every file of the fuzz folder (not the folder itself).
void ClearFuzzFolder();

// An input read front to back; past its end every read gives zeros.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Eight bytes as a double, in the machine's order.
    double Double()
    {
        std::uint8_t bytes[8] = {};
        for (std::uint8_t& b : bytes)
            b = Byte();
        double v = 0.0;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    // What is left, all of it (nothing more is read).
    std::string Rest()
    {
        std::string rest;
        if (m_at < m_size) rest.assign(reinterpret_cast<const char*>(m_data + m_at), m_size - m_at);
        m_at = m_size;
        return rest;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Aborts with the message when the condition is false: a promise of the
// code under test was broken, and the input that did it is a finding.
#define FUZZ_CHECK(condition, message) \
    ((condition) ? (void)0 : FuzzCheckFailed(#condition, message, __FILE__, __LINE__))

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* message, const char* file,
                                  int line);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
