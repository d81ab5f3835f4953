// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>

#include <atomic>

namespace marlu {

// Adds routine to the teardown of the current application object (qAddPostRoutine) unless
// hooked is set, and sets it. Does nothing while there is no application object. Qt runs its
// post routines once, as that object is destroyed, and then forgets them; so the routine
// clears hooked when it runs, and the next application object gets it added again.
// Thread-safe: only one of several concurrent callers adds the routine.
void hookApplicationTeardown(std::atomic_bool& hooked, QtCleanUpFunction routine);

} // namespace marlu
