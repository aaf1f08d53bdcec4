// SPDX-License-Identifier: MIT
// Blob streams: read a stored value straight from the engine in pieces, or write a new value
// into the record buffer (spilling to a private file when large); the field learns of the new
// value when the writing stream is destroyed.
#include <algorithm>
#include <climits>

#include "db/BlobStream.h"

#include "db/BlobBuffer.h"
#include "db/DataSet.h"
#include "db/RecordBuffer.h"

namespace fonora {

// A writing stream as its record buffer knows it: told when the record is gone.
class TBlobStreamWriter final : public TRecordBufferWriter {
 public:
  explicit TBlobStreamWriter(TBlobStream& Stream) : fStream(Stream) {}
  void RecordReleased() override { fStream.RecordReleased(); }

 private:
  TBlobStream& fStream;
};

TBlobStream::TBlobStream(TBlobField* Field, TRecordBuffer* Buffer, TBlobStreamMode Mode)
    : fField(Field), fRecord(Buffer), fMode(Mode) {
  Field->DataSet()->CheckActive();
  if (Mode != bmRead) {
    fRecord->CheckEditing(Field);
    fRecord->CheckCanModify();
  }
  fRecordSerial = fRecord->RecordSerial();
  if (Mode == bmWrite) {
    fBuffer = std::make_shared<TBlobBuffer>(fRecord->SpillThreshold());
  } else if (const TFieldValue* v = fRecord->FieldValue(Field->Index())) {
    if (v->Replaced)
      fBuffer = v->Blob;  // a newer value waits in the record buffer
    else
      fReader = fRecord->OpenStoredBlob(Field);
  }
  if (Mode == bmReadWrite) {
    // Edit a copy: the value in the record buffer (or stored) stays as it is until closing.
    auto copy = std::make_shared<TBlobBuffer>(fRecord->SpillThreshold());
    std::vector<uint8_t> piece(size_t{256} * 1024);
    for (int64_t pos = 0;;) {
      int32_t n = fReader ? fReader->ReadAt(pos, piece.data(), static_cast<int32_t>(piece.size()))
                  : fBuffer
                      ? fBuffer->ReadSome(pos, piece.data(), static_cast<int32_t>(piece.size()))
                      : 0;
      if (n <= 0) break;
      copy->WriteAt(pos, piece.data(), n);
      pos += n;
    }
    fReader.reset();
    fBuffer = std::move(copy);
  }
  if (Mode != bmRead) {
    fWriter = std::make_unique<TBlobStreamWriter>(*this);
    fRecord->AddWriter(fWriter.get());
  }
}

void TBlobStream::RecordReleased() {
  fField = nullptr;
  fRecord = nullptr;
}

TBlobStream::~TBlobStream() {
  if (fMode == bmRead || !fRecord) return;
  fRecord->RemoveWriter(fWriter.get());
  if (fFailed) return;  // the write raised: the field keeps its value
  try {
    fBuffer->Flush();
  } catch (const Exception& e) {
    // Too late to raise: the field takes a value that refuses to be posted, with the reason.
    fBuffer->MarkBroken(Format("The value written to field '%s' is incomplete: %s",
                               fField->FieldName(), e.Message()));
  }
  try {
    fRecord->SetBlobValue(fField, fBuffer, fRecordSerial);
  } catch (...) {
    // A destructor cannot raise; the only failures here are those of event handlers.
  }
}

int32_t TBlobStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = 0;
  if (fMode != bmRead && fBuffer) fBuffer->Flush();
  if (fReader)
    n = fReader->ReadAt(fPosition, Buffer, Count);
  else if (fBuffer)
    n = fBuffer->ReadSome(fPosition, Buffer, Count);
  fPosition += n;
  return n;
}

void TBlobStream::Flush() {
  if (fMode == bmRead || !fBuffer) return;
  try {
    fBuffer->Flush();
  } catch (...) {
    fFailed = true;
    throw;
  }
}

int32_t TBlobStream::Write(const void* Buffer, int32_t Count) {
  if (fMode == bmRead) throw Exception("Cannot write to a blob stream opened for reading");
  if (!fField)
    throw Exception("Cannot write to the blob stream: its record was posted, cancelled or closed");
  if (Count <= 0) return 0;
  try {
    fBuffer->WriteAt(fPosition, Buffer, Count);
  } catch (...) {
    fFailed = true;
    throw;
  }
  fPosition += Count;
  return Count;
}

int32_t TBlobStream::Seek(int32_t Offset, uint16_t Origin) {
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
  const int64_t p = base + Offset;
  if (p < 0 || p > INT32_MAX) return -1;
  fPosition = p;
  return static_cast<int32_t>(p);
}

int32_t TBlobStream::Size() {
  const int64_t s = fReader ? fReader->Size() : fBuffer ? fBuffer->Size() : 0;
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

void TBlobStream::SetSize(int32_t NewSize) {
  if (fMode == bmRead) throw Exception("Cannot resize a blob stream opened for reading");
  if (!fField)
    throw Exception("Cannot resize the blob stream: its record was posted, cancelled or closed");
  try {
    fBuffer->SetSize(NewSize);
  } catch (...) {
    fFailed = true;
    throw;
  }
}

bool TBlobStream::Spilled() const { return fBuffer && fBuffer->Spilled(); }

}  // namespace fonora
