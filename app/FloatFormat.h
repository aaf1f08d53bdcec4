// SPDX-License-Identifier: MIT
// The desktop run time's general number format, as its Format function applies it to "%g".
//
// It differs from C's printf: the default precision is 15 significant digits (not 6), the
// exponent form is written with a capital E, a sign only when negative and at least three
// digits ("1.2E008"), and the fixed form is kept while the integer part has no more digits
// than the precision and the value is at least 0.00001. Trailing zeros are dropped, and the
// width pads on the left with blanks. The statistics texts of the main form use it.
#pragma once

#include <string>

namespace fonora {

// Value in the general format with the given minimum Width and Precision (significant
// digits; 0 or less means 15, more than 18 means 18).
std::string FormatGeneral(double Value, int Width = 0, int Precision = 0);

}  // namespace fonora
