// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render: loads a project slot folder as the program's Load button
// does and renders it as Play does (or one frame as the Preview window does)
// into a mono WAV file (16-bit, or 24-bit or float with --format), or reads a WAV file as the
// program's signals read one and writes it back as 16-bit mono; with --spectrogram it also draws
// the sound's spectrogram into a PNG file as the Preview window shows it. A regular output file is
// written into a new file that takes its place only when complete, so a failed, interrupted or
// killed run leaves no partial file; a device, FIFO or pipe is written in place and "-" is
// standard output (OutputFile). With both files they are put in place together. Each mode is one
// function taking the parsed options.
//
// A rendering's samples are converted from the rendered block as they are
// written or played, so no whole 16-bit copy is held: into a regular file in
// pieces at their places on every thread (WriteWavAtFromDoubles), elsewhere
// chunk by chunk in order, and for --play into the device's few buffers as
// they come free (SixteenBitIntoRoom). Only plain libraries are linked:
// playback and the spectrogram come from a module loaded only for them
// (RenderQt.h).

#include "Block.h"
#include "MemoryLimits.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "RenderOptions.h"
#include "RenderQt.h"
#include "SixteenBit.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"
#include "Transpose.h"
#include "WavFile.h"
#include "WavReader.h"
#include "Wavetable.h"
#include "WavetableFile.h"
#include "RenderTrace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{



constexpr int ExitOk = 0;
constexpr int ExitBadInput = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 128; // plus the number of the signal that stopped it

volatile std::sig_atomic_t g_interrupted = 0; // the signal that stops the program, or 0
// Set while connecting to the sound server: the connection blocks inside the
// audio library (for up to 30 s when a server does not answer), where no
// flag is looked at, so Ctrl+C then ends the program from the handler. The
// output file is complete before that.
volatile std::sig_atomic_t g_exitOnInterrupt = 0;

// The exit status of a program stopped by a signal, as the shell gives it:
// 130 for Ctrl+C (SIGINT), 143 for SIGTERM, 129 for SIGHUP.
int Interrupted()
{
    return ExitInterrupted + (g_interrupted != 0 ? static_cast<int>(g_interrupted) : SIGINT);
}

extern "C" void OnInterrupt(int signal)
{
    if (g_interrupted == 0) g_interrupted = signal;
    if (g_exitOnInterrupt)
    {
        static const char text[] = "corvane-render: playback interrupted\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
        _exit(Interrupted());
    }
}

// Ctrl+C, SIGTERM and a closed terminal (SIGHUP) stop the program after
// removing what it was writing. A file size limit (ulimit -f) makes the
// write fail with EFBIG, reported as any failed write, instead of killing
// the program with the file half written.
void InstallInterruptHandler()
{
    struct sigaction action{};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        // A signal ignored from the start (nohup, a background job) stays ignored.
        struct sigaction previous
        {
        };
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
    if (status == ExitUsage)
        std::fprintf(stderr, "Try '%s --help'.\n", ProgramName);
    return status;
}

// The hint for a slot folder argument that looks like an output file: a
// name ending in .wav that is no folder. Empty otherwise.
std::string OutputHint(const std::string& folder)
{
    std::error_code ec;
    if (folder.size() < 4 || folder.compare(folder.size() - 4, 4, ".wav") != 0 ||
        std::filesystem::is_directory(folder, ec))
        return std::string();
    return " (did you mean -o FILE?)";
}

