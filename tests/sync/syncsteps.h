#pragma once

// The steps of a synchronisation as the dialog takes them, without the dialog: compare both
// trees, make the plan, run it. Shared by the tests and the programs they start.

#include "sync/blocklist.h"
#include "sync/syncrun.h"
#include "sync/synctree.h"

#include <QList>

// Walks both trees and reads the sync record, on the comparison's own thread; returns when it
// is done, with what it found written into the record on this thread, as the dialog does.
inline Comparison compareTrees(const SyncSetup &setup)
{
    CompareThread thread(setup, BlockList());
    thread.start();
    thread.wait();
    Comparison comparison = thread.takeResult();
    recordComparison(setup, comparison);
    return comparison;
}

// The plan the dialog offers for a comparison.
inline QList<PlanRow> planOf(const SyncSetup &setup, const Comparison &comparison)
{
    return planRows(setup.direction, comparison.local, comparison.remote, false, comparison.history,
                    comparison.localLeftovers, comparison.remoteLeftovers);
}
