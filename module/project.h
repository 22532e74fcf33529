/*
 * The 16-byte block the editor keeps for this filter in each project file.
 */
#ifndef TESSAPINT_MODULE_PROJECT_H
#define TESSAPINT_MODULE_PROJECT_H

#include <stdint.h>

#include "host/filter.h"

enum { project_data_size = 16 };

/*
 * Four 32-bit words, saved as they lie in memory (little-endian on the
 * editor's platform), nothing before or after them:
 *   word 0..3  reserved; zero when the module loads, then whatever the last
 *              accepted project load brought, handed back unchanged on save.
 * The dithering never reads them; they keep projects written with this
 * filter round-tripping byte for byte.
 */
extern uint32_t project_data[4];

/* Reports the block's size in *size; copies the block into data unless data
 * is null. Always TRUE. */
BOOL HOST_CALL project_save(FILTER *fp, void *editp, void *data, int *size);

/* Takes the block from data when size is exactly 16; any other size is
 * ignored. Always TRUE. */
BOOL HOST_CALL project_load(FILTER *fp, void *editp, void *data, int size);

#endif
