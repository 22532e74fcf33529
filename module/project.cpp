/*
 * Keeps the filter's 16-byte project block in one module-wide array that `project_save` copies out
 * and `project_load` overwrites. Every later save hands back the last load that was accepted.
 */
#include "module/project.h"

#include <string.h>

uint32_t project_data[4] = {0, 0, 0, 0};

static_assert(sizeof project_data == project_data_size);

BOOL HOST_CALL project_save(FILTER *, void *, void *data, int *size)
{
    *size = project_data_size;
    if (data != nullptr)
        memcpy(data, project_data, project_data_size);
    return TRUE;
}

BOOL HOST_CALL project_load(FILTER *, void *, void *data, int size)
{
    if (size == project_data_size && data != nullptr)
        memcpy(project_data, data, project_data_size);
    return TRUE;
}
