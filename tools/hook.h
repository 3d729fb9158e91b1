// hook.h - the points of a run where a test may land an interrupt: before a call, at a wait of a
// call, and while the summary is written. kestro leaves them empty; kestro_hooked, a test build,
// delivers what KESTRO_TEST_EVENTS names there, through the entry the platform's handlers call.
#ifndef KESTRO_HOOK_H
#define KESTRO_HOOK_H

class Progress;

namespace hook {

void watch(Progress *progress);                  // the line a TICK event draws
void before_call(unsigned long call);            // before call `call` (1-based) begins
void at_wait(unsigned long call, unsigned wait); // at the first status read of wait `wait` (1-based)
void at_summary();                               // the summary is being written

} // namespace hook

#endif
