// interrupt.cpp - what the first and the second interrupt do, the same on every platform.
#include "interrupt.h"

namespace interrupt {

Plan plan;

bool interrupted()
{
    return plan.count.load() > 0;
}

// The first only counts: the run looks at it between calls. The second pulls the simulated device
// from the bus, so that the call under way ends at its next time-out and is dropped; with the real
// ports nothing can end the call early, so kestro ends now, or as soon as a write in hand is whole.
void on_interrupt()
{
    if (plan.count.fetch_add(1) == 0)
        return;
    if (plan.unplug != nullptr) {
        plan.unplug->store(true);
        return;
    }
    if (plan.writing.load())
        plan.end_after_write.store(true);
    else
        end_now();
}

void write_done()
{
    plan.writing.store(false);
    if (plan.end_after_write.load())
        end_now();
}

} // namespace interrupt
