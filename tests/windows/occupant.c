// SPDX-License-Identifier: MIT
/* A DLL with nothing in it, linked at the library's preferred base: loaded
   first, it makes the loader relocate the library. */
int renderjobsOccupant = 1;
