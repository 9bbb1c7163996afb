/* The version that both modules carry in their version information; the
   About box's version line says the same. */
#ifndef VESK_VERSION_H
#define VESK_VERSION_H

#define VESK_VERSION_BINARY  1,1,0,0
#define VESK_VERSION_TEXT    "1.1"
#define VESK_COPYRIGHT_EN    "Copyright (C) the VESK developers."
#define VESK_COPYRIGHT_IT    "Copyright (C) gli sviluppatori di VESK."

#endif
