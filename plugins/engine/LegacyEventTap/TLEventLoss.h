#pragma once

#include <QString>

// Whether a read of event records lost events, and the first reason why (for the log). The
// parsers' results carry it.
struct TLEventLoss {
    bool dropped = false;
    QString problem; // empty when nothing was lost

    void noteLoss(const QString &why)
    {
        dropped = true;
        if (problem.isEmpty())
            problem = why;
    }
};
