// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's crash recovery: every change to the work (each step of
// the undo history, each option of the window) restarts a short timer; when
// it runs out and no stroke or drag is in progress, a copy of the working
// state goes to a RecoveryWriter, which writes it on its own thread. On
// start the folders of windows that did not close are offered back, newest
// first; an exit the user confirmed removes this window's folder.

#include "TCvnMainForm.h"

#include "Recovery.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QSignalBlocker>
#include <QTimer>
#include <QUndoStack>

#include <ctime>
#include <iterator>

int TCvnMainForm::RecoveryDelayMs = 1000;
std::function<void(const SlotSaveResult&)> TCvnMainForm::RecoveryWrittenHook;

// The window's options kept with the work, one row each: the name of its
// line in the recovery and its control. A check box is kept as "true" or
// "false", an edit as its text. restore puts a kept value back; without
// one, the control is set as the user would set it (its handlers run). A
// later option of the window joins with one row.
struct RecoveryOptionRows
{
    struct Row
    {
        const char* name;
        QWidget* (*control)(TCvnMainForm& form);
        void (*restore)(TCvnMainForm& form, const QString& value); // null: as the user would
    };

    static constexpr Row Rows[] = {
        {"Bass", [](TCvnMainForm& form) -> QWidget* { return form.BassCheckBox; },
         // The working copy keeps the flag with its curve; the box follows it.
         [](TCvnMainForm&, const QString&) {}},
        {"Steps", [](TCvnMainForm& form) -> QWidget* { return form.LoopsEdit; },
         [](TCvnMainForm& form, const QString& value) { form.ShowRestoredSteps(value); }},
        // Smooth joins and Band-limited are the project's, kept with it.
        {"Loop", [](TCvnMainForm& form) -> QWidget* { return form.LoopCheckBox; }, nullptr},
    };

    static std::string Read(QWidget* pControl)
    {
        if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
            return pButton->isChecked() ? "true" : "false";
        if (auto* pEdit = qobject_cast<QLineEdit*>(pControl)) return pEdit->text().toStdString();
        return {};
    }

    static void Set(QWidget* pControl, const QString& value)
    {
        if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
            pButton->setChecked(value == "true");
        else if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
            pEdit->setText(value);
    }

    static void Watch(TCvnMainForm& form, QWidget* pControl)
    {
        if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
            QObject::connect(pButton, &QAbstractButton::toggled, &form,
                             [&form] { form.RecoveryChanged(); });
        else if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
            QObject::connect(pEdit, &QLineEdit::textChanged, &form,
                             [&form] { form.RecoveryChanged(); });
    }
};

void TCvnMainForm::KeepRecovery(const std::string& root)
{
    if (root.empty() || m_pRecoveryWriter) return;
    m_sRecoveryRoot = root;
    RemoveExpiredRecoveries(root, std::time(nullptr));
    m_pRecoveryWriter =
        std::make_unique<RecoveryWriter>(root + "/" + RecoveryFolderName(CurrentProcess()));
    m_pRecoveryWriter->SetWrittenCallback(
        [this](const SlotSaveResult& result)
        {
            if (RecoveryWrittenHook) RecoveryWrittenHook(result);
            QMetaObject::invokeMethod(
                this, [this, result] { ShowRecoveryOutcome(result); }, Qt::QueuedConnection);
        });
    m_pRecoveryTimer = new QTimer(this);
    m_pRecoveryTimer->setSingleShot(true);
    connect(m_pRecoveryTimer, &QTimer::timeout, this, &TCvnMainForm::WriteRecovery);
    connect(&m_History.Stack(), &QUndoStack::indexChanged, this, &TCvnMainForm::RecoveryChanged);
    connect(ListBox1, &QListWidget::currentRowChanged, this, &TCvnMainForm::RecoveryChanged);
    for (const RecoveryOptionRows::Row& row : RecoveryOptionRows::Rows)
        RecoveryOptionRows::Watch(*this, row.control(*this));
    // Once the window shows and the event loop runs.
    QTimer::singleShot(0, this, &TCvnMainForm::OfferRecoveries);
}

std::string TCvnMainForm::RecoveryFolder() const
{
    return m_pRecoveryWriter ? m_pRecoveryWriter->Folder() : std::string();
}

void TCvnMainForm::RecoveryChanged()
{
    if (!m_pRecoveryTimer) return;
    m_iLastChange = std::time(nullptr);
    m_pRecoveryTimer->start(RecoveryDelayMs);
}

