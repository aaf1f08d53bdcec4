// SPDX-License-Identifier: MIT
// FONORA_API marks what libfonora.so exports: the classes and free functions of the installed
// headers, and the few calls of private headers that the project's own programs (the fonora
// tool, the demo, the widgets library) make through the shared library. Everything else is built
// hidden (-fvisibility=hidden), so the exported symbols are the API and nothing besides; they are
// committed in symbols/libfonora.txt, which a test compares with the built library.
#pragma once

#if defined(__GNUC__)
#define FONORA_API __attribute__((visibility("default")))
#else
#define FONORA_API
#endif