// Loads the slot folder as the Load button does and synchronises it as every
// rendering does. ExitOk, or the exit status after reporting the problem.
int LoadSlot(const Options& options, SoundProject& project)
{
    const SlotCheck check = CheckSlotFolder(options.folder);
    switch (check.state)
    {
    case SlotState::Missing:
        return Fail(ExitBadInput, "no such slot folder: " + options.folder + OutputHint(options.folder));
    case SlotState::NotAFolder: // says what it is
        return Fail(ExitBadInput, "not a slot folder: " + options.folder + " is " + check.reason +
                                      ", not a folder" + OutputHint(options.folder));
    case SlotState::Unreadable:
        return Fail(ExitBadInput, options.folder + ": the slot " + check.Problem());
    case SlotState::Empty:
        return Fail(ExitBadInput, options.folder + ": no project has been saved there");
    case SlotState::Saved:
        break;
    }
    const ProjectFolderResult result = LoadProjectFolder(project, options.folder, options.selected);
    if (!result.Ok())
        return Fail(ExitBadInput, options.folder + ": " + result.Describe());
    project.SyncCurrentFrame();
    project.SmoothJoins = project.SmoothJoins || options.smoothJoins;
    project.BandLimited = project.BandLimited || options.bandLimited;
    if (const TranspositionResult moved = TransposeProject(project, options.transpose); moved.clamped > 0)
        std::fprintf(stderr, "%s: %lld frequency points clamped to the graph's range\n", ProgramName,
                     static_cast<long long>(moved.clamped));
    return ExitOk;
}

// The steps a rendering of the slot takes: --steps when given, else the
// count the slot keeps, else the default.
int StepsFor(const Options& options, const SoundProject& project)
{
    return options.stepsGiven || !project.Steps ? options.steps : *project.Steps;
}

// Opens a file where OutputFile places it ("-" is standard output) and
// fills it: write(file) fills it, through its stream or at the offsets of
// its descriptor, and returns an empty text, or the message saying why it
// could not. The file is left open, not yet in place (CommitTogether).
// ExitOk, or the status after reporting.
int FillOutputFile(OutputFile& file, const std::string& output,
                   const std::function<std::string(OutputFile& file)>& write)
{
    std::string reason;
    if (!file.Open(output, true, reason))
    {
        if (g_interrupted) // waiting for a FIFO's reader, say
            return Fail(Interrupted(), "interrupted; nothing written");
        return Fail(ExitBadInput, "Can not create " + output + ": " + reason);
    }
    const std::string problem = write(file);
    if (!problem.empty())
    {
        file.Abandon();
        if (g_interrupted) return Fail(Interrupted(), "interrupted");
        return Fail(ExitBadInput, problem);
    }
    return ExitOk;
}

// A filled output file and its name as given.
struct FilledFile
{
    OutputFile* pFile;
    std::string name;
};

// Puts the filled files in place together, or none of them: every one is
// flushed (a replacement onto the disk) before any takes its name, and a
// failure or an interruption removes them all. ExitOk, or the status after
// reporting.
int CommitTogether(const std::vector<FilledFile>& files)
{
    const auto abandonAll = [&]
    {
        bool inPlace = false;
        for (const FilledFile& f : files)
        {
            inPlace = inPlace || f.pFile->InPlace();
            f.pFile->Abandon();
        }
        return inPlace;
    };
    std::string reason;
    for (const FilledFile& f : files)
        if (!f.pFile->Flush(reason))
        {
            abandonAll();
            return Fail(ExitBadInput, "Can not write " + f.name + ": " + reason);
        }
    if (g_interrupted)
        return Fail(Interrupted(), abandonAll() ? "interrupted" : "interrupted; nothing written");
    for (const FilledFile& f : files)
        if (!f.pFile->Commit(reason))
        {
            abandonAll();
            return Fail(ExitBadInput, "Can not write " + f.name + ": " + reason);
        }
    return ExitOk;
}

// What a mode writes and plays: count 16-bit mono values at a rate, taken
// chunk by chunk from a source (see WriteWavStream); for a rendering also
// its doubles and their peak, which the 24-bit and float files are made of.
struct Output
{
    std::uint32_t rate = static_cast<std::uint32_t>(SampleRate);
    std::int64_t count = 0;
    WavValueSource source;
    const double* pDoubles = nullptr; // count values, or null (a file read)
    double peak = 0.0;
    double scale = 0.0; // of the 16-bit values made from pDoubles
};

