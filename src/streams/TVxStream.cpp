// SPDX-License-Identifier: MIT
// The stream interface (see TVxStream.h): the defaults that answer failure in-band, the byte
// stream view, the window stream and the combined stream that owns a pipeline.
#include "streams/TVxStream.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

// ---- TVxStream ----

TVxStream::TVxStream() = default;

// Defined here, where TStreamStream is a complete type, because the unique_ptr member has to
// delete one.
TVxStream::~TVxStream() = default;

int32_t TVxStream::GetPosition() { return -1; }

TVxFormat* TVxStream::GetFormat() { return nullptr; }

int32_t TVxStream::Read(const TVxMemBlock&) { return -1; }

int32_t TVxStream::Write(const TVxMemBlock&) { return -1; }

bool TVxStream::Seek(const TVxSeekRequest&) { return false; }

bool TVxStream::Finish() { return true; }

// Works through the virtual GetPosition and Seek, so a descendant that overrides both gets a size
// for free. At position 100 of a 4000-byte stream it seeks to the end, reads 4000, seeks back to
// 100 and answers 4000.
int32_t TVxStream::GetSize() {
  const int32_t position = GetPosition();
  if (position == -1) return -1;
  // The failed seek may still have moved the stream, so the old position is asked for again; the
  // answer is -1 either way.
  if (!Seek(SeekRequestEnd(0))) {
    Seek(SeekRequestBeginning(position));
    return -1;
  }
  const int32_t size = GetPosition();
  // A size is withheld when the position is lost, because a caller who trusted it would go on
  // reading or writing at the wrong place.
  if (!Seek(SeekRequestBeginning(position))) return -1;
  return size;
}

TStream* TVxStream::AsTStream() {
  if (!fAdapter) fAdapter = std::make_unique<TStreamStream>(this);
  return fAdapter.get();
}

// Does nothing when no adapter was made. A later AsTStream would create a new one, so call this
// only during destruction.
void TVxStream::DestroyAdapter() { fAdapter.reset(); }

// ---- TStreamStream ----

int32_t TStreamStream::Read(void* Buffer, int32_t Count) {
  const int32_t n = fStream->Read(MakeMemBlockAt(Buffer, Count));
  // Copied after successful calls too, so no reason from an earlier transfer lingers in the
  // adapter.
  SetLastError(fStream->LastError());
  return n;
}

int32_t TStreamStream::Write(const void* Buffer, int32_t Count) {
  const int32_t n = fStream->Write(MakeMemBlockAt(Buffer, Count));
  SetLastError(fStream->LastError());
  return n;
}

int32_t TStreamStream::Seek(int32_t Offset, uint16_t Origin) {
  TVxSeekRequest request;
  switch (Origin) {
    case soFromBeginning:
      request = SeekRequestBeginning(Offset);
      break;
    case soFromCurrent:
      request = SeekRequestCurrent(Offset);
      break;
    case soFromEnd:
      request = SeekRequestEnd(Offset);
      break;
    default:
      throw Exception();
  }
  if (!fStream->Seek(request)) {
    SetLastError(fStream->LastError());
    return -1;
  }
  return fStream->GetPosition();
}

// ---- TVxChildStream ----

TVxChildStream::TVxChildStream(TVxStream* Parent, const TVxMemBlock& Window)
    : fParent(Parent), fCursor(InitCursor(Window)) {}

int32_t TVxChildStream::GetPosition() { return fCursor.Position; }

int32_t TVxChildStream::Read(const TVxMemBlock& Block) {
  // A negative size would be taken as a huge unsigned request and fill a buffer that was
  // never offered.
  if (Block.Size < 0) return -1;
  // Taken before CursorTake moves the cursor on. With a window starting at 1000, the cursor at 20
  // and 30 bytes left, a request for 50 seeks the parent to 1020 and asks it for 30.
  const uintptr_t address = CursorAddress(fCursor);
  // The cursor advances before any data moves; a failing parent does not take it back.
  const int32_t n = static_cast<int32_t>(CursorTake(fCursor, static_cast<uint32_t>(Block.Size)));
  if (n == 0) return 0;
  if (address > static_cast<uintptr_t>(INT32_MAX)) return -1;
  // The parent is positioned for every transfer, since its other users may have moved it in
  // between.
  if (!fParent->Seek(SeekRequestBeginning(static_cast<int32_t>(address))))
    return PassOn(-1, fParent);
  return PassOn(fParent->Read(MakeMemBlock(Block.Data, n)), fParent);
}

int32_t TVxChildStream::Write(const TVxMemBlock& Block) {
  // Leaves before CursorExtend, so an empty write touches neither the cursor nor the parent.
  if (Block.Size == 0) return 0;
  if (Block.Size < 0) return -1;
  const uintptr_t address = CursorAddress(fCursor);
  CursorExtend(fCursor, Block.Size);
  if (address > static_cast<uintptr_t>(INT32_MAX)) return -1;
  if (!fParent->Seek(SeekRequestBeginning(static_cast<int32_t>(address))))
    return PassOn(-1, fParent);
  return PassOn(fParent->Write(Block), fParent);
}

bool TVxChildStream::Seek(const TVxSeekRequest& Request) { return CursorSeek(fCursor, Request); }

// ---- TVxCombinedStream ----

TVxCombinedStream::TVxCombinedStream(const TList* Streams) {
  Check(Streams != nullptr && Streams->Count() > 0);
  fStreams.reserve(static_cast<size_t>(Streams->Count()));
  for (int32_t i = 0; i < Streams->Count(); ++i)
    fStreams.push_back(static_cast<TVxStream*>(Streams->Items(i)));
  fLast = fStreams.back();
}

TVxCombinedStream::TVxCombinedStream(std::vector<std::unique_ptr<TVxStream>> Streams) {
  Check(!Streams.empty());
  // Reserving first means a failed allocation happens while the unique_ptrs still own the streams;
  // the push_backs then cannot throw and lose a released pointer.
  fStreams.reserve(Streams.size());
  for (auto& s : Streams) fStreams.push_back(s.release());
  fLast = fStreams.back();
}

TVxCombinedStream::~TVxCombinedStream() {
  fLast = nullptr;
  // The vector holds plain pointers and would free nothing itself.
  while (!fStreams.empty()) {
    delete fStreams.back();
    fStreams.pop_back();
  }
}

int32_t TVxCombinedStream::GetPosition() { return fLast->GetPosition(); }

TVxFormat* TVxCombinedStream::GetFormat() { return fLast->GetFormat(); }

int32_t TVxCombinedStream::Read(const TVxMemBlock& Block) {
  // The read runs before PassOn's body, so the reason fetched belongs to this call.
  return PassOn(fLast->Read(Block), fLast);
}

int32_t TVxCombinedStream::Write(const TVxMemBlock& Block) {
  return PassOn(fLast->Write(Block), fLast);
}

bool TVxCombinedStream::Seek(const TVxSeekRequest& Request) {
  return PassOn(fLast->Seek(Request), fLast);
}

bool TVxCombinedStream::Finish() {
  bool ok = true;
  int failure = 0;
  for (auto it = fStreams.rbegin(); it != fStreams.rend(); ++it) {
    // Finish stands left of the && so that it runs for every member; with ok first, one failure
    // would skip the rest. If members 2 and 0 of three fail, member 2's reason is kept.
    if (!(*it)->Finish() && ok) {
      ok = false;
      failure = (*it)->LastError();
    }
  }
  // Stores 0 when all succeeded, clearing any earlier reason.
  SetLastError(failure);
  return ok;
}

}  // namespace fonora
