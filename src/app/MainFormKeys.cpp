// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's keys: with "&Keys" on, the computer keyboard is a piano
// (KeyLayout: by the keys' places), PageUp and PageDown (or the keypad's +
// and -) move its octave, shown beside the box; the "MIDI" menu chooses a
// MIDI input that plays too. A key plays the whole sound transposed by its
// distance from C4, rendered on the window's engine as the key goes down and
// kept while the sound does not change; one note at a time, released with a
// short fade unless "Hold" is on; with "L&oop" on, a held note loops. Keys that play are taken
// before any widget sees them, so that typing and the shortcuts never clash with the piano: with
// Keys off every key goes where it always went.

#include "MainFormKeys.h"

#include "GraphReadout.h"
#include "RenderedSound.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "Transpose.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <new>

std::function<std::unique_ptr<MidiSource>(std::string&)> TCvnMainForm::MidiSourceFactory;

namespace
{

// "C4" for MIDI note 60, as the frequency graph's readout names notes.
QString KeyNoteName(int iNote)
{
    return QString::fromStdString(NoteName(iNote - A4Note));
}

} // namespace

// Takes the piano's keys (and the octave keys) of the main window while
// Keys is on, before the focused widget or a shortcut sees them.
class PianoKeyFilter : public QObject
{
public:
    PianoKeyFilter(TCvnMainForm& form) : QObject(&form), m_Form(form) {}

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        const QEvent::Type type = pEvent->type();
        // The window loses the keyboard: the releases of the keys held would
        // never come, so their notes stop now.
        if (type == QEvent::WindowDeactivate && pWatched == &m_Form)
        {
            for (const auto& [offset, note] : m_Down)
                m_Form.ApplyNote(m_Form.m_pKeys->mono.Lift(note));
            m_Down.clear();
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        auto* pWidget = qobject_cast<QWidget*>(pWatched);
        if (pWidget == nullptr || pWidget->window() != &m_Form ||
            QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return false;
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        // With Ctrl, Alt or Meta a key is a shortcut (Alt+K turns the keys off).
        if (pKey->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        const int octaveStep = OctaveStep(*pKey);
        const std::optional<int> offset =
            PianoKeyOffset(static_cast<int>(pKey->nativeScanCode()) - XkbKeycodeOffset);
        if (octaveStep == 0 && !offset) return false;
        if (type == QEvent::ShortcutOverride)
        {
            pEvent->accept(); // the key goes to the piano, no shortcut takes it
            return true;
        }
        if (pKey->isAutoRepeat()) return true;
        KeysState& keys = *m_Form.m_pKeys;
        if (octaveStep != 0)
        {
            if (type == QEvent::KeyPress)
            {
                keys.octave = std::clamp(keys.octave + octaveStep, LowestOctave, HighestOctave);
                m_Form.OctaveLabel->setText(KeyNoteName(OctaveNote(keys.octave)));
            }
            return true;
        }
        // A key lifted after the octave moved still stops the note it began.
        if (type == QEvent::KeyPress)
        {
            const int note = OctaveNote(keys.octave) + *offset;
            m_Down[*offset] = note;
            m_Form.ApplyNote(keys.mono.Press(note));
        }
        else if (const auto it = m_Down.find(*offset); it != m_Down.end())
        {
            m_Form.ApplyNote(keys.mono.Lift(it->second));
            m_Down.erase(it);
        }
        return true;
    }

private:
    static int OctaveStep(const QKeyEvent& key)
    {
        const bool keypad = key.modifiers() & Qt::KeypadModifier;
        if (key.key() == Qt::Key_PageUp || (keypad && key.key() == Qt::Key_Plus)) return 1;
        if (key.key() == Qt::Key_PageDown || (keypad && key.key() == Qt::Key_Minus)) return -1;
        return 0;
    }

    TCvnMainForm& m_Form;
    std::map<int, int> m_Down; // the notes begun by the keys held, by their offsets
};

void TCvnMainForm::CreateKeysComponents()
{
    m_pKeys = std::make_unique<KeysState>();
    KeysCheckBox = new QCheckBox("&Keys", Panel1);
    KeysCheckBox->setObjectName("KeysCheckBox");
    KeysCheckBox->setGeometry(8, 458, 47, 16); // one row below the synthesis options
    KeysCheckBox->setToolTip(
        "Play the sound on the computer keyboard: Z S X D C ... from the C shown, "
        "Q 2 W 3 E ... an octave higher; PageUp and PageDown move the octave");
    OctaveLabel = new QLabel(KeyNoteName(OctaveNote(DefaultOctave)), Panel1);
    OctaveLabel->setObjectName("OctaveLabel");
    OctaveLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    OctaveLabel->setGeometry(55, 458, 16, 16);
    OctaveLabel->setToolTip("The note of the Z key; C4 plays the sound as drawn");
    HoldCheckBox = new QCheckBox("Hold", Panel1);
    HoldCheckBox->setObjectName("HoldCheckBox");
    // In the room below "=", beside the frame list.
    const QRect equ = EquButton->geometry();
    HoldCheckBox->setGeometry(equ.x() + 2, equ.bottom() + 5, equ.width() - 2, 18);
    HoldCheckBox->setToolTip("A released key plays its note to the end");
    MidiButton = new QToolButton(Panel1);
    MidiButton->setObjectName("MidiButton");
    MidiButton->setText("MIDI");
    MidiButton->setGeometry(72, 458, 38, 16);
    MidiButton->setStyleSheet(
        "QToolButton::menu-indicator { image: none; }"); // no room for the arrow
    MidiButton->setPopupMode(QToolButton::InstantPopup);
    MidiButton->setToolTip("The MIDI input that plays the sound");
    MidiMenu = new QMenu(MidiButton);
    MidiMenu->setObjectName("MidiMenu");
    MidiButton->setMenu(MidiMenu);
}

void TCvnMainForm::ConnectKeys()
{
    connect(KeysCheckBox, &QCheckBox::toggled, this, &TCvnMainForm::KeysCheckBoxClick);
    connect(HoldCheckBox, &QCheckBox::toggled, this, &TCvnMainForm::HoldCheckBoxClick);
    connect(MidiMenu, &QMenu::aboutToShow, this, &TCvnMainForm::MidiMenuShow);
    // Loop off lets the note playing end with its sound.
    connect(LoopCheckBox, &QCheckBox::toggled, this,
            [this](bool bOn) { m_pKeys->voice.SetLoop(bOn); });
}

KeyVoice& TCvnMainForm::KeysVoice()
{
    return m_pKeys->voice;
}

int TCvnMainForm::KeysOctaveNote() const
{
    return OctaveNote(m_pKeys->octave);
}

double TCvnMainForm::KeysBufferMilliseconds() const
{
    return m_pKeys->output.BufferMilliseconds();
}

void TCvnMainForm::KeysCheckBoxClick()
{
    KeysState& keys = *m_pKeys;
    if (KeysCheckBox->isChecked())
    {
        keys.filter = new PianoKeyFilter(*this);
        qApp->installEventFilter(keys.filter);
    }
    else
    {
        delete keys.filter; // removes itself
        keys.filter = nullptr;
        // A note whose key was down when the piano went stops as if lifted.
        if (const std::optional<int> down = keys.mono.Down()) ApplyNote(keys.mono.Lift(*down));
    }
    UpdateKeysOutput();
}

void TCvnMainForm::HoldCheckBoxClick()
{
    m_pKeys->mono.SetHold(HoldCheckBox->isChecked());
}

// The output is open while the keys or a MIDI input can play.
void TCvnMainForm::UpdateKeysOutput()
{
    KeysState& keys = *m_pKeys;
    if (KeysCheckBox->isChecked() || keys.midiConnected)
    {
        std::string error;
        if (!keys.output.Open(error))
        {
            SetMessageLine(QString::fromStdString(error));
            keys.message = true;
        }
    }
    else
        keys.output.Close();
}

void TCvnMainForm::MidiMenuShow()
{
    KeysState& keys = *m_pKeys;
    MidiMenu->clear();
    std::string error;
    if (!keys.midi)
    {
        keys.midi = MidiSourceFactory ? MidiSourceFactory(error) : MakeAlsaMidiSource(error);
        if (keys.midi)
            keys.midi->OnNote = [this](const MidiNoteEvent& event)
            {
                // From the source's thread to the window's.
                QMetaObject::invokeMethod(
                    this, [this, event] { ApplyNote(m_pKeys->mono.Midi(event)); },
                    Qt::QueuedConnection);
            };
    }
    if (!keys.midi)
    {
        MidiMenu->addAction(QString::fromStdString(error))->setEnabled(false);
        return;
    }
    auto* pGroup = new QActionGroup(MidiMenu);
    QAction* pNone = MidiMenu->addAction("No MIDI input");
    pNone->setCheckable(true);
    pNone->setChecked(!keys.midiConnected);
    pGroup->addAction(pNone);
    connect(pNone, &QAction::triggered, this,
            [this]
            {
                m_pKeys->midi->Disconnect();
                m_pKeys->midiConnected = false;
                MidiButton->setToolTip("The MIDI input that plays the sound");
                UpdateKeysOutput();
            });
    for (const MidiPort& port : keys.midi->Ports())
    {
        QAction* pItem = MidiMenu->addAction(QString::fromStdString(port.name));
        pItem->setCheckable(true);
        pItem->setChecked(keys.midiConnected &&
                          MidiButton->toolTip() == QString::fromStdString(port.name));
        pGroup->addAction(pItem);
        connect(pItem, &QAction::triggered, this,
                [this, port]
                {
                    std::string reason;
                    m_pKeys->midiConnected = m_pKeys->midi->Connect(port, reason);
                    MidiButton->setToolTip(m_pKeys->midiConnected
                                               ? QString::fromStdString(port.name)
                                               : QString("The MIDI input that plays the sound"));
                    if (!m_pKeys->midiConnected)
                    {
                        SetMessageLine(QString::fromStdString(reason));
                        m_pKeys->message = true;
                    }
                    UpdateKeysOutput();
                });
    }
}

void TCvnMainForm::KeysSoundChanged()
{
    if (!m_pKeys) return; // still being made
    m_pKeys->rendered.clear();
    m_pKeys->cacheBytes = 0;
    m_pKeys->voice.Collect();
}

void TCvnMainForm::PlayNote(int iNote, double dLevel)
{
    KeysState& keys = *m_pKeys;
    if (m_bRendering) return; // the engine renders the Play button's sound now
    const auto say = [&](const QString& text)
    {
        if (text.isEmpty())
        {
            if (std::exchange(keys.message, false)) SetMessageLine(QString());
            return;
        }
        SetMessageLine(text);
        keys.message = true;
    };
    bool bOk = false;
    const int steps = LoopsEdit->text().toInt(&bOk);
    if (!bOk || steps < 0)
    {
        say(QString("'%1' is not a valid step count").arg(LoopsEdit->text()));
        return;
    }
    if (steps != keys.cacheSteps)
    {
        KeysSoundChanged();
        keys.cacheSteps = steps;
    }
    const int semitones = iNote - ReferenceNote;
    auto it = keys.rendered.find(semitones);
    if (it == keys.rendered.end())
    {
        SoundProject project = m_Project; // the window's own stays as it is
        project.SyncCurrentFrame();
        const TranspositionResult moved = TransposeProject(project, semitones);
        std::unique_ptr<SynthesisEngine> engine =
            EngineFactory ? EngineFactory(project) : MakeDefaultEngine(project);
        std::string refusal;
        if (!engine->CheckRenderable(steps, refusal))
        {
            say(QString::fromStdString(refusal));
            return;
        }
        KeysState::Rendered entry;
        try
        {
            Block block = engine->Render(steps);
            const RenderedSound sound(std::move(block), static_cast<int>(SampleRate),
                                      engine->RenderedPeak(), engine->SoundingLength());
            auto samples = std::make_shared<std::vector<std::int16_t>>(
                static_cast<std::size_t>(sound.Count()));
            sound.Samples(0, sound.Count(), samples->data());
            entry.samples = std::move(samples);
        }
        catch (const std::bad_alloc&)
        {
            say(QString::fromStdString(engine->NoMemoryMessage(steps)));
            return;
        }
        entry.clamped = moved.clamped;
        const std::int64_t bytes = 2 * static_cast<std::int64_t>(entry.samples->size());
        if (keys.cacheBytes + bytes > KeysState::CacheBytes)
            KeysSoundChanged(); // the others make room
        keys.cacheBytes += bytes;
        it = keys.rendered.emplace(semitones, std::move(entry)).first;
    }
    // With Loop on, the note starts again from its first sample while held.
    keys.voice.Start(it->second.samples, dLevel, LoopCheckBox->isChecked());
    keys.voice.Collect();
    say(it->second.clamped == 0 ? QString()
                                : QString("%1: %2 points clamped to the graph's range")
                                      .arg(KeyNoteName(iNote))
                                      .arg(it->second.clamped));
}

void TCvnMainForm::ApplyNote(const std::optional<NoteRequest>& request)
{
    if (!request) return;
    if (request->kind == NoteRequest::Start)
        PlayNote(request->note, request->level);
    else
        m_pKeys->voice.Release();
}
