#pragma once
// Marks the functions and classes that libquorvex.so exports; everything else is hidden.
#if defined(QUORVEX_BUILDING)
#define QUORVEX_API __attribute__((visibility("default")))
#else
#define QUORVEX_API
#endif
