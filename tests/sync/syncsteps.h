#pragma once

// The steps of a synchronisation as the dialog takes them, without the dialog: compare both
// trees, make the plan, run it. Shared by the tests and the programs they start.

#include "platform/files/fileattributes.h"
#include "platform/files/localtree.h"
#include "sync/blocklist.h"
#include "sync/syncrun.h"
#include "sync/synctree.h"

#include <QList>

// Walks both trees and reads the sync record, on the comparison's own thread; returns when it
// is done.
inline Comparison compareTrees(const SyncSetup &setup)
{
    CompareThread thread(setup, BlockList());
    thread.start();
    thread.wait();
    return thread.takeResult();
}

// The plan the dialog offers for a comparison: the rows of makePlan, the archive marks telling
// which local files changed since they last went up, then the removal of what other runs left
// behind.
inline QList<PlanRow> planOf(const SyncSetup &setup, const Comparison &comparison)
{
    const QString root = setup.localRoot;
    return makePlan(setup.direction, comparison.local, comparison.remote, false,
                    [root](const QString &path) {
                        const int attributes = fileGetAttr(LocalPath(root, path));
                        return attributes >= 0 && (attributes & faArchive);
                    },
                    comparison.history)
        + leftoverRows(comparison.localLeftovers, comparison.remoteLeftovers);
}
