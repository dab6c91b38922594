# SPDX-License-Identifier: MIT
# Win64 job entries and the abort forwarder. The Windows x86-64 convention
# makes XMM6-XMM15 callee-saved, so a failure that leaves a job through the
# engine's abort must hand the engine the caller's values. Compiled code may
# move register work ahead of inline assembly, so the entries are written here:
# each records XMM6-XMM15 in a JobFrame on its own stack before any compiled
# code runs, then calls the job's C++ entry with that frame. The forwarder
# reloads them from the failing frame right before it calls the engine's abort.
# Both carry unwind data, so an engine may leave the abort by unwinding.

#include "frame/entry_win64.inc"

    .text

JOB_ENTRY 670478f3fb3f285eeace534fbe61a03e, entryInstanceTransform
JOB_ENTRY fbc079948c97a98cd097eb9cc996cc4a, entryBoxDepthRange
JOB_ENTRY aa309157da5950aa53ed6075709e6e40, entryInstanceBatch
JOB_ENTRY 2230a143748f5ecbc3a89a75bf0ad747, entryLightDepthRange

# abortForwarder(exceptionTypeName, message): unlinkFailingFrame unlinks the
# failing entry's frame, stores it at 32(%rsp) and returns the engine's abort;
# then XMM6-15 come back from the frame and the abort gets both texts.
    .globl abortForwarder
    .def abortForwarder; .scl 2; .type 32; .endef
    .p2align 4
abortForwarder:
    .seh_proc abortForwarder
    push %rsi
    .seh_pushreg %rsi
    push %rdi
    .seh_pushreg %rdi
    sub $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    movq %rcx, %rsi
    movq %rdx, %rdi
    leaq 32(%rsp), %rcx
    call unlinkFailingFrame
    movq 32(%rsp), %rcx
    movaps SAVED_AT-FRAME_AT+0*16(%rcx), %xmm6
    movaps SAVED_AT-FRAME_AT+1*16(%rcx), %xmm7
    movaps SAVED_AT-FRAME_AT+2*16(%rcx), %xmm8
    movaps SAVED_AT-FRAME_AT+3*16(%rcx), %xmm9
    movaps SAVED_AT-FRAME_AT+4*16(%rcx), %xmm10
    movaps SAVED_AT-FRAME_AT+5*16(%rcx), %xmm11
    movaps SAVED_AT-FRAME_AT+6*16(%rcx), %xmm12
    movaps SAVED_AT-FRAME_AT+7*16(%rcx), %xmm13
    movaps SAVED_AT-FRAME_AT+8*16(%rcx), %xmm14
    movaps SAVED_AT-FRAME_AT+9*16(%rcx), %xmm15
    movq %rsi, %rcx
    movq %rdi, %rdx
    call *%rax
    ud2
    .seh_endproc