// The samples of a rendered block as a wave signal makes them, converted
// a few chunks ahead of the chunk asked for, on the pool's threads (a
// stream from the block's start each time the first chunk is asked). The
// block must outlive the output.
Output RenderedOutput(const Block& block, double peak)
{
    if (std::isnan(peak)) peak = SixteenBitPeak(block.m_pData, block.GetSize());
    Output out;
    out.count = block.GetSize();
    out.pDoubles = block.m_pData;
    out.peak = peak;
    out.source = SixteenBitSource(block.m_pData, out.count, SixteenBitScale(peak), out.count);
    out.scale = SixteenBitScale(peak);
    return out;
}

// Writes the output as a WAV file into target, not yet in place: the
// program's own 16-bit file, or a production format from the rendering's
// doubles.
int WriteOutput(const Output& out, const std::string& output, WavSampleFormat eFormat,
                OutputFile& target)
{
    if (eFormat != WavSampleFormat::S16 && out.pDoubles)
    {
        if (out.count > WavMaxSampleCount(eFormat))
            return Fail(ExitBadInput, WavWriteMessage(WavWriteStatus::TooLarge, output));
        return FillOutputFile(target, output,
                              [&](OutputFile& file)
                              {
                                  if (WriteWavStreamFromDoubles(file.Stream(), eFormat, out.rate,
                                                                out.pDoubles, out.count, out.peak))
                                      return std::string();
                                  return "Can not write " + output + ": " + std::strerror(errno);
                              });
    }
    WavFormatFields format;
    format.nChannels = 1;
    format.nSamplesPerSec = out.rate;
    format.wBitsPerSample = 16;
    if (out.count > WavMaxValueCount(format))
        return Fail(ExitBadInput, WavWriteMessage(WavWriteStatus::TooLarge, output));
    return FillOutputFile(
        target, output,
        [&](OutputFile& file)
        {
            // A rendering into a regular file: converted and
            // written in pieces at their places, on every thread.
            const bool written = out.pDoubles && file.Descriptor() >= 0
                                     ? WriteWavAtFromDoubles(file.Descriptor(), out.rate,
                                                             out.pDoubles, out.count, out.scale)
                                     : WriteWavStream(file.Stream(), format, out.count, out.source);
            if (written) return std::string();
            return "Can not write " + output + ": " + std::strerror(errno);
        });
}

// The entry of a module of this program (file name, symbol), loaded from
// beside this program (in the build) or from the installed library folder;
// null, after reporting with what it is for, when it cannot be loaded.
void* ModuleEntry(const char* fileName, const char* symbol, const char* purpose)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::filesystem::path folder =
        length > 0 ? std::filesystem::path(std::string(self, static_cast<std::size_t>(length))).parent_path()
                   : std::filesystem::path(".");
    std::string tried;
    for (const std::filesystem::path& module : {folder / fileName, folder / CVN_INSTALLED_MODULE_DIR / fileName})
    {
        void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (void* entry = handle ? dlsym(handle, symbol) : nullptr)
            return entry;
        const char* why = dlerror();
        tried += "\n  " + (why ? std::string(why) : module.string());
    }
    Fail(ExitBadInput, std::string("the module for ") + purpose + " could not be loaded:" + tried);
    return nullptr;
}

// The functions of the module that needs Qt's GUI and multimedia
// libraries, loaded on first use; null, after reporting, when it cannot be.
const RenderQtFunctions* QtPart()
{
    static const RenderQtFunctions* functions = []
    {
        void* entry = ModuleEntry(RenderQtModule, RenderQtSymbol, "playback and spectrograms");
        return entry ? reinterpret_cast<const RenderQtFunctions* (*)()>(entry)() : nullptr;
    }();
    return functions;
}

// The functions of the module that reads and traces recordings, loaded on
// first use; null, after reporting, when it cannot be.
const RenderTraceFunctions* TracePart()
{
    static const RenderTraceFunctions* functions = []
    {
        void* entry = ModuleEntry(RenderTraceModule, RenderTraceSymbol, "tracing recordings");
        return entry ? reinterpret_cast<const RenderTraceFunctions* (*)()>(entry)() : nullptr;
    }();
    return functions;
}

bool StopRequested()
{
    return g_interrupted != 0;
}

