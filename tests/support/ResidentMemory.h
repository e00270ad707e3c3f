// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test and benchmark helper: the process's resident memory and its peak, in
// MiB, as Linux reports them in /proc/self/status (zeros elsewhere), and a
// reset of the peak to the memory resident now.

#include <QByteArray>
#include <QFile>
#include <QList>

struct ResidentMemory
{
    double now = 0.0;  // VmRSS
    double peak = 0.0; // VmHWM: the most since the start or the last ResetPeak

    static ResidentMemory Read()
    {
        ResidentMemory r;
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return r;
        for (const QByteArray& line : status.readAll().split('\n'))
        {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields[0] == "VmRSS:")
                r.now = fields[1].toDouble() / 1024.0;
            else if (fields[0] == "VmHWM:")
                r.peak = fields[1].toDouble() / 1024.0;
        }
        return r;
    }

    // False where the peak cannot be reset.
    static bool ResetPeak()
    {
        QFile clear("/proc/self/clear_refs");
        return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    }
};
