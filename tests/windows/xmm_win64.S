# SPDX-License-Identifier: MIT
# Helpers of the XMM6-XMM15 test (windows_test.cpp), in assembly so that no
# compiled code stands between them and the registers:
#   xmmPatternEntry   a job entry that loads the entry pattern into XMM6-15
#                     and calls gXmmTarget with its own arguments, as an
#                     engine holding values there would;
#   clobberingAccessor  fills XMM6-15 with the clobber pattern, as a job body
#                     holding values there would, then jumps to gAccessorTarget;
#   recordingAbort    stores XMM6-15 in gXmmAtAbort as the engine's abort finds
#                     them, then jumps to gAbortTarget.
# Pattern bytes: 0x60 + k in every byte of XMM(6 + k) on entry, 0xC0 + k after
# a clobber.

    .section .rdata,"dr"
    .p2align 4
entryPattern:
    .fill 16, 1, 0x60
    .fill 16, 1, 0x61
    .fill 16, 1, 0x62
    .fill 16, 1, 0x63
    .fill 16, 1, 0x64
    .fill 16, 1, 0x65
    .fill 16, 1, 0x66
    .fill 16, 1, 0x67
    .fill 16, 1, 0x68
    .fill 16, 1, 0x69
clobberPattern:
    .fill 16, 1, 0xC0
    .fill 16, 1, 0xC1
    .fill 16, 1, 0xC2
    .fill 16, 1, 0xC3
    .fill 16, 1, 0xC4
    .fill 16, 1, 0xC5
    .fill 16, 1, 0xC6
    .fill 16, 1, 0xC7
    .fill 16, 1, 0xC8
    .fill 16, 1, 0xC9

    .data
    .p2align 4
    .globl gXmmAtAbort
gXmmAtAbort:
    .fill 160, 1, 0
    .globl gXmmTarget
gXmmTarget:
    .quad 0
    .globl gAccessorTarget
gAccessorTarget:
    .quad 0
    .globl gAbortTarget
gAbortTarget:
    .quad 0

    .text

.macro LOAD_XMM table
    movups \table+0*16(%rip), %xmm6
    movups \table+1*16(%rip), %xmm7
    movups \table+2*16(%rip), %xmm8
    movups \table+3*16(%rip), %xmm9
    movups \table+4*16(%rip), %xmm10
    movups \table+5*16(%rip), %xmm11
    movups \table+6*16(%rip), %xmm12
    movups \table+7*16(%rip), %xmm13
    movups \table+8*16(%rip), %xmm14
    movups \table+9*16(%rip), %xmm15
.endm

# Keeps its caller's XMM6-15 (saved with unwind data, so an unwinding longjmp
# through it puts them back too).
    .globl xmmPatternEntry
    .def xmmPatternEntry; .scl 2; .type 32; .endef
    .p2align 4
xmmPatternEntry:
    .seh_proc xmmPatternEntry
    sub $216, %rsp
    .seh_stackalloc 216
    movaps %xmm6, 48+0*16(%rsp)
    .seh_savexmm %xmm6, 48+0*16
    movaps %xmm7, 48+1*16(%rsp)
    .seh_savexmm %xmm7, 48+1*16
    movaps %xmm8, 48+2*16(%rsp)
    .seh_savexmm %xmm8, 48+2*16
    movaps %xmm9, 48+3*16(%rsp)
    .seh_savexmm %xmm9, 48+3*16
    movaps %xmm10, 48+4*16(%rsp)
    .seh_savexmm %xmm10, 48+4*16
    movaps %xmm11, 48+5*16(%rsp)
    .seh_savexmm %xmm11, 48+5*16
    movaps %xmm12, 48+6*16(%rsp)
    .seh_savexmm %xmm12, 48+6*16
    movaps %xmm13, 48+7*16(%rsp)
    .seh_savexmm %xmm13, 48+7*16
    movaps %xmm14, 48+8*16(%rsp)
    .seh_savexmm %xmm14, 48+8*16
    movaps %xmm15, 48+9*16(%rsp)
    .seh_savexmm %xmm15, 48+9*16
    .seh_endprologue
    LOAD_XMM entryPattern
    movl 216+40(%rsp), %eax
    movl %eax, 32(%rsp)
    call *gXmmTarget(%rip)
    movaps 48+0*16(%rsp), %xmm6
    movaps 48+1*16(%rsp), %xmm7
    movaps 48+2*16(%rsp), %xmm8
    movaps 48+3*16(%rsp), %xmm9
    movaps 48+4*16(%rsp), %xmm10
    movaps 48+5*16(%rsp), %xmm11
    movaps 48+6*16(%rsp), %xmm12
    movaps 48+7*16(%rsp), %xmm13
    movaps 48+8*16(%rsp), %xmm14
    movaps 48+9*16(%rsp), %xmm15
    add $216, %rsp
    ret
    .seh_endproc

    .globl clobberingAccessor
    .def clobberingAccessor; .scl 2; .type 32; .endef
    .p2align 4
clobberingAccessor:
    LOAD_XMM clobberPattern
    jmp *gAccessorTarget(%rip)

    .globl recordingAbort
    .def recordingAbort; .scl 2; .type 32; .endef
    .p2align 4
recordingAbort:
    movups %xmm6, gXmmAtAbort+0*16(%rip)
    movups %xmm7, gXmmAtAbort+1*16(%rip)
    movups %xmm8, gXmmAtAbort+2*16(%rip)
    movups %xmm9, gXmmAtAbort+3*16(%rip)
    movups %xmm10, gXmmAtAbort+4*16(%rip)
    movups %xmm11, gXmmAtAbort+5*16(%rip)
    movups %xmm12, gXmmAtAbort+6*16(%rip)
    movups %xmm13, gXmmAtAbort+7*16(%rip)
    movups %xmm14, gXmmAtAbort+8*16(%rip)
    movups %xmm15, gXmmAtAbort+9*16(%rip)
    jmp *gAbortTarget(%rip)
