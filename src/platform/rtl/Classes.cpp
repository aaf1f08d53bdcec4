// SPDX-License-Identifier: MIT
// The run-time class library (see Classes.h): class names, persistent assignment, byte streams
// over memory and files with their read-all and write-all errors, the pointer list and
// components with ownership and free notification.
#include "platform/rtl/Classes.h"

#include <cstdio>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace fonora {

// typeid on a polymorphic object yields its dynamic type, so a base-class pointer still gives the
// derived name. Inside a constructor or destructor it gives the class whose body is running.
std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so the owner releases it with free rather than
  // delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // When demangling fails, the mangled name is used, so callers still get some text.
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Drop namespaces: messages show the bare class name.
  if (auto pos = name.rfind("::"); pos != std::string::npos) name.erase(0, pos + 2);
  return name;
}

// ---- TPersistent ----

void TPersistent::Assign(TPersistent* Source) {
  // A class can support a copy from either side: by overriding Assign in the target or AssignTo in
  // the source. If neither does, A.Assign(B) runs B.AssignTo(A), which calls A.AssignError(B), so
  // the message names B as the source and A as the target.
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  std::string sourceName = Source ? Source->ClassName() : std::string("nil");
  throw Exception(Format("Cannot assign a %s to a %s", sourceName, ClassName()));
}

// ---- TStream ----

bool StreamOriginOf(int Whence, uint16_t& Origin) {
  switch (Whence) {
    case SEEK_SET:
      Origin = soFromBeginning;
      return true;
    case SEEK_CUR:
      Origin = soFromCurrent;
      return true;
    case SEEK_END:
      Origin = soFromEnd;
      return true;
    default:
      return false;
  }
}

int32_t TStream::Position() { return Seek(0, soFromCurrent); }

void TStream::SetPosition(int32_t Pos) { Seek(Pos, soFromBeginning); }

