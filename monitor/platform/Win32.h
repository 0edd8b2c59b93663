#pragma once

// The part of the Win32 API that the monitor's classes call, over Linux, X11
// and Qt. Only what they use is here, with the types and values they expect.
//
// Windows of our own (the frame, the tray's hidden window) are objects of the
// Afx layer (Afx.h) registered under a handle; the handles of the desktop's
// X11 windows that EnumWindows reports are their X window ids. Both kinds are
// HWND and never collide: ours lie above 2^32.

#include <cstddef>
#include <cstdint>
#include <cwchar>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef size_t SIZE_T;
typedef wchar_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
struct HWND__;
typedef HWND__ *HWND;
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
// Handles of the shell's pictures and menus: the types are here, the calls
// that make and use them are in Shell.h.
struct HICON__;
typedef HICON__ *HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__ *HBRUSH;
struct HMENU__;
typedef HMENU__ *HMENU;
struct POINT
{
    LONG x;
    LONG y;
};
struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

#define LOWORD(l) (WORD(uintptr_t(l) & 0xFFFF))
#define HIWORD(l) (WORD((uintptr_t(l) >> 16) & 0xFFFF))

// Window messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_NCDESTROY 0x0082
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_USER 0x0400

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// Window styles (kept for the calls that pass them; nothing here draws).
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

// Message box.
#define MB_OK 0x00000000L
#define IDOK 1
#define IDCANCEL 2

// Common controls.
#define ICC_WIN95_CLASSES 0x000000FF
struct INITCOMMONCONTROLSEX
{
    DWORD dwSize;
    DWORD dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce);

// Errors (GetLastError).
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_HANDLE_EOF 38
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
DWORD GetLastError();
void SetLastError(DWORD error);
BOOL CloseHandle(HANDLE object);

// ---- Times ------------------------------------------------------------
// GetTickCount: milliseconds of the monotonic clock, as a 32-bit count that
// wraps after 49.7 days. GetLocalTime: the local wall-clock time. Sleep
// blocks the calling thread.
struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME *time);
void Sleep(DWORD milliseconds);

// A clock that tests drive: while it is in use, GetTickCount and
// GetLocalTime give what the test set, and Sleep moves both on by its time
// at once instead of blocking. Timers (SetTimer) still run on real time;
// tests that use this clock deliver WM_TIMER themselves.
namespace TestClock {
void use(DWORD tick, const SYSTEMTIME &localTime);
void useReal();
bool inUse();
// Moves the tick (wrapping at 2^32) and the local time on by `milliseconds`.
void advance(DWORD milliseconds);
void setTick(DWORD tick);
void setLocalTime(const SYSTEMTIME &localTime);
} // namespace TestClock

// ---- Window messages and timers ----------------------------------------
// Messages to windows of our own (Afx.h). PostMessageW queues the message in
// the Qt event loop; SendMessageW runs the window procedure at once. Both
// fail (FALSE, 0) for a handle that names no window of ours.
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// A repeating timer that delivers WM_TIMER with the id in wParam to the
// window (a QTimer of the window's). Returns the id, 0 on failure; setting
// an id again restarts it with the new period. lpTimerFunc must be null.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ---- Named shared memory, read side -------------------------------------
// The POSIX object "/" + name, under the holder convention of the kiosk's
// layer: every holder keeps a shared flock on its descriptor; an object on
// which a non-blocking exclusive flock succeeds has no live holder and is no
// mapping; the last holder to let go removes the name. An open handle holds
// the object (as a Windows handle keeps a mapping alive) and CloseHandle
// lets go of it the same way. Only a regular file at the name is an object;
// anything else there is no mapping. Only reading is offered.
#define FILE_MAP_READ 0x0004
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// Copies the first bytes of a view as the object holds them now. Unlike a
// Windows mapping, the object can shrink under a view (a holder may resize
// it), and reading the view's pages past its new end would fault: read a
// view only through this call. FALSE (ERROR_HANDLE_EOF) when the object no
// longer holds them all.
BOOL CopyFromView(LPVOID lpDestination, LPCVOID lpView, SIZE_T dwNumberOfBytes);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

// ---- Processes -----------------------------------------------------------
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
// The ids of the running processes (from /proc), as many as fit.
BOOL K32EnumProcesses(DWORD *lpidProcess, DWORD cb, DWORD *lpcbNeeded);
// A handle on a process that exists (and is not a zombie); TerminateProcess
// sends it SIGKILL.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The process's program file, from /proc/PID/exe: the path it was started
// from, also once that file has been replaced or removed.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, DWORD *lpdwSize);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// Whether the process runs the program file that the path names: the same
// file (device and inode) as the one the path leads to through links, a
// relative path taken from the current folder. A process whose file has
// been replaced in place since it started runs it all the same when the
// path leads to the file now at the path it was started from. No text is
// compared, so neither letter case nor a buffer's length plays a part.
BOOL ProcessRunsFile(HANDLE hProcess, LPCWSTR lpFileName);
// Whether the file and process calls here can take the path: its 8-bit form
// with the terminating zero fits the system's limit (PATH_MAX bytes). A
// longer path names no file here.
BOOL PathFitsSystem(LPCWSTR lpPath);
// The file name of the running program (module null), from /proc/self/exe;
// once the program's file has been replaced in place, the path it runs from.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Starts the program at lpFile detached from the caller (its own session,
// standard input from /dev/null, no descriptors of the caller but standard
// output and error), with the parameters split at blanks, in lpDirectory or,
// without one, in the caller's current directory. The verb must be null or
// "open". Returns a value above 32 when the program started; 2 when it could
// not be run (SE_ERR_FNF).
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, int nShowCmd);

// ---- Desktop windows over X11 ----------------------------------------------
// EnumWindows: the top-level client windows of the display's screen (the
// children of the root window, or the client inside a window manager's
// frame), visible or not, from the top of the stacking order down, as
// Windows lists them. GetWindowTextW: _NET_WM_NAME, else
// WM_NAME. SetForegroundWindow: asks for _NET_ACTIVE_WINDOW and raises it;
// ShowWindow maps and raises (SW_HIDE unmaps). Windows of our own are never
// listed; SetForegroundWindow and ShowWindow do nothing to them but succeed.
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
BOOL SetForegroundWindow(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);

// ---- Texts ---------------------------------------------------------------
// Whole-text comparison in which A to Z match a to z; every other character
// must be equal.
int _wcsicmp(const wchar_t *string1, const wchar_t *string2);
