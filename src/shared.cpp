// SPDX-License-Identifier: MIT
// The shared library's own translation unit, empty: libfonora.so is made of the subsystems'
// objects, linked in whole (cmake/FonoraInstall.cmake). A library target needs one source.