// The position is restored afterwards. A stream that cannot tell its position gives -1 before
// anything has moved.
int32_t TStream::Size() {
  int32_t pos = Seek(0, soFromCurrent);
  if (pos < 0) return -1;
  int32_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(int32_t) { throw Exception("Stream does not support resizing"); }

// A short count and a -1 both raise. Bytes transferred before the failure are not undone, so the
// position may have moved.
void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw Exception("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw Exception("Stream write error");
}

// Only a Count of 0 rewinds Source; any other count copies from where Source stands. An empty
// Source leaves Count at 0 and the loop is skipped.
int32_t TStream::CopyFrom(TStream* Source, int32_t Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  const int32_t result = Count;
  constexpr int32_t kChunk = 64 * 1024;
  // The buffer is never larger than one chunk: 150000 bytes go as 65536, 65536 and 18928.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(Count, kChunk)));
  while (Count > 0) {
    int32_t n = std::min(Count, kChunk);
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return result;
}

// ---- THandleStream / TFileStream ----

THandleStream::THandleStream(int Handle) : fHandle(Handle) {
  // The caller may still read errno of the open that made Handle.
  const int saved = errno;
  // A failing fcntl returns -1, which has every bit set, so such a descriptor also counts as
  // appending and its position is never remembered.
  fAppends = Handle < 0 || (::fcntl(Handle, F_GETFL) & O_APPEND) != 0;
  errno = saved;
}

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  // A single read may return less than asked, as pipes do, so it repeats until Count is reached or
  // the input ends. -1 is returned only when nothing was transferred; after a partial transfer the
  // caller gets the short count, with the reason in LastError.
  while (done < Count) {
    ssize_t n = ::read(fHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno);
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  // -1 means unknown and must not be added to; a known position of 100 becomes 120 after 20 bytes.
  if (fPosition >= 0) fPosition += done;
  return done;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    ssize_t n = ::write(fHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno);
      if (done == 0) return -1;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  if (fPosition >= 0) fPosition += done;
  return done;
}

int32_t THandleStream::Seek(int32_t Offset, uint16_t Origin) {
  // With the descriptor known to be at 100, Seek(0, soFromCurrent) and Seek(100, soFromBeginning)
  // both return 100 without lseek. Transfers can carry fPosition past INT32_MAX; then the real
  // lseek below runs and reports EFBIG.
  if (fPosition >= 0 && fPosition <= INT32_MAX &&
      ((Origin == soFromCurrent && Offset == 0) ||
       (Origin == soFromBeginning && Offset == fPosition)))
    return static_cast<int32_t>(fPosition);
  int whence;
  switch (Origin) {
    case soFromBeginning:
      whence = SEEK_SET;
      break;
    case soFromCurrent:
      whence = SEEK_CUR;
      break;
    case soFromEnd:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  off_t r = ::lseek(fHandle, Offset, whence);
  if (r < 0) {
    SetLastError(errno);
    return -1;
  }
  // A descriptor whose writes append stands wherever the file ends after each write.
  fPosition = fAppends ? -1 : r;
  // The descriptor has already moved here and fPosition holds its true place; only the 32-bit
  // result cannot express it.
  if (r > INT32_MAX) {
    SetLastError(EFBIG);
    return -1;
  }
  return static_cast<int32_t>(r);
}

void THandleStream::SetSize(int32_t NewSize) {
  if (NewSize < 0 || ::ftruncate(fHandle, NewSize) != 0)
    throw Exception(Format("Cannot resize stream: %s", SysErrorMessage(errno)));
  // ftruncate does not move the descriptor, so after shrinking below the position it is brought
  // back to the new end; otherwise the next write would leave a gap.
  if (Position() > NewSize) Seek(0, soFromEnd);
}

namespace {
int OpenFile(const std::string& Name, uint16_t Mode) {
  // fmCreate must be compared as a whole value first: its low two bits are 3, which the switch
  // below would take for read-only.
  if (Mode == fmCreate) return ::open(Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int flags = O_CLOEXEC;
  switch (Mode & 3) {
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  int fd = ::open(Name.c_str(), flags);
  if (fd >= 0) {
    // Opening a directory read-only succeeds on POSIX systems, so it is turned into a failure
    // here.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      // Set after close, which could change errno itself.
      errno = EISDIR;
      return -1;
    }
  }
  return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(OpenFile(FileName, Mode)), fFileName(FileName) {
  // errno still holds the reason from open, because the base constructor restores it.
  if (fHandle < 0) {
    const int err = errno;
    if (Mode == fmCreate)
      throw Exception(Format("Cannot create file %s. %s", FileName, SysErrorMessage(err)));
    throw Exception(Format("Cannot open file %s. %s", FileName, SysErrorMessage(err)));
  }
  // Positions are 32-bit: a larger file would be read or rewritten only in part.
  struct stat st;
  if (Mode != fmCreate && ::fstat(fHandle, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > MaxFileSize) {
    ::close(fHandle);
    // A constructor that throws never gets its own destructor run, and the base class does not
    // close the handle, so the descriptor is closed here.
    fHandle = -1;
    throw Exception(Format("%s: %s", FileName, FileTooLargeText()));
  }
}

TFileStream::~TFileStream() {
  if (fHandle >= 0) ::close(fHandle);
}

// ---- TMemoryStream ----

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || fPosition >= Size()) return 0;
  int32_t n = std::min(Count, Size() - fPosition);
  std::memcpy(Buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int64_t end = int64_t(fPosition) + Count;
  // A write that would end past the 32-bit range is refused whole, which WriteBuffer turns into an
  // exception.
  if (end > INT32_MAX) return 0;
  // The position may lie past the end after a seek. With 10 bytes stored and the position at 20,
  // writing 5 grows the data to 25 and bytes 10 to 19 become zero.
  if (end > Size()) {
    // At least doubling the capacity keeps many small writes from copying the data each time:
    // capacity 100 and end 120 reserve 200, while end 500 reserves 500.
    if (end > static_cast<int64_t>(fData.capacity()))
      fData.reserve(std::max<size_t>(static_cast<size_t>(end), fData.capacity() * 2));
    fData.resize(static_cast<size_t>(end));
  }
  std::memcpy(fData.data() + fPosition, Buffer, static_cast<size_t>(Count));
  fPosition = static_cast<int32_t>(end);
  return Count;
}

int32_t TMemoryStream::Seek(int32_t Offset, uint16_t Origin) {
  int64_t base;
  switch (Origin) {
    case soFromBeginning:
      base = 0;
      break;
    case soFromCurrent:
      base = fPosition;
      break;
    case soFromEnd:
      base = Size();
      break;
    default:
      return -1;
  }
  // Summed in 64 bits so that the range check sees the true value. Positions past the end are
  // allowed; Read returns 0 there.
  int64_t p = base + Offset;
  if (p < 0 || p > INT32_MAX) return -1;
  fPosition = static_cast<int32_t>(p);
  return fPosition;
}

void TMemoryStream::SetSize(int32_t NewSize) {
  if (NewSize < 0) throw Exception("Cannot resize stream: negative size");
  fData.resize(static_cast<size_t>(NewSize));
  if (fPosition > NewSize) fPosition = NewSize;
}

void TMemoryStream::Clear() {
  fData.clear();
  fData.shrink_to_fit();
  fPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  int32_t n = Stream->Size();
  // A size of -1 raises here, before the old contents are touched.
  SetSize(n);
  fPosition = 0;
  if (n > 0) Stream->ReadBuffer(fData.data(), n);
}

// Writes the whole contents whatever fPosition is, at the place where Stream stands.
void TMemoryStream::SaveToStream(TStream* Stream) {
  if (!fData.empty()) Stream->WriteBuffer(fData.data(), Size());
}

// ---- TList ----

void* TList::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw Exception(Format("List index out of bounds (%d)", Index));
  return fItems[static_cast<size_t>(Index)];
}

int32_t TList::Add(void* Item) {
  fItems.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int32_t Index, void* Item) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) throw Exception(Format("List index out of bounds (%d)", Index));
  fItems.insert(fItems.begin() + Index, Item);
}

void TList::Delete(int32_t Index) {
  Items(Index);  // bounds check
  fItems.erase(fItems.begin() + Index);
}

int32_t TList::IndexOf(void* Item) const {
  auto it = std::find(fItems.begin(), fItems.end(), Item);
  return it == fItems.end() ? -1 : static_cast<int32_t>(it - fItems.begin());
}

// Removes the first match only and returns the index it had, or -1: removing A from A, B, A
// returns 0 and leaves B, A.
int32_t TList::Remove(void* Item) {
  int32_t i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Tell everyone who asked, then drop the links both ways.
  auto notifies = fFreeNotifies;
  // The loop runs over a copy, so a handler may call RemoveFreeNotification without disturbing it.
  fFreeNotifies.clear();
  for (TComponent* c : notifies) {
    // Derived parts of this object are already destroyed, so a receiver can use the pointer to
    // drop its references but not to reach derived members.
    c->Notification(this, opRemove);
    auto& back = c->fFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
  }
  // Owned components go last first.
  while (!fComponents.empty()) {
    // The last entry is fetched anew each round because a child's destructor may delete siblings,
    // which remove themselves from the list.
    TComponent* c = fComponents.back();
    fComponents.pop_back();
    // Cleared first so that the child's destructor does not call back into RemoveComponent. Owned
    // components are deleted, so one that is not on the heap must be destroyed before its owner.
    c->fOwner = nullptr;
    delete c;
  }
  if (fOwner) fOwner->RemoveComponent(this);
}

// Searches direct children only, with an exact, case-sensitive match; the first one wins.
TComponent* TComponent::FindComponent(const std::string& AName) const {
  for (TComponent* c : fComponents)
    if (c->fName == AName) return c;
  return nullptr;
}

// The link works both ways: AComponent is also notified when this object goes. Asking twice adds
// nothing.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  auto add = [](std::vector<TComponent*>& V, TComponent* C) {
    if (std::find(V.begin(), V.end(), C) == V.end()) V.push_back(C);
  };
  // Mutual, so that whichever goes first unlinks the other.
  add(AComponent->fFreeNotifies, this);
  add(fFreeNotifies, AComponent);
}

// Drops both directions, so a request that AComponent made about this object ends too.
void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  auto& a = AComponent->fFreeNotifies;
  a.erase(std::remove(a.begin(), a.end(), this), a.end());
  fFreeNotifies.erase(std::remove(fFreeNotifies.begin(), fFreeNotifies.end(), AComponent),
                      fFreeNotifies.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* C) {
  fComponents.push_back(C);
  C->fOwner = this;
}

void TComponent::RemoveComponent(TComponent* C) {
  fComponents.erase(std::remove(fComponents.begin(), fComponents.end(), C), fComponents.end());
  C->fOwner = nullptr;
}

}  // namespace fonora
