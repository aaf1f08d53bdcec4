// SPDX-License-Identifier: MIT
// Class registrations for the form filer: the one table of classes form files may create.
#include "component/FormClasses.h"

#include "component/Fonora.h"
#include "component/WaveFormatEditor.h"
#include "filer/TypInfo.h"

namespace fonora {

// Builds one run-time class description per class and hands those that a form may name to the
// filer. A null pointer serves as a tag: its static type picks the ClassInfoOf overload, and it is
// never dereferenced. Each description is a function-local static, built on the first call, once
// even when threads race, and the same pointer is returned from then on. A derived class asks for
// its ancestor's description while building its own, so the order of calls does not matter.
const TClassInfo* ClassInfoOf(TDataSet*) {
  static const TClassInfo* info = TClassDef<TDataSet>("TDataSet", nullptr).Done();
  return info;
}

const TClassInfo* ClassInfoOf(TTable*) {
  static const TClassInfo* info =
      TClassDef<TTable>("TTable", ClassInfoOf(static_cast<TDataSet*>(nullptr)))
          .Property("DatabaseName", &TTable::DatabaseName, &TTable::SetDatabaseName)
          .Property("TableName", &TTable::TableName, &TTable::SetTableName)
          .Property("ReadOnly", &TTable::ReadOnly, &TTable::SetReadOnly)
          .Property("BusyTimeoutMS", &TTable::BusyTimeoutMS, &TTable::SetBusyTimeoutMS)
          .Done();
  return info;
}

const TClassInfo* ClassInfoOf(TDataSource*) {
  static const TClassInfo* info =
      TClassDef<TDataSource>("TDataSource", nullptr)
          .Property("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)
          .Property("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled)
          .Property("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit)
          .Done();
  return info;
}

// Fields are made by their data set when it opens, never by a form: their classes are known
// by name (for what a form shows) but cannot be created from a file.
const TClassInfo* ClassInfoOf(TField*) {
  static const TClassInfo* info = TClassDef<TField>("TField", nullptr).Done();
  return info;
}
const TClassInfo* ClassInfoOf(TStringField*) {
  static const TClassInfo* info =
      TClassDef<TStringField>("TStringField", ClassInfoOf(static_cast<TField*>(nullptr))).Done();
  return info;
}
const TClassInfo* ClassInfoOf(TIntegerField*) {
  static const TClassInfo* info =
      TClassDef<TIntegerField>("TIntegerField", ClassInfoOf(static_cast<TField*>(nullptr))).Done();
  return info;
}
const TClassInfo* ClassInfoOf(TFloatField*) {
  static const TClassInfo* info =
      TClassDef<TFloatField>("TFloatField", ClassInfoOf(static_cast<TField*>(nullptr))).Done();
  return info;
}
const TClassInfo* ClassInfoOf(TBlobField*) {
  static const TClassInfo* info =
      TClassDef<TBlobField>("TBlobField", ClassInfoOf(static_cast<TField*>(nullptr))).Done();
  return info;
}

// TDataSet and TField are not passed to RegisterClass here; they are described only as the
// ancestors of the table and field classes.
void RegisterFormClasses() {
  // This step does its work only on the first call, behind a once_flag. The RegisterClass calls
  // below run on every call, each time with the same description pointers.
  InitializeWaveFormatProperties();
  RegisterClass(ClassInfoOf(static_cast<TTable*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TDataSource*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TVxFonora*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TStringField*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TIntegerField*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TFloatField*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TBlobField*>(nullptr)));
}

}  // namespace fonora
