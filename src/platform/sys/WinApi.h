// SPDX-License-Identifier: MIT
// Operating-system synchronisation services in the shape the library's threads expect:
// events (automatic and manual reset) with single and multiple waits, critical sections,
// one message queue per thread, thread identifiers and Sleep.
//
// Handles and thread identifiers are small numbers of our own, never 0 for a valid one.
// A thread's message queue exists from its first GetMessage or PeekMessage until the thread
// ends; PostThreadMessage to a thread without a queue fails, as on the desktop platform.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/mmreg.h"

namespace fonora {

using BOOL = int32_t;
using HANDLE = void*;
using HWND = void*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// Most handles one WaitForMultipleObjects call accepts.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- events ----------------------------------------------------------------------------

// Creates an unnamed event. Security attributes are accepted and ignored; named events are
// not provided (a name gives nullptr). ManualReset 0: a successful wait consumes the signal.
HANDLE CreateEventA(const void* SecurityAttributes, BOOL ManualReset, BOOL InitialState,
                    const char* Name);
BOOL SetEvent(HANDLE Event);
BOOL ResetEvent(HANDLE Event);
// Releases the handle; waits still in progress on it fail (WAIT_FAILED).
BOOL CloseHandle(HANDLE Object);

// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after Milliseconds, WAIT_FAILED for a handle
// that is not an open event.
DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds);
// Waits until any of Count (1..64) events is signalled and answers WAIT_OBJECT_0 + the lowest
// index among those signalled, consuming only that event's signal if it resets automatically.
// WAIT_TIMEOUT after Milliseconds. WAIT_FAILED for a count outside 1..64, a bad handle, or
// WaitAll (waiting for all events at once is not provided).
DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds);

// ---- critical sections -----------------------------------------------------------------

// Mutual exclusion that the owning thread may enter again (recursive), used in place.
struct CRITICAL_SECTION {
  std::optional<std::recursive_mutex> Mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* Section);
void EnterCriticalSection(CRITICAL_SECTION* Section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* Section);
void LeaveCriticalSection(CRITICAL_SECTION* Section);
void DeleteCriticalSection(CRITICAL_SECTION* Section);

// ---- threads and thread messages -------------------------------------------------------

// The calling thread's identifier: assigned on first use, never 0, never reused.
DWORD GetCurrentThreadId();

// Gives up the processor for Milliseconds; 0 only yields the rest of the time slice.
void Sleep(DWORD Milliseconds);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
// First message number free for a program's own messages.
constexpr UINT WM_USER = 0x0400;

// A thread message: its number and two parameters (often an address in LParam).
struct MSG {
  HWND hwnd = nullptr;  // always nullptr: there are only thread messages
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Appends a message to the queue of thread ThreadId. Fails (0) when that thread has no
// message queue: it has not yet called GetMessage or PeekMessage, or it has ended.
BOOL PostThreadMessageA(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam);
// Waits for the next message of the calling thread whose number lies in FilterMin..FilterMax
// (0, 0: any), removes it and stores it in *Msg. Answers 0 for WM_QUIT, -1 when Msg is nullptr
// or Wnd is not nullptr, nonzero otherwise. Creates the calling thread's queue.
BOOL GetMessageA(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax);
// Like GetMessageA without waiting: nonzero when a message was found (removed only with
// PM_REMOVE). Creates the calling thread's queue; PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)
// is the usual way to do just that.
BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax, UINT RemoveMsg);
// Thread messages have no window: these do nothing beyond accepting the message.
BOOL TranslateMessage(const MSG* Msg);
intptr_t DispatchMessageA(const MSG* Msg);

inline BOOL PostThreadMessage(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return PostThreadMessageA(ThreadId, Msg, WParam, LParam);
}
inline BOOL GetMessage(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax) {
  return GetMessageA(Msg, Wnd, FilterMin, FilterMax);
}
inline BOOL PeekMessage(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax, UINT RemoveMsg) {
  return PeekMessageA(Msg, Wnd, FilterMin, FilterMax, RemoveMsg);
}
inline intptr_t DispatchMessage(const MSG* Msg) { return DispatchMessageA(Msg); }

}  // namespace fonora