// The widest spectrogram written to a file, in columns (windows).
constexpr std::int64_t MaxSpectrogramColumns = 65535;

// A sound of iSamples gives a spectrogram narrow enough for a file. ExitOk,
// or the status after reporting.
int CheckSpectrogramWidth(std::int64_t iSamples)
{
    const RenderQtFunctions* qt = QtPart();
    if (!qt)
        return ExitBadInput;
    const std::int64_t columns = qt->spectrogramColumns(iSamples);
    if (columns <= MaxSpectrogramColumns)
        return ExitOk;
    const double seconds = (MaxSpectrogramColumns + 1) / 2 * qt->spectrogramWindow / SampleRate;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.1f", seconds);
    return Fail(ExitBadInput, "the spectrogram would be " + std::to_string(columns) +
                                  " columns wide, more than " +
                                  std::to_string(MaxSpectrogramColumns) +
                                  " can be written: the sound may last at most " + limit + " s");
}

// Draws the spectrogram of samples, as the Preview window shows it, into an
// 8-bit grey PNG file in target, not yet in place; Ctrl+C stops the
// analysis after the current window. ExitOk, or the status after reporting.
int WriteSpectrogram(const Block& samples, const std::string& output, OutputFile& target)
{
    if (const int status = CheckSpectrogramWidth(samples.GetSize()); status != ExitOk)
        return status;
    char* png = nullptr;
    std::size_t size = 0;
    char message[512] = "";
    const int drawn =
        QtPart()->spectrogramPng(samples, &StopRequested, &png, &size, message, sizeof message);
    const std::unique_ptr<char, decltype(&std::free)> owned(png, &std::free);
    if (drawn == SpectrogramInterrupted || g_interrupted)
        return Fail(Interrupted(), "interrupted; nothing written");
    if (drawn == SpectrogramRefused)
        return Fail(ExitBadInput, "no spectrogram: " + std::string(message));
    if (drawn != SpectrogramDrawn)
        return Fail(ExitBadInput, "Can not create " + output);
    return FillOutputFile(target, output,
                          [&](OutputFile& file)
                          {
                              if (std::fwrite(png, 1, size, file.Stream()) == size)
                                  return std::string();
                              return "Can not write " + output + ": " + std::strerror(errno);
                          });
}

// Plays the output until it has been heard or Ctrl+C stops it.
int Play(const Output& out)
{
    const RenderQtFunctions* qt = QtPart();
    if (!qt) return ExitBadInput;
    g_exitOnInterrupt = 1;
    if (g_interrupted) return Fail(Interrupted(), "playback interrupted");
    // The device takes the values piece by piece as its buffers come free,
    // so no 16-bit copy of the whole sound is made. Polled only once
    // playback has started: the connection is made by then.
    const WavValueSource source =
        out.pDoubles ? SixteenBitIntoRoom(out.pDoubles, out.count, out.scale) : out.source;
    const int result = qt->play(out.count, static_cast<int>(out.rate), source,
                                []
                                {
                                    g_exitOnInterrupt = 0;
                                    return g_interrupted != 0;
                                });
    g_exitOnInterrupt = 0;
    switch (result)
    {
    case RenderPlayed:
        return ExitOk;
    case RenderPlayInterrupted:
        return Fail(Interrupted(), "playback interrupted");
    case RenderPlayLost:
        return Fail(ExitBadInput, "playback interrupted: the sound server went away");
    default:
        break;
    }
    return Fail(ExitBadInput, "can not play: no sound output (is a sound server running?)");
}

