// The filter table the host reads when it loads the module.
#pragma once

#include "shell/host_interface.h"

#if defined(_WIN32)
#define MOKURINA_EXPORT extern "C" __declspec(dllexport)
#else
#define MOKURINA_EXPORT extern "C"
#endif

const int FILTER_FLAGS = FILTER_FLAG_MAIN_MESSAGE | FILTER_FLAG_EX_INFORMATION;
#define FILTER_NAME "Mokurina"
#define FILTER_INFORMATION "Mokurina Ver0.52 by Tessaro"

// Returns the one static FILTER_DLL record, the same on every call.
MOKURINA_EXPORT FILTER_DLL* WINAPI GetFilterTable(void);
