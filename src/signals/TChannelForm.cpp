// SPDX-License-Identifier: GPL-3.0-or-later
#include "TChannelForm.h"

#include "SignalMessages.h"
#include "WavReader.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QWindow>

TChannelForm::TChannelForm(QWidget* pParent) : QDialog(pParent)
{
    CreateComponents();
    connect(LeftButton, &QPushButton::clicked, this, &TChannelForm::LeftButtonClick);
    connect(RightButton, &QPushButton::clicked, this, &TChannelForm::RightButtonClick);
}

TChannelForm::~TChannelForm()
{
    if (m_bAnswering)
        SetChannelAsker({});
}

void TChannelForm::CreateComponents()
{
    setObjectName("TChannelForm");
    setWindowTitle("Channel to use");
    // A title without system menu and close box; a fixed client area.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(203, 68);

    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName("FileEdit");
    FileEdit->setGeometry(8, 8, 193, 21);
    FileEdit->setReadOnly(true);

    LeftButton = new QPushButton("Left", this);
    LeftButton->setObjectName("LeftButton");
    LeftButton->setGeometry(24, 40, 75, 25);

    RightButton = new QPushButton("Right", this);
    RightButton->setObjectName("RightButton");
    RightButton->setGeometry(111, 40, 75, 25);

    setTabOrder(LeftButton, RightButton);
    setTabOrder(RightButton, FileEdit);
}

void TChannelForm::AskChannel(const std::string& fileName, int& channel)
{
    FChannel = &channel;
    const QString name = QString::fromStdString(fileName);
    FileEdit->setText(name); // the cursor at the end shows the file's own name
    FileEdit->setToolTip(name);

    // The channel not chosen last time is the default, and has the focus, so
    // Enter and Space take it alike.
    QPushButton* pDefault = channel != 0 ? LeftButton : RightButton;
    pDefault->setDefault(true);
    pDefault->setFocus();

    if (const QScreen* pScreen = screen() ? screen() : QGuiApplication::primaryScreen())
        move(pScreen->availableGeometry().center() - rect().center());
    // Transient to the window that asks, so that a compositor that places
    // windows itself keeps the question with it.
    if (QWidget* pOwner = DialogOwner(); pOwner != nullptr && pOwner != this)
    {
        winId(); // gives the dialog its window
        windowHandle()->setTransientParent(pOwner->windowHandle());
    }
    exec();
    FChannel = nullptr; // the variable may not outlive the question
}

void TChannelForm::UseForWavLoads()
{
    SetChannelAsker([this](const std::string& fileName, int& channel)
                    { AskChannel(fileName, channel); });
    m_bAnswering = true;
}

void TChannelForm::LeftButtonClick()
{
    if (FChannel)
        *FChannel = 0;
    accept();
}

void TChannelForm::RightButtonClick()
{
    if (FChannel)
        *FChannel = 1;
    accept();
}
