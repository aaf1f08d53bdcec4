// SPDX-License-Identifier: MIT
// The record buffer as a data set's fields and blob streams see it: the current record's
// values, the edits waiting to be posted, and the checks that guard them. TDataSet implements
// it privately and hands it only to the fields and blob streams it creates, so that nothing
// else can write into a record buffer behind the data set's back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/DBEngine.h"

namespace fonora {

class TField;
class TBlobBuffer;

// One field's value in the record buffer.
struct TFieldValue {
  TDBValue Value;                     // scalar fields
  int64_t StoredBlobSize = -1;        // blob fields: the stored size (-1: NULL; kBlobUnreadable)
  THeldBytes StoredBlob;              // blob fields: the stored value itself, when small
                                      // enough to come with the record
  std::shared_ptr<TBlobBuffer> Blob;  // blob fields: a newer value, when Replaced
  bool Replaced = false;              // blob fields: the buffer holds a newer value
  bool Changed = false;               // to be written by Post
};

// A writer whose value belongs to one record buffer. The buffer tells it when that record is
// gone (posted, cancelled, reloaded, closed); the writer must not touch the buffer afterwards.
class TRecordBufferWriter {
 public:
  virtual void RecordReleased() = 0;

 protected:
  ~TRecordBufferWriter() = default;
};

class TRecordBuffer {
 public:
  // The current record's value of the field at Index; nullptr when there is no record.
  virtual const TFieldValue* FieldValue(int32_t Index) const = 0;
  // Changes a value; both raise unless the data set is editing and may be modified.
  virtual void SetFieldValue(TField* Field, TDBValue Value) = 0;
  // Serial: the record the value was written for; a value for another record is dropped.
  virtual void SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial) = 0;
  // Changes whenever the buffer is reloaded or cleared.
  virtual uint64_t RecordSerial() const = 0;
  virtual void CheckEditing(const TField* Field) const = 0;
  virtual void CheckCanModify() const = 0;
  // Opens the stored value of a blob field of the current record, or answers nullptr when
  // there is none (NULL, or a new record).
  virtual std::unique_ptr<TBlobReader> OpenStoredBlob(const TField* Field) = 0;
  virtual int32_t SpillThreshold() const = 0;
  virtual void AddWriter(TRecordBufferWriter* Writer) = 0;
  virtual void RemoveWriter(TRecordBufferWriter* Writer) = 0;

 protected:
  ~TRecordBuffer() = default;
};

}  // namespace fonora
