// SPDX-License-Identifier: MIT
// The one way bytes are copied between a take, a blob field and a file: in pieces of a fixed
// size, from where the source stands, while fewer bytes than the source's size (asked anew
// before every piece, since a source may still grow or shrink) are copied and a read delivers
// bytes. Each write moves the whole piece or raises "Stream write error" with the reason. The
// caller decides what a shortfall means (a take that must be whole raises; an import or an
// export stops where the source ends) and writes out a buffering destination itself.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.h"

namespace fonora {

// Answers the bytes copied.
int64_t CopyInPieces(TStream& From, TStream& To, int32_t PieceSize);

}  // namespace fonora
