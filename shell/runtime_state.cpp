/*
 * Defines the one shared record; its member initialisers give the starting values.
 */
#include "shell/runtime_state.h"

RunTimeState RunTime;
