// SPDX-License-Identifier: MIT
#include "common/ApplicationTeardown.h"

namespace marlu {

// Tests for an application object before exchanging the flag, so a call made too early leaves it
// clear.
void hookApplicationTeardown(std::atomic_bool& hooked, QtCleanUpFunction routine)
{
    if (QCoreApplication::instance() && !hooked.exchange(true))
        qAddPostRoutine(routine);
}

} // namespace marlu