void TCvnMainForm::WriteRecovery()
{
    // A stroke or a drag in progress is kept once it ends: its end is a
    // change of its own.
    for (const GraphView& view : m_Graphs)
        if (view.m_bDrawing) return;
    if (m_bDurationDrag) return;
    std::unique_ptr<RecoveredWork> pWork = m_pRecoveryWriter->Reuse();
    if (pWork)
    {
        pWork->project = m_Project; // into the curves it holds: nothing is allocated
        pWork->options.clear();
        pWork->changedAt = m_iLastChange;
    }
    else
        pWork.reset(new RecoveredWork{m_Project, {}, m_iLastChange});
    bool bCount = false;
    const int steps = LoopsEdit->text().toInt(&bCount);
    pWork->project.Steps = bCount && steps >= 0 ? std::optional<int>(steps) : std::nullopt;
    for (const RecoveryOptionRows::Row& row : RecoveryOptionRows::Rows)
        pWork->options.emplace_back(row.name, RecoveryOptionRows::Read(row.control(*this)));
    m_pRecoveryWriter->Post(std::move(pWork));
}

void TCvnMainForm::ShowRecoveryOutcome(const SlotSaveResult& result)
{
    // The panel's message line is narrow: the reason is its tooltip.
    const QString notKept = "The work is not kept for recovery.";
    if (!result.Ok())
    {
        SetMessageLine(notKept);
        MessageLabel->setToolTip(QString::fromStdString(result.reason) + ".");
    }
    else if (m_sMessage == notKept)
    {
        SetMessageLine(QString());
        MessageLabel->setToolTip(QString());
    }
}

void TCvnMainForm::EndRecovery()
{
    if (!m_pRecoveryWriter) return;
    if (m_pRecoveryTimer) m_pRecoveryTimer->stop();
    m_pRecoveryWriter->StopAndRemove();
    m_pRecoveryWriter.reset();
}

void TCvnMainForm::OfferRecoveries()
{
    if (m_sRecoveryRoot.empty()) return;
    const QDate today = QDate::currentDate();
    for (const RecoveryEntry& entry : FindOrphanedRecoveries(m_sRecoveryRoot))
    {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(entry.changedAt);
        const QString when =
            at.date() == today
                ? at.toString("HH:mm")
                : QLocale().toString(at.date(), QLocale::ShortFormat) + " " + at.toString("HH:mm");
        const QMessageBox::StandardButton answer = ShowMessage(
            this, QMessageBox::Question, "Corvane",
            QString("Corvane did not close normally. Restore the work from %1?").arg(when),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) RestoreRecovery(entry.folder);
        // Kept aside either way: a wrong answer loses nothing.
        SetRecoveryAside(entry, std::time(nullptr));
    }
}

void TCvnMainForm::RestoreRecovery(const std::string& folder)
{
    RecoveredWork work{m_Project, {}, 0};
    const ProjectFolderResult result = LoadRecovery(folder, work);
    CancelRendering();
    EndStrokes();
    const ProjectBefore before = m_History.Before(AllCurves);
    const QString stepsBefore = LoopsEdit->text();
    m_Project = work.project;
    if (m_Project.Steps) ShowRestoredSteps(QString::number(*m_Project.Steps));
    for (const RecoveryOptionRows::Row& row : RecoveryOptionRows::Rows)
        for (const auto& [name, value] : work.options)
            if (name == row.name)
            {
                const QString text = QString::fromStdString(value);
                if (row.restore)
                    row.restore(*this, text);
                else
                    RecoveryOptionRows::Set(row.control(*this), text);
            }
    m_History.RecordLoad(before, stepsBefore, LoopsEdit->text()); // modified: not in a slot
    {
        const QSignalBlocker blocker(ListBox1);
        ListBox1->setCurrentRow(m_Project.CurrentIndex);
    }
    ShowSelectedFrame();
    RepaintGraph(-1);
    DiscardRendering();
    if (!result.Ok())
        ShowMessage(
            this, QMessageBox::Warning, "Corvane",
            QString("Some files of the work kept in\n%1\ncould not be loaded; the frames "
                    "keep what they had for them:\n\n%2")
                .arg(QString::fromStdString(folder), QString::fromStdString(result.Describe("\n"))),
            QMessageBox::Ok);
}
