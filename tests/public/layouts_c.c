/* The public header as a C99 compiler lays it out: every offset and size of
   tests/public/layouts.h, in its order. */
#include <stddef.h>

#include "renderjobs.h"
#include "public/layouts.h"

#define FROM_C_FIELD(publicType, libraryType, field) offsetof(publicType, field),
#define FROM_C_SIZE(publicType, libraryType) sizeof(publicType),

static const size_t layoutsFromC[] = {RENDERJOBS_PUBLIC_LAYOUTS(FROM_C_FIELD, FROM_C_SIZE)};

const size_t* renderjobsPublicLayoutsFromC(size_t* count) {
    *count = sizeof layoutsFromC / sizeof layoutsFromC[0];
    return layoutsFromC;
}
