// SPDX-License-Identifier: MIT
// Blob streams: read or replace the value of a blob field of a data set's current record.
// Reading is served from the stored value (in pieces, straight from the database) unless the
// record buffer holds a newer value. Writing needs edit or insert state; the stream collects
// a new value (in memory, spilling to a private temporary file once it grows beyond a few
// megabytes) that replaces the field's value in the record buffer when the stream is
// destroyed; the data set then reports the field changed.
//
// Threads: a stream opened for reading may be read from one other thread (the playing thread)
// while it lives.
#pragma once

#include <cstdint>
#include <memory>

#include "db/DBEngine.h"
#include "db/Fields.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TBlobBuffer;
class TBlobStreamWriter;
class TRecordBuffer;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class FONORA_API TBlobStream : public TStream {
 public:
  // Made by TDataSet::CreateBlobStream, which supplies the record buffer.
  TBlobStream(TBlobField* Field, TRecordBuffer* Buffer, TBlobStreamMode Mode);
  ~TBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  int32_t Size() override;
  void SetSize(int32_t NewSize) override;
  // Writes out what a written value still holds in memory (to its temporary file); raises when
  // it cannot, and the field then keeps its value.
  void Flush() override;
  // Whether a written value has moved to its temporary file.
  bool Spilled() const;

 private:
  // A written value's side of the record buffer (TBlobStreamWriter, BlobStream.cpp): the record
  // it belongs to is gone.
  friend class TBlobStreamWriter;
  void RecordReleased();

  TBlobField* fField;      // nil once the record buffer it writes into is gone
  TRecordBuffer* fRecord;  // nil likewise
  TBlobStreamMode fMode;
  int64_t fPosition = 0;
  std::unique_ptr<TBlobReader> fReader;  // stored value
  std::shared_ptr<TBlobBuffer> fBuffer;  // value in the record buffer, or the one being written
  uint64_t fRecordSerial = 0;            // which record buffer a written value belongs to
  bool fFailed = false;                  // a write failed: the field keeps its value
  std::unique_ptr<TBlobStreamWriter> fWriter;
};

}  // namespace fonora