// Writes the spectrogram and the sound when they are asked for, then plays
// the sound with --play until it has been heard or Ctrl+C stops it. The
// spectrogram is drawn from pSamples, the sound as rendered, or without them
// from the 16-bit samples; it comes first, since it can be refused for what
// the sound holds. The two files are put in place together, or neither.
int WriteAndPlay(const Output& out, const Options& options, const Block* pSamples = nullptr)
{
    // Both files or neither: each is put in place once both are written.
    OutputFile png;
    OutputFile wav;
    std::vector<FilledFile> filled;
    if (!options.spectrogram.empty())
    {
        Block fromSamples;
        if (!pSamples)
        {
            fromSamples.Resize(static_cast<int>(out.count));
            std::vector<std::int16_t> scratch(
                static_cast<std::size_t>(std::min<std::int64_t>(out.count, WavChunkValues)));
            for (std::int64_t done = 0; done < out.count; done += WavChunkValues)
            {
                const std::int64_t n = std::min<std::int64_t>(WavChunkValues, out.count - done);
                const std::int16_t* values = out.source(done, n, scratch.data());
                std::copy(values, values + n, fromSamples.m_pData + done);
            }
            pSamples = &fromSamples;
        }
        if (const int status = WriteSpectrogram(*pSamples, options.spectrogram, png);
            status != ExitOk)
            return status;
        filled.push_back({&png, options.spectrogram});
    }
    if (!options.output.empty())
    {
        if (const int status = WriteOutput(out, options.output, options.format, wav);
            status != ExitOk)
            return status;
        filled.insert(filled.begin(), FilledFile{&wav, options.output});
    }
    if (const int status = CommitTogether(filled); status != ExitOk) return status;
    return options.play ? Play(out) : ExitOk;
}

// The whole sound, as the Play button renders it, into rendering.
int RunRender(const Options& options, Block& rendering)
{
    SoundProject project;
    if (const int status = LoadSlot(options, project); status != ExitOk)
        return status;
    const int steps = StepsFor(options, project);

    // The program's engine: its 16-bit samples are the reference engine's,
    // sample for sample, so renderings can be checked against it.
    std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(project);
    std::string error;
    // Refused before rendering: what the output file could not hold too.
    const std::int64_t maxSamples =
        options.output.empty() ? MaxRenderSamples : WavMaxSampleCount(options.format);
    // A spectrogram is made while the rendering is held: admitted with it.
    std::int64_t pictureBytes = 0;
    if (!options.spectrogram.empty())
    {
        if (!QtPart()) // loaded first, so that its libraries count as mapped
            return ExitBadInput;
        pictureBytes = QtPart()->spectrogramMemory(
            std::min(engine->TotalLength64(steps), MaxRenderSamples + 1));
    }
    if (!engine->CheckRenderable(steps, error, maxSamples, pictureBytes))
        return Fail(ExitBadInput, error);
    if (!options.spectrogram.empty())
        if (const int status = CheckSpectrogramWidth(engine->TotalLength64(steps));
            status != ExitOk)
            return status;

    ProgressBar progress(5LL * steps, ProgressBar::StderrIsTerminal(), stderr);
    engine->AbortRequested = [] { return g_interrupted != 0; };
    engine->StepDone = [&progress] { progress.Step(); };
    try
    {
        rendering = engine->Render(steps);
        progress.Finish();
        if (g_interrupted) return Fail(Interrupted(), "interrupted; nothing written");
        return WriteAndPlay(RenderedOutput(rendering, engine->RenderedPeak()), options, &rendering);
    }
    catch (const std::bad_alloc&) // the memory went to others after the check
    {
        progress.Finish();
        return Fail(ExitBadInput, engine->NoMemoryMessage(steps));
    }
}

// One frame alone, as the Preview window renders it, into rendering; a frame
// without samples gives a WAV file without samples.
int RunFrame(const Options& options, Block& rendering)
{
    SoundProject project;
    if (const int status = LoadSlot(options, project); status != ExitOk)
        return status;

    std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(project);
    std::string error;
    if (!engine->CheckFrameRenderable(options.frame, error))
        return Fail(ExitBadInput, error);
    engine->AbortRequested = [] { return g_interrupted != 0; };
    try
    {
        const bool rendered = engine->RenderFrame(options.frame, rendering);
        if (g_interrupted) return Fail(Interrupted(), "interrupted; nothing written");
        if (!rendered)
            rendering = Block();
        return WriteAndPlay(RenderedOutput(rendering, rendered ? engine->RenderedPeak() : 0.0), options,
                            &rendering);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(ExitBadInput, engine->NoMemoryMessageForFrame(options.frame));
    }
}

