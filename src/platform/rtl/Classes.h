// SPDX-License-Identifier: MIT
// Run-time class library: root object, persistent base, byte streams, pointer list,
// components with free notification.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

// Root of the class tree. ClassName() gives the class's own name (without namespace),
// used in messages such as the assignment error.
class FONORA_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  std::string ClassName() const;
};

// Base of everything that can be assigned and stored with a form.
class TFiler;
// The handler of a notification: told which object sent it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class FONORA_API TPersistent : public TObject {
 public:
  // Copies Source into this object. The base hands over to Source->AssignTo(this);
  // a nil source or one that cannot be assigned raises "Cannot assign a %s to a %s".
  virtual void Assign(TPersistent* Source);

 protected:
  // Copies this object into Dest; the base raises the assignment error.
  virtual void AssignTo(TPersistent* Dest);
  // Hook through which a class declares raw-byte properties to the form filer.
  virtual void DefineProperties(TFiler* /*Filer*/) {}
  friend class TFiler;

 private:
  void AssignError(TPersistent* Source);
};

// Origins of TStream::Seek.
enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
// The origin of a C library seek origin (SEEK_SET, SEEK_CUR, SEEK_END); false for any other.
FONORA_API bool StreamOriginOf(int Whence, uint16_t& Origin);

// Platform byte stream. Read and Write return the bytes transferred; Seek returns the new
// position or -1 on failure. A stream that fails for a reason the system gave keeps that
// reason (an errno value) in LastError, where its caller reads it: errno itself belongs to
// the system call that set it and may have changed by the time a caller several layers up
// (or on another thread) looks.
class FONORA_API TStream : public TObject {
 public:
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int32_t Seek(int32_t Offset, uint16_t Origin) = 0;

  // Why the last Read or Write moved fewer bytes than asked, or the last Seek failed: an errno
  // value, 0 when the stream gave no reason. Only meaningful right after such a result; a
  // stream that passes another stream's failure on passes its reason on too.
  int LastError() const { return fLastError; }

  int32_t Position();
  void SetPosition(int32_t Pos);
  // The size, found by seeking to the end and back.
  virtual int32_t Size();
  virtual void SetSize(int32_t NewSize);
  // Writes out what the stream still holds back in buffers of its own, so that a write that
  // cannot be completed raises here rather than being lost when the stream closes. Nothing for
  // a stream that holds nothing back.
  virtual void Flush() {}

  // Transfer exactly Count bytes or raise "Stream read error" / "Stream write error".
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source (all of it from the start when Count is 0); returns Count.
  int32_t CopyFrom(TStream* Source, int32_t Count);

 protected:
  void SetLastError(int Error) { fLastError = Error; }

 private:
  int fLastError = 0;
};

// File open modes.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFFFF,
};

// A stream over a file descriptor. It remembers where the descriptor stands once a seek has
// told it, so that asking for the position, or seeking to where it already stands, costs no
// system call (the window streams above seek their parent before every transfer). The
// descriptor must be moved only through this stream.
class FONORA_API THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle);
  int Handle() const { return fHandle; }
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  void SetSize(int32_t NewSize) override;

 protected:
  int fHandle;
  // Where the descriptor stands; -1 while not known (never for a descriptor that cannot seek
  // or whose writes append).
  int64_t fPosition = -1;
  bool fAppends = false;
};

// A named file. fmCreate makes a new empty file (or truncates an existing one) open for
// reading and writing; the other modes open an existing file. Failure raises
// "Cannot create file %s" or "Cannot open file %s" with the name and the system's reason.
class FONORA_API TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  const std::string& FileName() const { return fFileName; }

 private:
  std::string fFileName;
};

// A growable stream in memory.
class FONORA_API TMemoryStream : public TStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  int32_t Size() override { return static_cast<int32_t>(fData.size()); }
  void SetSize(int32_t NewSize) override;
  void Clear();
  uint8_t* Memory() { return fData.data(); }
  const std::vector<uint8_t>& Bytes() const { return fData; }
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);

 private:
  std::vector<uint8_t> fData;
  int32_t fPosition = 0;
};

// List of untyped pointers; owns nothing.
class FONORA_API TList : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  void* Items(int32_t Index) const;
  void* operator[](int32_t Index) const { return Items(Index); }
  int32_t Add(void* Item);
  void Insert(int32_t Index, void* Item);
  void Delete(int32_t Index);
  int32_t Remove(void* Item);
  int32_t IndexOf(void* Item) const;
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }
  void Clear() { fItems.clear(); }

 private:
  std::vector<void*> fItems;
};

enum TOperation { opInsert, opRemove };

// A component with a name, an owner that destroys it, and free notification: a component
// that asked FreeNotification(Other) hears Notification(Other, opRemove) before Other goes.
class FONORA_API TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return fOwner; }
  const std::string& Name() const { return fName; }
  void SetName(const std::string& Value) { fName = Value; }
  int32_t ComponentCount() const { return static_cast<int32_t>(fComponents.size()); }
  TComponent* Components(int32_t Index) const { return fComponents.at(Index); }
  TComponent* FindComponent(const std::string& AName) const;

  // Asks to be told (through Notification) when AComponent is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // True while the component is being read from a form file.
  bool Loading() const { return fLoading; }
  // Called by the form reader before and after the published properties are applied.
  void BeginLoading() { fLoading = true; }
  virtual void Loaded() { fLoading = false; }

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void InsertComponent(TComponent* C);
  void RemoveComponent(TComponent* C);

  TComponent* fOwner = nullptr;
  std::string fName;
  std::vector<TComponent*> fComponents;    // owned
  std::vector<TComponent*> fFreeNotifies;  // components to tell when this one goes
  bool fLoading = false;
};

}  // namespace fonora
