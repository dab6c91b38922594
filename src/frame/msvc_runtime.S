# SPDX-License-Identifier: MIT
# What code compiled for the MSVC environment asks of the C runtime, which the
# library does without.
#
# __chkstk(rax = frame size): touches each 4 KiB page from the caller's stack
# pointer down to rsp - rax, so that the guard page below the committed stack
# is met in order and the system commits the next page; a frame larger than a
# page (the batch job's) would otherwise jump past the guard page. Keeps every
# register but the flags, as the compiler expects; the caller moves rsp.
    .text
    .globl __chkstk
    .def __chkstk; .scl 2; .type 32; .endef
    .p2align 4
__chkstk:
    push %rcx
    push %rax
    leaq 24(%rsp), %rcx         # the caller's rsp, above our two pushes and the return address
    subq %rax, %rcx             # the lowest address the frame will use
    jb 3f
    movq %rsp, %rax
1:  cmpq %rcx, %rax
    jbe 2f
    subq $0x1000, %rax
    testq %rax, (%rax)
    jmp 1b
2:  pop %rax
    pop %rcx
    ret
3:  ud2                         # a frame larger than the address space

# _fltused: the linker asks for it wherever floating point is used.
    .data
    .globl _fltused
    .p2align 2
_fltused:
    .long 0
