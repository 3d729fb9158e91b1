// emulated_host.h - the emulated run's host side: the shipped DLL, loaded once, and calls into it.
#ifndef KESTRO_TEST_EMULATED_HOST_H
#define KESTRO_TEST_EMULATED_HOST_H

#include "emulated_dll.h"

#include <cstdint>
#include <vector>

// The file the run was given, as it is on disk, and the machine made from it at start-up.
std::vector<uint8_t> shipped_file();
EmulatedDll &shipped_dll();

// One call on the current bus and clock; a call that does not return, moves ESP or loses a
// callee-saved register fails the test that made it.
int32_t call_emulated(EmulatedDll &dll, uint32_t fn, uint8_t *bytes, size_t size, size_t offset);

// For as long as it lives, the tables' library() enters `fn` of this DLL instead of the shipped one.
class TablesCall {
public:
    TablesCall(EmulatedDll &dll, uint32_t fn);
    ~TablesCall();
    TablesCall(const TablesCall &) = delete;
    TablesCall &operator=(const TablesCall &) = delete;

private:
    EmulatedDll *dll_;
    uint32_t fn_;
};

#endif
