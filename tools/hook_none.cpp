// hook_none.cpp - kestro's own build: no test events, every point empty.
#include "hook.h"

namespace hook {
void watch(Progress *) {}
void before_call(unsigned long) {}
void at_wait(unsigned long, unsigned) {}
void at_summary() {}
} // namespace hook