// A WAV file is admitted like a rendering: the values read (for a
// spectrogram, also their doubles and the picture) must fit the memory
// available. A file whose header the reader refuses is left to it. ExitOk,
// or the status after reporting.
int AdmitRead(const Options& options)
{
    WavHeader header;
    std::string reason;
    if (!ReadWavHeader(options.input, header, reason) || header.format.nBlockAlign == 0)
        return ExitOk;
    // The data bytes the file holds, in whole frames.
    const std::int64_t frames = header.dataBytes / header.format.nBlockAlign;
    std::int64_t bytes = frames * static_cast<std::int64_t>(sizeof(std::int16_t));
    if (!options.spectrogram.empty())
    {
        // A picture too wide for a file is refused for that (the module is
        // loaded then, so that its libraries count as mapped).
        if (const int status = CheckSpectrogramWidth(frames); status != ExitOk) return status;
        bytes += frames * static_cast<std::int64_t>(sizeof(double)) +
                 QtPart()->spectrogramMemory(frames);
    }
    const std::int64_t available = AvailableMemory();
    if (available < 0 || bytes <= available) return ExitOk;
    return Fail(ExitBadInput, "Can not load " + options.input + ": " + std::to_string(frames) +
                                  " samples, too many to read in the memory available");
}

// A WAV file read as the wave signals read one, --channel answering its
// question for a two-channel file, and written back as 16-bit mono.
int RunRead(const Options& options)
{
    if (const int status = AdmitRead(options); status != ExitOk) return status;
    bool tookLeft = false;
    SetChannelAsker(
        [&](const std::string&, int& channel)
        {
            channel = std::max(0, options.channel);
            tookLeft = options.channel < 0;
        });
    WavChannelData data;
    Output out;
    std::string reason;
    const WavLoadStatus status = LoadWavFile(options.input, data, out.rate, reason);
    SetChannelAsker({});
    if (status == WavLoadStatus::CannotLoad)
        return Fail(ExitBadInput, "Can not load " + options.input + ": " + reason);
    if (status == WavLoadStatus::StrangeData)
        return Fail(ExitBadInput, options.input + ": Strange kind of data! (" + reason +
                                      "; supported are " + WavSupportedKinds + ")");
    if (options.play && !IsPlayableRate(out.rate))
        return Fail(ExitBadInput, "can not play " + options.input + ": its sample rate of " +
                                      std::to_string(out.rate) + " Hz is outside the " +
                                      std::to_string(MinPlayableRate) + " to " +
                                      std::to_string(MaxPlayableRate) +
                                      " Hz the sound output plays");
    if (tookLeft)
        std::fprintf(stderr,
                     "%s: %s has two channels; reading the left one (--channel right reads the "
                     "other)\n",
                     ProgramName, options.input.c_str());
    out.count = data.iCount;
    out.source = ValuesInMemory(data.pValues.get());
    return WriteAndPlay(out, options);
}

// The morph as a wavetable: N single-cycle frames of S samples.
int RunWavetable(const Options& options)
{
    SoundProject project;
    if (const int status = LoadSlot(options, project); status != ExitOk)
        return status;
    const SynthesisEngine engine(project);
    std::string error;
    for (int i = 0; i < FrameCount; ++i)
        if (!engine.CheckFrameRenderable(i, error))
            return Fail(ExitBadInput, error);
    const int steps = StepsFor(options, project);
    const std::vector<double> table = BuildWavetable(project, steps, options.table);
    if (table.empty())
        return Fail(ExitBadInput, options.folder + ": the sound has no samples, so it has no timbre to tabulate");
    if (g_interrupted)
        return Fail(ExitInterrupted, "interrupted; nothing written");
    if (!WriteWavetable(options.wavetable, table, options.table.frameSize, options.tableFile, error))
        return Fail(g_interrupted ? ExitInterrupted : ExitBadInput, error);
    return ExitOk;
}

