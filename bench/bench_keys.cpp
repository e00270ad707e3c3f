// SPDX-License-Identifier: GPL-3.0-or-later
// Key-to-sound latency of the window's keys: from the key event (sent to
// the window as the platform delivers it) to the moment the output thread
// hands the note's first sample to the sound server's stream, on the
// realistic project (six 2.5 s frames, 3 steps: 40 s of sound). Each round
// takes both cases in turns: a key the first time after a change (its
// transposed sound rendered on the fast engine as the key goes down) and
// the same key once played (its rendering kept). A private PulseAudio
// server with a null sink plays the sound, as in the end-to-end tests; the
// sink's granted buffer, which adds to what is heard, is printed beside.
//
//   bench_keys [ROUNDS]

#include "../tests/signals/e2e/PulseServer.h"

#include "BenchProjects.h"
#include "BenchRounds.h"
#include "KeyLayout.h"
#include "KeyOutput.h"
#include "KeyVoice.h"
#include "TCvnMainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// The lower and upper rows' places, in the order the rounds take them.
constexpr int Keys[] = {44, 45, 46, 47, 48, 49, 50, 16, 17, 18, 19, 20, 21, 22, 23};

void Key(QWidget* pTarget, QEvent::Type type, int iScanCode)
{
    QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier,
                    static_cast<quint32>(iScanCode + XkbKeycodeOffset), 0, 0, QString());
    QApplication::sendEvent(pTarget, &event);
}

// Milliseconds from the key event to the note's first sample handed to the
// output; the key is lifted and the voice silent again afterwards.
double Press(TCvnMainForm& form, QWidget* pTarget, int iScanCode)
{
    KeyVoice& voice = form.KeysVoice();
    const std::int64_t heard = voice.NotesHeard();
    const auto t0 = std::chrono::steady_clock::now();
    Key(pTarget, QEvent::KeyPress, iScanCode);
    if (!QTest::qWaitFor([&] { return voice.NotesHeard() > heard; }, 10000))
    {
        std::fprintf(stderr, "bench_keys: the note never reached the output\n");
        std::exit(1);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(voice.LastNoteHeardAt() - t0).count();
    Key(pTarget, QEvent::KeyRelease, iScanCode);
    QTest::qWaitFor([&] { return !voice.Sounding(); }, 10000);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PulseServer server;
    if (!server.Start())
    {
        std::fprintf(
            stderr,
            "bench_keys: the private PulseAudio daemon did not start; see %s/pulseaudio.log\n",
            server.Folder().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    TCvnMainForm::MessageBoxHook = [](QWidget*, QMessageBox::Icon, const QString&,
                                      const QString& text, QMessageBox::StandardButtons)
    {
        std::fprintf(stderr, "bench_keys: %s\n", text.toUtf8().constData());
        std::exit(1);
        return QMessageBox::Ok;
    };
    TCvnMainForm form;
    BuildProject(form.Project(), 2.5, 2024);
    form.findChild<QLineEdit*>("LoopsEdit")->setText("3");
    form.show();
    QTest::qWaitForWindowExposed(&form);
    form.findChild<QCheckBox*>("KeysCheckBox")->setChecked(true);
    QWidget* pTarget = form.findChild<QWidget*>("ListBox1");

    std::vector<double> first, again;
    for (int r = 0; r < rounds; ++r)
    {
        const int key = Keys[r % std::size(Keys)];
        form.DiscardRendering(); // as every change does: the kept renderings go
        // Alternate which case comes first in a round.
        if (r % 2 == 0)
        {
            first.push_back(Press(form, pTarget, key));
            again.push_back(Press(form, pTarget, key));
        }
        else
        {
            // Rendered once beforehand, then the first time of another key.
            Press(form, pTarget, key);
            again.push_back(Press(form, pTarget, key));
            first.push_back(Press(form, pTarget, Keys[(r + 7) % std::size(Keys)]));
        }
    }
    const Figure f = Summarise(first), a = Summarise(again);
    std::printf("Key to the first sample handed to the output, realistic project (40 s, 3 steps), "
                "%d rounds:\n",
                rounds);
    std::printf("  first time (rendered as the key goes down): %s ms   (goal: median <= 30 ms)\n",
                Show(f, "%.2f").c_str());
    std::printf("  once played (kept rendering):               %s ms   (goal: median <= 15 ms)\n",
                Show(a, "%.2f").c_str());
    std::printf("  sound server stream buffer granted: %.1f ms (asked %d bytes), heard after the "
                "hand-over\n",
                form.KeysBufferMilliseconds(), KeyOutput::AskedBufferBytes());
    return 0;
}
