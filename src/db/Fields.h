// SPDX-License-Identifier: MIT
// Fields: one column of a data set's current record each. A field belongs to its data set and
// lives while the data set is open; its value lives in the data set's record buffer, which the
// field reaches only through the narrow TRecordBuffer interface. TFieldDefs describes the
// fields TTable::CreateTable makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TDataSet;
class TRecordBuffer;

class FONORA_API TField : public TComponent {
 public:
  TField(TDataSet* DataSet, TRecordBuffer* Buffer, const TColumnDef& Def, int32_t Index);

  const std::string& FieldName() const { return fDef.Name; }
  TDataSet* DataSet() const { return fDataSet; }
  TFieldType DataType() const { return fDef.DataType; }
  int32_t Size() const { return fDef.Size; }
  bool Required() const { return fDef.Required; }
  int32_t Index() const { return fIndex; }
  const TColumnDef& Def() const { return fDef; }
  // The blob-field type test.
  virtual bool IsBlob() const { return false; }

  bool IsNull() const;
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  // Setters work in edit or insert state only; they raise otherwise, and for a value the
  // field cannot hold.
  virtual void SetAsString(const std::string& Value);
  void SetAsInteger(int64_t Value);
  void SetAsFloat(double Value);
  void Clear();

 protected:
  virtual void Validate(const std::string& /*Value*/) const {}
  TRecordBuffer* Buffer() const { return fBuffer; }

 private:
  TDataSet* fDataSet;
  TRecordBuffer* fBuffer;
  TColumnDef fDef;
  int32_t fIndex;
};

// A string of at most Size characters (0: any length); a longer value is refused.
class FONORA_API TStringField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

class FONORA_API TIntegerField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

class FONORA_API TFloatField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

// Bytes of any length. AsString is the bytes; large values are best moved through
// TDataSet::CreateBlobStream.
class FONORA_API TBlobField : public TField {
 public:
  using TField::TField;
  bool IsBlob() const override { return true; }
  int64_t BlobSize() const;
  // The stored value's bytes, when the record holds them in memory (a small value that came
  // with it) and no newer value waits in the record buffer; none otherwise (a blob stream
  // reads it). What a blob stream opened for reading would read, without opening one.
  THeldBytes HeldValue() const;
  void LoadFromStream(TStream* Stream);
  // The value becomes the first Size bytes of the open regular file Fd, which are read only
  // when the record is posted (in pieces, straight into the database: no copy on the way). The
  // file must stay as it is until then.
  void LoadFromFile(int Fd, int64_t Size);
  void SaveToStream(TStream* Stream);
  void SetAsString(const std::string& Value) override;
};

// A field definition for TTable::CreateTable.
class FONORA_API TFieldDefs {
 public:
  void Add(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  void Clear() { fDefs.clear(); }
  int32_t Count() const { return static_cast<int32_t>(fDefs.size()); }
  const std::vector<TColumnDef>& Items() const { return fDefs; }

 private:
  std::vector<TColumnDef> fDefs;
};

}  // namespace fonora
