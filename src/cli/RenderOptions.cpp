// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderOptions.h"

#include "OutputFile.h"
#include "ProjectSlots.h"
#include "SoundProject.h"

#include <string>

// Turns the command line into an Options record in two stages: a loop reads the arguments and
// stores their values, then a chain of checks refuses options that do not go together and picks
// the mode. Local flags carry from the loop to the checks what was given on the line. A refusal
// returns false with a message in error, and options may then be partly filled. The help text and
// the messages spell out ranges such as 1..6 by hand, while the parser takes them from FrameCount,
// SlotCount and MaxTranspose, so a changed limit must be changed in both.
const char* const UsageText =
    "Usage: corvane-render SLOT_FOLDER -o OUT.wav [--steps N] [--selected I]\n"
    "                      [--smooth-joins] [--band-limited] [--transpose SEMITONES]\n"
    "                      [--format s16|s24|f32] [--play]\n"
    "       corvane-render SLOT_FOLDER --frame I -o OUT.wav [--selected J]\n"
    "                      [--format s16|s24|f32] [--play]\n"
    "       corvane-render SLOT_FOLDER [--frame I | --steps N] --spectrogram OUT.png\n"
    "       corvane-render SLOT_FOLDER --play [--steps N | --frame I] [--selected J]\n"
    "       corvane-render SLOT_FOLDER --wavetable OUT.wav [--frames N]\n"
    "                      [--frame-size S] [--format s16|f32] [--steps N]\n"
    "       corvane-render --slot N ...   (for SLOT_FOLDER, with the options above)\n"
    "       corvane-render --read IN.wav [--channel left|right] -o OUT.wav\n"
    "                      [--spectrogram OUT.png] [--play]\n"
    "       corvane-render --trace IN [--channel left|right] --into SLOT_FOLDER\n"
    "                      [--frame I]\n"
    "       corvane-render --help | --version\n"
    "\n"
    "Renders a saved project slot folder (the folder holding \"info\" and the\n"
    "curve files a0..a5, f0..f5, d0..d5) into a mono 44100 Hz WAV file.\n"
    "The folder is loaded as the program's Load button does, with the given\n"
    "frame selected, and synchronised; then the whole sound is rendered as Play\n"
    "does, or with --frame one frame alone as the Preview window does.\n"
    "\n"
    "Options:\n"
    "  --slot N           render slot N (1..10) of the program's data folder: the\n"
    "                     \"userdata\" folder beside the program when it is there\n"
    "                     and can be written, else (and always for an installed\n"
    "                     program) ~/.local/share/Corvane/userdata\n"
    "  -o, --output FILE  the WAV file to write (required unless --spectrogram or\n"
    "                     --play is given); a file is replaced only once complete\n"
    "                     (a symbolic link is followed, its target replaced); a\n"
    "                     device, FIFO, pipe or socket is written in place, as is\n"
    "                     /dev/stdout opened for appending (>>); - is standard\n"
    "                     output. FILE and the spectrogram's file must differ\n"
    "  --format FORMAT    the samples of the WAV file: s16, 16-bit PCM, the\n"
    "                     program's own file (the default); s24, 24-bit PCM; f32,\n"
    "                     32-bit float. All are normalised to the loudest value\n"
    "                     (s16 and s24 truncated, f32 at magnitude 1.0); s24 and\n"
    "                     f32 are made from the rendering's double values\n"
    "  --steps N          steps per transition between frames, N >= 0 (default:\n"
    "                     the step count the slot keeps, else 3)\n"
    "  --selected I       frame selected when loading, 1..6 (default 1)\n"
    "  --transpose SEMITONES  play the sound that many semitones higher (a\n"
    "                     negative count: lower), -96..96, as the window's keys\n"
    "                     play it: every frequency point moves by log10(2)/12 a\n"
    "                     semitone, and points leaving the graph's range are\n"
    "                     clamped to it (stderr says how many)\n"
    "  --smooth-joins     render with Smooth joins (each step's harmonics continue\n"
    "                     from the phases the step before ended at), also where\n"
    "                     the slot does not keep it on\n"
    "  --band-limited     render Band-limited (harmonics fade out below half the\n"
    "                     sample rate and are left out above it), likewise\n"
    "  --frame I          render frame I (1..6) alone, without --steps; a frame\n"
    "                     of 0 s gives a WAV file without samples\n"
    "  --spectrogram FILE also draw the spectrogram of the rendering (or of the\n"
    "                     file read) into the PNG file FILE, as the Preview window\n"
    "                     shows it (8-bit grey, one column per 256 samples, bin 0\n"
    "                     at the bottom); -o is optional with it (with it both\n"
    "                     files are written, or neither); at most 65535 columns\n"
    "                     (380 s at 44100 Hz)\n"
    "  --play             then play the rendering through the sound server and\n"
    "                     return when it has been heard; -o is optional with it\n"
    "  --wavetable FILE   write the morph as a wavetable instead: N single-cycle\n"
    "                     frames of S samples, frame k the timbre at k / (N - 1)\n"
    "                     of the whole rendering (harmonics from phase 0, no\n"
    "                     pitch), with a \"clm \" chunk naming S\n"
    "  --frames N         frames of the wavetable, 2..256 (default 256)\n"
    "  --frame-size S     samples of a frame, a power of two 32..4096 (default 2048)\n"
    "  --keep-loudness    scale each frame by the amplitude there (default: every\n"
    "                     frame to the same peak)\n"
    "  --sampler-loop     add a \"smpl\" chunk looping the whole file\n"
    "  --file-per-frame   write FILE_001.wav, FILE_002.wav, ... one frame each\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Frames are numbered 1..6, as the program's frame list shows them.\n"
    "\n"
    "With --read IN.wav the WAV file is read as the program's wave signals read\n"
    "one (integer samples of 8 to 32 bits or float samples of 32 or 64 bits,\n"
    "of any number of channels) and written to OUT.wav as 16-bit mono at the\n"
    "file's sample rate:\n"
    "  --channel left|right  the channel of a two-channel file (default left,\n"
    "                        which is then said on stderr); a file of more\n"
    "                        channels gives its first\n"
    "\n"
    "With --trace IN the recording IN (WAV, FLAC, Ogg, MP3, AIFF, ...) is traced\n"
    "into a frame's curves: its pitch, loudness and brightness become the\n"
    "frequency, amplitude and distortion curves of frame I (default 1) of the\n"
    "slot folder, its length (at most 10 s) the frame's duration:\n"
    "  --into SLOT_FOLDER    the slot folder to write; a new project of six\n"
    "                        empty frames when it holds none\n"
    "\n"
    "Results (the help, the version, the WAV file with -o -) go to stdout;\n"
    "messages and errors to stderr, and, when stderr is a terminal, a progress\n"
    "line for a rendering that takes more than a second.\n"
    "\n"
    "Exit status: 0 success; 1 bad input (missing folder, unreadable or refused\n"
    "files, a rendering too large, an output that cannot be written, a file\n"
    "size limit reached, no sound output for --play); 2 usage error; 130\n"
    "interrupted by Ctrl+C, 143 by SIGTERM, 129 by SIGHUP: nothing written, or\n"
    "playback stopped.\n";

