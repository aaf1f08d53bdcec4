// SPDX-License-Identifier: MIT
// The byte-stream adapters (see TVxTStream.h): a TVxStream over a TStream somebody else owns,
// and the file and memory streams that own theirs. Seek origins are mapped explicitly.
#include "streams/TVxTStream.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

// ---- TVxTStream ----

int32_t TVxTStream::GetPosition() { return fStream->Seek(0, soFromCurrent); }

int32_t TVxTStream::Read(const TVxMemBlock& Block) {
  const int32_t n = fStream->Read(BlockPtr(Block), Block.Size);
  SetLastError(fStream->LastError());
  return n;
}

int32_t TVxTStream::Write(const TVxMemBlock& Block) {
  const int32_t n = fStream->Write(BlockPtr(Block), Block.Size);
  SetLastError(fStream->LastError());
  return n;
}

bool TVxTStream::Seek(const TVxSeekRequest& Request) {
  uint16_t origin;
  switch (Request.Origin) {
    case sorBeginning:
      origin = soFromBeginning;
      break;
    case sorEnd:
      origin = soFromEnd;
      break;
    case sorCurrent:
      origin = soFromCurrent;
      break;
    default:
      throw Exception();
  }
  const bool done = fStream->Seek(Request.Offset, origin) != -1;
  SetLastError(fStream->LastError());
  return done;
}

// ---- TVxFileStream ----

TVxFileStream::TVxFileStream(std::unique_ptr<TFileStream> Stream)
    : TVxTStream(Stream.get()), fOwned(std::move(Stream)) {}

TVxFileStream::~TVxFileStream() {
  // The stream part first (its adapter), then the file.
  DestroyAdapter();
  fStream = nullptr;
  fOwned.reset();
}

// ---- TVxMemoryStream ----

TVxMemoryStream::TVxMemoryStream()
    : TVxTStream(nullptr), fOwned(std::make_unique<TMemoryStream>()) {
  fStream = fOwned.get();
}

TVxMemoryStream::~TVxMemoryStream() {
  DestroyAdapter();
  fStream = nullptr;
  fOwned.reset();
}

}  // namespace fonora
