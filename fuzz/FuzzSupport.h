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
#include <string>

// The folder this process writes its inputs into (made on first use, in
// /dev/shm when there is one, removed at exit).
const std::string& FuzzFolder();

// Writes size bytes to path, replacing it; aborts when that fails.
void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Removes every file of the fuzz folder (not the folder itself).
void ClearFuzzFolder();

// Aborts with the message when the condition is false: a promise of the
// code under test was broken, and the input that did it is a finding.
#define FUZZ_CHECK(condition, message) \
    ((condition) ? (void)0 : FuzzCheckFailed(#condition, message, __FILE__, __LINE__))

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* message, const char* file,
                                  int line);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
