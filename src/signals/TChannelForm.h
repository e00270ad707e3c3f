// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TChannelForm: the small modal dialog that asks which channel of a
// two-channel WAV file to read. Start-up creates one for the program's life;
// after UseForWavLoads every WaveSignal::Load of a two-channel file asks
// through it. The title bar has no close box: the two buttons answer.

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class TChannelForm : public QDialog
{
    Q_OBJECT
public:
    explicit TChannelForm(QWidget* pParent = nullptr);
    ~TChannelForm() override; // stops answering loads

    // Shows fileName and asks modally; channel then holds the choice (0 left,
    // 1 right), or keeps its value when the dialog was closed another way.
    // The button of the channel not chosen last time is the default.
    void AskChannel(const std::string& fileName, int& channel);
    // Makes WAV loads of two-channel files ask through this dialog.
    void UseForWavLoads();

    // --- Components ----------------------------------------------------------------
    QLineEdit* FileEdit;
    QPushButton* LeftButton;
    QPushButton* RightButton;

private:
    void LeftButtonClick();
    void RightButtonClick();
    void CreateComponents();

    int* FChannel = nullptr;   // the caller's variable while the dialog asks
    bool m_bAnswering = false; // installed as the loads' channel asker
};
