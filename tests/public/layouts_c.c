// SPDX-License-Identifier: MIT
/* The public header as a C99 compiler sees it, pedantic: its layout checks
   hold in C as they do in C++ (where the library and every test include it). */
#include "renderjobs.h"

int renderjobsPublicHeaderCompilesAsC99(void) { return RENDERJOBS_BATCH_SIZE; }
