// SPDX-License-Identifier: MIT
// CopyInPieces: one buffer of PieceSize bytes, reused for every piece.
#include "session/PieceCopy.h"

#include <vector>

#include "platform/rtl/SysUtils.h"

namespace fonora {

int64_t CopyInPieces(TStream& From, TStream& To, int32_t PieceSize) {
  std::vector<uint8_t> piece(static_cast<size_t>(PieceSize));
  int64_t copied = 0;
  while (copied < From.Size()) {
    const int32_t n = From.Read(piece.data(), PieceSize);
    if (n <= 0) break;
    if (To.Write(piece.data(), n) != n) {
      const int error = To.LastError();
      throw Exception(error ? "Stream write error: " + SysErrorMessage(error)
                            : std::string("Stream write error"));
    }
    copied += n;
  }
  return copied;
}

}  // namespace fonora
