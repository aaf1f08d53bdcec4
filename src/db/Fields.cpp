// SPDX-License-Identifier: MIT
// Fields: values of the current record read and written through the data set's record buffer,
// checked against what the column holds.
#include "db/Fields.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "db/BlobBuffer.h"
#include "db/DataSet.h"
#include "db/RecordBuffer.h"

namespace fonora {

namespace {
// Characters of a UTF-8 text (continuation bytes are not counted).
int64_t CharCount(const std::string& S) {
  int64_t n = 0;
  for (unsigned char c : S)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

TField::TField(TDataSet* DataSet, TRecordBuffer* Buffer, const TColumnDef& Def, int32_t Index)
    : fDataSet(DataSet), fBuffer(Buffer), fDef(Def), fIndex(Index) {
  SetName(Def.Name);
}

bool TField::IsNull() const {
  fDataSet->CheckActive();
  const TFieldValue* v = fBuffer->FieldValue(fIndex);
  if (!v) return true;
  if (IsBlob())
    return v->Replaced ? v->Blob == nullptr
                       : v->StoredBlobSize < 0 && v->StoredBlobSize != kBlobUnreadable;
  return !v->Value.has_value();
}

// NULL, an empty value and a missing record all read as an empty string; IsNull tells NULL from
// empty. A blob is read whole into memory through a read stream.
std::string TField::AsString() const {
  fDataSet->CheckActive();
  const TFieldValue* v = fBuffer->FieldValue(fIndex);
  if (!v) return std::string();
  if (IsBlob()) {
    auto s = fDataSet->CreateBlobStream(const_cast<TField*>(this), bmRead);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  return v->Value ? *v->Value : std::string();
}

int64_t TField::AsInteger() const {
  const std::string s = AsString();
  // NULL has no digits to parse and reads as 0.
  if (s.empty()) return 0;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good value. Text such as "12x" is caught by end, which stops at the x.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0')
    throw Exception(Format("'%s' is not a valid integer value for field '%s'", s, FieldName()));
  return v;
}

double TField::AsFloat() const {
  const std::string s = AsString();
  if (s.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0')
    throw Exception(
        Format("'%s' is not a valid floating point value for field '%s'", s, FieldName()));
  return v;
}

void TField::SetAsString(const std::string& Value) {
  // Checking comes first, so a refused value never reaches the record buffer.
  Validate(Value);
  fBuffer->SetFieldValue(this, Value);
}

void TField::SetAsInteger(int64_t Value) { SetAsString(std::to_string(Value)); }

// 17 significant digits bring back the same double when parsed. On an integer field 2.0 becomes
// "2" and is accepted, while 2.5 is refused by its Validate.
void TField::SetAsFloat(double Value) { SetAsString(Format("%.17g", Value)); }

// NULL bypasses Validate, since the numeric fields refuse empty text. For a blob, passing the
// current serial ties the NULL to the record now in the buffer, so it is not dropped as another
// record's.
void TField::Clear() {
  if (IsBlob())
    fBuffer->SetBlobValue(this, nullptr, fBuffer->RecordSerial());
  else
    fBuffer->SetFieldValue(this, std::nullopt);
}

void TStringField::Validate(const std::string& Value) const {
  if (Size() > 0 && CharCount(Value) > Size())
    throw Exception(Format("Value too long for field '%s': %d characters, at most %d allowed",
                           FieldName(), static_cast<int>(CharCount(Value)), Size()));
}

void TIntegerField::Validate(const std::string& Value) const {
  errno = 0;
  char* end = nullptr;
  std::strtoll(Value.c_str(), &end, 10);
  // Empty text needs its own test: strtoll stops at its terminator at once, which looks like a
  // complete parse.
  if (Value.empty() || errno != 0 || *end != '\0')
    throw Exception(Format("'%s' is not a valid integer value for field '%s'", Value, FieldName()));
}

void TFloatField::Validate(const std::string& Value) const {
  char* end = nullptr;
  const double v = std::strtod(Value.c_str(), &end);
  // The isfinite test refuses "nan" and "inf", and also "1e999", which strtod turns into infinity.
  if (Value.empty() || *end != '\0' || !std::isfinite(v))
    throw Exception(
        Format("'%s' is not a valid floating point value for field '%s'", Value, FieldName()));
}

int64_t TBlobField::BlobSize() const {
  DataSet()->CheckActive();
  const TFieldValue* v = Buffer()->FieldValue(Index());
  if (!v) return 0;
  if (v->Replaced) return v->Blob ? v->Blob->Size() : 0;
  // A value that cannot be read has no size to show: opening it raises why.
  if (v->StoredBlobSize == kBlobUnreadable) Buffer()->OpenStoredBlob(this);
  return std::max<int64_t>(v->StoredBlobSize, 0);
}

THeldBytes TBlobField::HeldValue() const {
  DataSet()->CheckActive();
  const TFieldValue* v = Buffer()->FieldValue(Index());
  if (!v || v->Replaced || v->StoredBlobSize < 0) return {};
  return v->StoredBlob;
}

void TBlobField::SetAsString(const std::string& Value) {
  auto s = DataSet()->CreateBlobStream(this, bmWrite);
  s->WriteBuffer(Value.data(), static_cast<int32_t>(Value.size()));
}

void TBlobField::LoadFromStream(TStream* Stream) {
  auto s = DataSet()->CreateBlobStream(this, bmWrite);
  // The copy takes the whole source, wherever its position stood before.
  Stream->SetPosition(0);
  const int32_t size = Stream->Size();
  if (size > 0) s->CopyFrom(Stream, size);
}

void TBlobField::LoadFromFile(int Fd, int64_t Size) {
  Buffer()->CheckEditing(this);
  Buffer()->SetBlobValue(this, TBlobBuffer::OfFile(Fd, Size), Buffer()->RecordSerial());
}

void TBlobField::SaveToStream(TStream* Stream) {
  auto s = DataSet()->CreateBlobStream(this, bmRead);
  const int32_t size = s->Size();
  if (size > 0) Stream->CopyFrom(s.get(), size);
}

void TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size, bool Required) {
  for (const auto& d : fDefs)
    if (d.Name == Name) throw Exception(Format("Duplicate field name '%s'", Name));
  if (DataType == ftString && Size < 0)
    throw Exception(Format("Invalid size %d for field '%s'", Size, Name));
  fDefs.push_back(TColumnDef{Name, DataType, Size, Required, false});
}

}  // namespace fonora