namespace
{

// A decimal integer of digits only, within 0..iMax.
bool ParseCount(const std::string& text, int iMax, int& value)
{
    // Ten digits are enough for an int, and the largest such number, 9999999999, fits a long long,
    // so the sum below cannot overflow. Empty text must be refused here, because the loop would
    // let it through as 0. Eleven digits are refused even when leading zeros make the value small.
    if (text.empty() || text.size() > 10)
        return false;
    long long v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // value is written only after this test, so a refused text leaves the caller's variable as it
    // was. With iMax 96, "96" is stored and "97" fails here.
    if (v > iMax)
        return false;
    value = static_cast<int>(v);
    return true;
}

// A frame number as the window's frame list shows it, 1..FrameCount, into
// the frame's index 0..FrameCount - 1.
bool ParseFrameNumber(const std::string& text, int& index)
{
    int number = 0;
    // ParseCount accepts "0", since its range starts there, so the lower end needs its own test.
    // "1" becomes index 0 and, with a FrameCount of 6, "6" becomes index 5.
    if (!ParseCount(text, FrameCount, number) || number < 1)
        return false;
    index = number - 1;
    return true;
}

} // namespace

// Parses the arguments into options; false with a message on a usage error.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error)
{
    // These flags record that an option was given, which the stored value alone may not show:
    // --frame 1 stores index 0, and --steps 0 is a valid count. The checks after the loop depend
    // on them.
    bool haveFrame = false;
    bool haveRenderOption = false; // --steps, --selected or --transpose
    bool haveSteps = false;
    bool haveFormat = false;
    bool haveTableOption = false; // --frames, --frame-size and the wavetable's switches
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // A lone - counts as a folder name, and so does an empty argument. The empty one leaves
        // options.folder empty, so a folder after it is still accepted; with neither that nor
        // --slot or --read, the line ends in the error for a missing slot folder.
        if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-")
        {
            if (!options.folder.empty())
            {
                error = "more than one slot folder given: '" + arg + "'";
                return false;
            }
            options.folder = arg;
            continue;
        }
        // Lets a folder name begin with a dash, as in "-- -old". The positional test above comes
        // first, so a second -- is itself taken as the folder name.
        if (arg == "--")
        {
            onlyPositional = true;
            continue;
        }
        // Returns at once, so the arguments after it are not read and the checks below do not run;
        // help therefore needs no folder or output. A bad argument before it is still reported
        // instead.
        if (arg == "-h" || arg == "--help")
        {
            options.mode = Mode::Help;
            return true;
        }
        if (arg == "--version")
        {
            options.mode = Mode::Version;
            return true;
        }
        if (arg == "--play")
        {
            options.play = true;
            continue;
        }
        if (arg == "--smooth-joins" || arg == "--band-limited")
        {
            (arg == "--smooth-joins" ? options.smoothJoins : options.bandLimited) = true;
            continue;
        }
        if (arg == "--keep-loudness" || arg == "--sampler-loop" || arg == "--file-per-frame")
        {
            // Remembered apart from the three fields, so that one flag is enough to refuse these
            // switches when --wavetable is missing.
            haveTableOption = true;
            (arg == "--keep-loudness"  ? options.table.keepLoudness
             : arg == "--sampler-loop" ? options.tableFile.samplerLoop
                                       : options.tableFile.filePerFrame) = true;
            continue;
        }

        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        const std::size_t eq = arg.find('=');
        // Only long options are split, and at the first equals sign: --output=a=b.wav gives the
        // name --output and the value a=b.wav. The short form -o=a.wav stays whole and is refused
        // below as unknown.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos)
        {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        // The name is checked before a value is fetched, so an unknown option at the end of the
        // line is not reported as lacking a value. A switch written with a value, such as
        // --play=1, ends here too. A new option with a value needs both an entry in this list and
        // a branch below: without the branch it would be read as --frame.
        if (name != "-o" && name != "--output" && name != "--steps" && name != "--selected" &&
            name != "--frame" && name != "--slot" && name != "--read" && name != "--channel" &&
            name != "--spectrogram" && name != "--format" && name != "--wavetable" &&
            name != "--frames" && name != "--frame-size" && name != "--trace" && name != "--into" &&
            name != "--transpose")
        {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (!haveValue)
        {
            if (i + 1 >= argc)
            {
                error = "option '" + name + "' needs a value";
                return false;
            }
            // The next argument is taken whatever it starts with, which is what makes "-o -" and
            // "--transpose -3" work. For the same reason "-o --play" names the output file --play.
            // Advancing i keeps the loop from reading the value again as an argument.
            value = argv[++i];
        }

        if (name == "-o" || name == "--output")
        {
            if (value.empty())
            {
                error = "empty output file name";
                return false;
            }
            // A repeated -o replaces the earlier name without a message, unlike a second slot
            // folder, which is an error.
            options.output = value;
        }
        else if (name == "--read")
        {
            if (value.empty())
            {
                error = "empty input file name";
                return false;
            }
            options.input = value;
        }
        else if (name == "--trace" || name == "--into")
        {
            if (value.empty())
            {
                error = name == "--trace" ? "empty recording file name" : "empty slot folder name";
                return false;
            }
            (name == "--trace" ? options.trace : options.into) = value;
        }
        else if (name == "--channel")
        {
            if (value != "left" && value != "right")
            {
                error = "--channel needs left or right, not '" + value + "'";
                return false;
            }
            // Stores 0 for left and 1 for right; the check after the loop takes a value of 0 or
            // more to mean that --channel was given.
            options.channel = value == "left" ? 0 : 1;
        }
        else if (name == "--format")
        {
            if (!ParseWavSampleFormat(value, options.format))
            {
                error = "--format needs s16, s24 or f32, not '" + value + "'";
                return false;
            }
            haveFormat = true;
        }
        else if (name == "--spectrogram")
        {
            if (value.empty())
            {
                error = "empty spectrogram file name";
                return false;
            }
            options.spectrogram = value;
        }
        else if (name == "--wavetable")
        {
            if (value.empty())
            {
                error = "empty wavetable file name";
                return false;
            }
            options.wavetable = value;
        }
        else if (name == "--frames" || name == "--frame-size")
        {
            haveTableOption = true;
            // The reference lets one branch fill either field. The limit here is only the largest
            // int, so that the conversion is exact; the narrower ranges in the help text are not
            // applied at this point.
            int& field = name == "--frames" ? options.table.frames : options.table.frameSize;
            if (!ParseCount(value, 0x7FFFFFFF, field))
            {
                error = name + " needs a whole number, not '" + value + "'";
                return false;
            }
        }
        else if (name == "--steps")
        {
            haveRenderOption = true;
            // stepsGiven leaves with the options, as the help text promises the slot's own step
            // count when --steps is missing; haveSteps serves only the check against --frame
            // below.
            options.stepsGiven = true;
            haveSteps = true;
            if (!ParseCount(value, 0x7FFFFFFF, options.steps))
            {
                error = "--steps needs a whole number of 0 or more, not '" + value + "'";
                return false;
            }
        }
        else if (name == "--transpose")
        {
            haveRenderOption = true;
            // The sign is cut off first because ParseCount takes digits only: "-12" is checked as
            // "12" and negated afterwards, and "+12" stays 12. A sign alone leaves empty text and
            // "--3" leaves "-3", so both are refused.
            const bool bNegative = !value.empty() && value[0] == '-';
            const std::string digits = bNegative || (!value.empty() && value[0] == '+') ? value.substr(1) : value;
            if (!ParseCount(digits, MaxTranspose, options.transpose))
            {
                error = "--transpose needs a whole number of semitones -96..96, not '" + value + "'";
                return false;
            }
            if (bNegative)
                options.transpose = -options.transpose;
        }
        else if (name == "--selected")
        {
            haveRenderOption = true;
            if (!ParseFrameNumber(value, options.selected))
            {
                error = "--selected needs a frame number 1..6, not '" + value + "'";
                return false;
            }
        }
        else if (name == "--slot")
        {
            // Refusing 0 keeps options.slot == 0 free to mean that no slot was asked for, which
            // the checks after the loop rely on.
            if (!ParseCount(value, SlotCount, options.slot) || options.slot < 1)
            {
                error = "--slot needs a slot number 1..10, not '" + value + "'";
                return false;
            }
        }
        else // --frame
        {
            if (!ParseFrameNumber(value, options.frame))
            {
                error = "--frame needs a frame number 1..6, not '" + value + "'";
                return false;
            }
            haveFrame = true;
        }
    }
    // Tracing is settled before the other checks and returns on its own. It has to come first
    // because --channel is valid here, while a check further down would refuse it without --read.
    if (!options.trace.empty() || !options.into.empty())
    {
        if (options.trace.empty() || options.into.empty())
        {
            error = "--trace IN and --into SLOT_FOLDER go together";
            return false;
        }
        if (!options.folder.empty() || options.slot != 0 || !options.input.empty() || !options.output.empty() ||
            !options.spectrogram.empty() || options.play || haveRenderOption || haveFormat)
        {
            error = "--trace writes only the slot folder: it takes no other slot folder, --slot, --read, -o, "
                    "--spectrogram, --play, --steps, --selected or --format";
            return false;
        }
        // Without --frame the curves go to the first frame; setting the index here keeps that
        // independent of the field's initial value.
        if (!haveFrame)
            options.frame = 0;
        options.mode = Mode::Trace;
        return true;
    }
    // This must stay ahead of the step that turns the slot number into a path: that step fills
    // options.folder, and a plain --slot would then look as if both had been given.
    if (options.slot != 0 && !options.folder.empty())
    {
        error = "give either a slot folder or --slot N, not both";
        return false;
    }
    if ((options.smoothJoins || options.bandLimited) &&
        (!options.input.empty() || !options.wavetable.empty()))
    {
        error = "--smooth-joins and --band-limited change a rendering: they take no --read or "
                "--wavetable";
        return false;
    }
    // Tests haveSteps and not haveRenderOption, because --selected and --transpose may be combined
    // with --frame.
    if (haveFrame && haveSteps)
    {
        error = "--frame renders one frame alone: give either --frame I or --steps N, not both";
        return false;
    }
    if (!options.input.empty())
    {
        // The folder still holds only what was typed, so a slot number has to be tested
        // separately. haveRenderOption covers --steps, --selected and --transpose with one test.
        if (!options.folder.empty() || options.slot != 0 || haveFrame || haveRenderOption)
        {
            error = "--read renders nothing: it takes no slot folder, --slot, --steps, "
                    "--selected, --transpose or --frame";
            return false;
        }
    }
    else if (options.channel >= 0)
    {
        error = "--channel needs --read IN.wav or --trace IN";
        return false;
    }
    if (!options.wavetable.empty())
    {
        if (!options.input.empty() || haveFrame || !options.output.empty() || !options.spectrogram.empty() ||
            options.play)
        {
            error = "--wavetable writes the table alone: it takes no --read, --frame, -o, "
                    "--spectrogram or --play";
            return false;
        }
        // Tests the value and not whether the option was given, so --transpose 0, which moves
        // nothing, is let through.
        if (options.transpose != 0)
        {
            error = "--transpose moves the pitch, which a wavetable does not hold";
            return false;
        }
        if (options.format == WavSampleFormat::S24)
        {
            error = "a wavetable is written as s16 or f32, not s24";
            return false;
        }
        // The table's options go to their own check only once a wavetable is known to be wanted.
        // The text in error is left to that function, as none is set here.
        if (!CheckWavetableOptions(options.table, error))
            return false;
        options.tableFile.format = options.format;
        // An output file has just been refused together with --wavetable, so without this reset
        // the check for --format without -o below would refuse a wavetable with a format.
        haveFormat = false; // the table is the output it applies to
    }
    else if (haveTableOption)
    {
        error = "--frames, --frame-size, --keep-loudness, --sampler-loop and --file-per-frame "
                "need --wavetable OUT.wav";
        return false;
    }
    // An explicit --format s16 passes with --read, since it names what that mode writes anyway.
    if (!options.input.empty() && options.format != WavSampleFormat::S16)
    {
        error = "--format s24 and f32 are made from a rendering's values; --read writes 16-bit";
        return false;
    }
    // --play or --spectrogram alone does not satisfy this, because the format describes the
    // samples of a WAV file.
    if (haveFormat && options.output.empty())
    {
        error = "--format needs an output file (-o OUT.wav)";
        return false;
    }
    // From here on a slot is treated as a folder like one typed by the user, so the next check
    // covers both forms.
    if (options.slot != 0)
        options.folder = SlotFolderPath(DefaultDataFolder(false), options.slot);
    if (options.input.empty() && options.folder.empty())
    {
        error = "no slot folder given";
        return false;
    }
    // One kind of output is enough, and the rule holds for --read as well: a file can be played or
    // drawn without writing a WAV file.
    if (options.output.empty() && !options.play && options.spectrogram.empty() && options.wavetable.empty())
    {
        error = "no output file given (-o OUT.wav or --spectrogram OUT.png)";
        return false;
    }
    // The names are compared only when both are given. Refusing here, before anything is written,
    // keeps one output from replacing the other.
    if (!options.output.empty() && !options.spectrogram.empty() &&
        NameTheSameFile(options.output, options.spectrogram))
    {
        error = "the WAV file and the spectrogram would be one file: -o '" + options.output +
                "' and --spectrogram '" + options.spectrogram + "'";
        return false;
    }
    // At most one of the three conditions can hold by now, since the checks above refuse --read
    // with --wavetable or --frame, and --wavetable with --frame; the order of the tests therefore
    // decides nothing. --play and --spectrogram do not choose a mode but stay in options beside
    // it.
    options.mode = !options.input.empty()      ? Mode::Read
                   : !options.wavetable.empty() ? Mode::Wavetable
                   : haveFrame                  ? Mode::Frame
                                                : Mode::Render;
    return true;
}