// A recording traced into frame I of the slot folder, which is written as
// the window's saves write a slot; what was found is reported on stdout.
int RunTrace(const Options& options)
{
    const RenderTraceFunctions* tracer = TracePart();
    if (!tracer)
        return ExitBadInput;
    bool tookLeft = false;
    tracer->setChannel(options.channel, &tookLeft);
    Recording recording;
    TraceResult trace;
    std::string error;
    if (!tracer->traceFile(options.trace, recording, trace, error))
        return Fail(ExitBadInput, error);
    if (tookLeft)
        std::fprintf(stderr, "%s: %s has %d channels; tracing the left one (--channel right traces the other)\n",
                     ProgramName, options.trace.c_str(), recording.channels);

    // The slot as it is, or a new project of six empty frames.
    SoundProject project;
    std::string name;
    const SlotCheck check = CheckSlotFolder(options.into);
    if (check.state == SlotState::NotAFolder || check.state == SlotState::Unreadable)
        return Fail(ExitBadInput, options.into + ": the slot " + check.Problem());
    if (check.state == SlotState::Saved)
    {
        const ProjectFolderResult loaded = LoadProjectFolder(project, options.into, 0);
        if (!loaded.Ok())
            return Fail(ExitBadInput, options.into + ": " + loaded.Describe());
        ReadSlotName(options.into, name);
    }
    else
        name = std::filesystem::path(options.trace).stem().string();
    SoundFrame& frame = project.Frames[options.frame];
    frame.Amplitude = trace.Amplitude;
    frame.Frequency = trace.Frequency;
    frame.Distortion = trace.Distortion;
    frame.Duration = trace.Duration;
    frame.Bass = trace.Bass;
    // The working copy is taken afresh from the frames, as after a load.
    const int selected = project.CurrentIndex;
    project.CurrentIndex = -1;
    project.SelectFrame(selected);
    if (g_interrupted)
        return Fail(ExitInterrupted, "interrupted; nothing written");
    const SlotSaveResult saved = SaveProjectSlot(project, options.into, name);
    if (!saved.Ok())
        return Fail(ExitBadInput, saved.reason);

    std::printf("%s: %.2f s traced into frame %d of %s\n", options.trace.c_str(), trace.Duration, options.frame + 1,
                options.into.c_str());
    if (trace.Voiced)
        std::printf("pitch %.1f to %.1f Hz, %.0f%% voiced, Bass %s\n", trace.LowestHz, trace.HighestHz,
                    100.0 * trace.VoicedShare, trace.Bass ? "on" : "off");
    else
        std::printf("no pitch found: the frequency curve is flat at 440 Hz\n");
    if (trace.ClampedShare > 0)
        std::printf("%.0f%% of the pitch lay outside the range and was held at its edge\n",
                    100.0 * trace.ClampedShare);
    if (recording.truncated || trace.Truncated)
        std::printf("only the first %.0f s were traced\n", TraceMaxSeconds);
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error))
        return Fail(ExitUsage, error + OutputHint(options.folder));

    InstallInterruptHandler();
    // The rendering outlives the modes: once the files are closed the
    // program ends without handing its pages back one by one (the system
    // takes them back at once).
    Block rendering;
    int status = ExitOk;
    switch (options.mode)
    {
    case Mode::Help:
    case Mode::Version:
        // Standard output may be full or closed: that fails the command.
        errno = 0;
        if (options.mode == Mode::Help)
            std::fputs(UsageText, stdout);
        else
            std::printf("%s %s\n", ProgramName, CVN_VERSION);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            status = Fail(ExitBadInput, std::string("can not write to standard output: ") +
                                            std::strerror(errno != 0 ? errno : EIO));
        break;
    case Mode::Render:
        status = RunRender(options, rendering);
        break;
    case Mode::Frame:
        status = RunFrame(options, rendering);
        break;
    case Mode::Read:
        status = RunRead(options);
        break;
    case Mode::Wavetable:
        status = RunWavetable(options);
        break;
    case Mode::Trace:
        status = RunTrace(options);
        break;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}
