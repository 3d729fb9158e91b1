// call_stdcall_i386.cpp - call fm_kestro through a thunk that measures ESP across the call.
#include "call_kestro.h"

#include <gtest/gtest.h>

// int32_t kestro_call_measuring_esp(fn, buffer, int32_t *esp_moved), cdecl. It pushes the one
// argument itself and calls, so the compiler's idea of fn's convention plays no part. A stdcall
// callee pops its argument and leaves ESP where it was before the push; a cdecl one leaves it 4
// lower. ESI, which every callee preserves, holds the value to compare with and to restore.
extern "C" int32_t kestro_call_measuring_esp(fm_kestro_fn fn, uint8_t *buffer, int32_t *esp_moved);
__asm__(".text\n"
        ".globl _kestro_call_measuring_esp\n"
        "_kestro_call_measuring_esp:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %esi\n"
        "    movl %esp, %esi\n"     // ESP before the argument goes on the stack
        "    pushl 12(%ebp)\n"      // buffer
        "    call *8(%ebp)\n"       // fn; EAX holds its result from here on
        "    movl %esp, %ecx\n"
        "    subl %esi, %ecx\n"     // 0 for stdcall, -4 for cdecl
        "    movl %esi, %esp\n"     // whatever the callee left, the caller's frame is whole again
        "    movl 16(%ebp), %edx\n"
        "    movl %ecx, (%edx)\n"
        "    popl %esi\n"
        "    popl %ebp\n"
        "    ret\n");

int32_t call_kestro(fm_kestro_fn fn, uint8_t *buffer)
{
    int32_t esp_moved = 0;
    const int32_t result = kestro_call_measuring_esp(fn, buffer, &esp_moved);
    EXPECT_EQ(esp_moved, 0) << "fm_kestro moved ESP by " << esp_moved
                            << " bytes across the call: it is not stdcall (a cdecl callee leaves -4)";
    return result;
}
