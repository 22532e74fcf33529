/*
 * What the editor sees of the module: the filter descriptor and its export.
 */
#ifndef TESSAPINT_MODULE_DESCRIPTOR_H
#define TESSAPINT_MODULE_DESCRIPTOR_H

#include "host/filter.h"

extern FILTER_DLL filter_table;

/* The module's one export: the address of filter_table, the same on every
 * call. */
extern "C" HOST_EXPORT FILTER_DLL *HOST_CALL GetFilterTable(void);

#endif
