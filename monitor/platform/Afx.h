#pragma once

// The application framework the monitor's classes are written on: an
// application object with its start-up and exit, windows that receive
// messages through message maps, frame windows with command routing to the
// application, run-time class names, and a wide string. Underneath is Qt's
// event loop; a window of ours is no X window, only a handle that messages
// and timers reach (the monitor shows no window of its own).

#include "Win32.h"

#include <string>

typedef LPCWSTR LPCTSTR;
typedef WCHAR TCHAR;
#define _T(x) L##x

#define ID_APP_ABOUT 0xE140 // 57664
#define ID_APP_EXIT 0xE141  // 57665
#define AFX_IDS_APP_TITLE 0xE000 // 57344
#define FWS_ADDTOTITLE 0x00008000L

// ---- Wide string ----------------------------------------------------------
class CString
{
public:
    CString() = default;
    CString(LPCWSTR text) : m_text(text ? text : L"") {}
    CString(const std::wstring &text) : m_text(text) {}

    operator LPCWSTR() const { return m_text.c_str(); }
    LPCWSTR GetString() const { return m_text.c_str(); }
    int GetLength() const { return int(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    CString Left(int count) const { return CString(m_text.substr(0, size_t(count < 0 ? 0 : count))); }
    // Position of the last `ch`, -1 when there is none.
    int ReverseFind(WCHAR ch) const
    {
        const size_t at = m_text.rfind(ch);
        return at == std::wstring::npos ? -1 : int(at);
    }
    CString &operator=(LPCWSTR text)
    {
        m_text = text ? text : L"";
        return *this;
    }
    CString &operator+=(LPCWSTR text)
    {
        m_text += text;
        return *this;
    }
    bool operator==(const CString &other) const { return m_text == other.m_text; }
    bool operator!=(const CString &other) const { return m_text != other.m_text; }
    const std::wstring &str() const { return m_text; }

private:
    std::wstring m_text;
};

// ---- Run-time class names -----------------------------------------------
struct CRuntimeClass
{
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass *m_pBaseClass;
};

class CObject
{
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass *GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass *pClass) const;
    static const CRuntimeClass classCObject;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
#define DECLARE_DYNAMIC(class_name)                                                                \
public:                                                                                            \
    static const CRuntimeClass class##class_name;                                                  \
    const CRuntimeClass *GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)),      \
                                                         RUNTIME_CLASS(base_class_name)};           \
    const CRuntimeClass *class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

// ---- Message maps ------------------------------------------------------------
class CCmdTarget;
// One entry: the message, for WM_COMMAND the command id (0 otherwise), and
// the function that unpacks the message and calls the handler.
struct AFX_MSGMAP_ENTRY
{
    UINT nMessage;
    UINT nID;
    LRESULT (*pfn)(CCmdTarget *target, WPARAM wParam, LPARAM lParam);
};
struct AFX_MSGMAP
{
    const AFX_MSGMAP *(*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP *GetThisMessageMap();                                                  \
    const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); }              \
    const AFX_MSGMAP *theClass::GetThisMessageMap()                                                \
    {                                                                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        typedef baseClass TheBaseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                          \
    {0, 0, nullptr}                                                                                \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries};      \
    return &messageMap;                                                                            \
    }

// int OnCreate(LPCREATESTRUCT)
#define ON_WM_CREATE()                                                                             \
    {WM_CREATE, 0, [](CCmdTarget *t, WPARAM, LPARAM l) -> LRESULT {                                \
         return static_cast<ThisClass *>(t)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l));        \
     }},
// void OnDestroy()
#define ON_WM_DESTROY()                                                                            \
    {WM_DESTROY, 0, [](CCmdTarget *t, WPARAM, LPARAM) -> LRESULT {                                 \
         static_cast<ThisClass *>(t)->OnDestroy();                                                 \
         return 0;                                                                                 \
     }},
// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                                                              \
    {WM_TIMER, 0, [](CCmdTarget *t, WPARAM w, LPARAM) -> LRESULT {                                 \
         static_cast<ThisClass *>(t)->OnTimer(UINT_PTR(w));                                        \
         return 0;                                                                                 \
     }},
// void OnClose()
#define ON_WM_CLOSE()                                                                              \
    {WM_CLOSE, 0, [](CCmdTarget *t, WPARAM, LPARAM) -> LRESULT {                                   \
         static_cast<ThisClass *>(t)->OnClose();                                                   \
         return 0;                                                                                 \
     }},
// void memberFxn(): WM_COMMAND with the command id in the low word of wParam
#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, UINT(id), [](CCmdTarget *t, WPARAM, LPARAM) -> LRESULT {                          \
         (static_cast<ThisClass *>(t)->*(memberFxn))();                                            \
         return 0;                                                                                 \
     }},
// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                             \
    {UINT(message), 0, [](CCmdTarget *t, WPARAM w, LPARAM l) -> LRESULT {                          \
         return (static_cast<ThisClass *>(t)->*(memberFxn))(w, l);                                 \
     }},

// A target of commands and messages with a message map.
class CCmdTarget : public CObject
{
public:
    // Runs the handler of command nID from this target's map (or a base
    // class's); FALSE when none handles it.
    virtual BOOL OnCmdMsg(UINT nID);

protected:
    static const AFX_MSGMAP *GetThisMessageMap();
    virtual const AFX_MSGMAP *GetMessageMap() const;
    // The entry for a message (and command id) in the maps from this class
    // up to its bases; null when there is none.
    const AFX_MSGMAP_ENTRY *FindMessageEntry(UINT message, UINT id) const;
    friend class CWnd;
};

typedef struct tagCREATESTRUCTW
{
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCT, *LPCREATESTRUCT;

// ---- Windows ---------------------------------------------------------------
class CWnd : public CCmdTarget
{
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The window object of a handle of ours; null for any other handle.
    static CWnd *FromHandle(HWND hWnd);

    // Makes the window: registers its handle, then sends it WM_CREATE. When
    // OnCreate returns -1 the window is destroyed again and FALSE returned.
    // Position, size, style and class name are kept for nobody: nothing is
    // drawn.
    BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                  int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                  LPVOID lpParam = nullptr);
    // Sends WM_DESTROY, stops the window's timers, gives up the handle, then
    // PostNcDestroy.
    virtual BOOL DestroyWindow();

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);
    BOOL KillTimer(UINT_PTR nIDEvent);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL SetForegroundWindow();
    // The text of a dialog's control or the caption of a running dialog
    // (Dialog.h); other windows have none.
    void SetWindowText(LPCTSTR lpszString);
    void GetWindowText(CString &rString) const;

    // Every message to the window comes here: the message map, and for
    // WM_COMMAND the command routing (OnCommand); what none handles goes to
    // DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // After the window is gone; frames delete themselves here.
    virtual void PostNcDestroy() {}

    // Default handlers, called by a derived class's handler as its base step.
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnDestroy() {}
    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();

    DECLARE_MESSAGE_MAP()
};

// A main window: made from a resource id, destroyed by WM_CLOSE; commands
// that it does not handle go on to the application.
class CFrameWnd : public CWnd
{
    DECLARE_DYNAMIC(CFrameWnd)
public:
    // Creates the window (WM_CREATE reaches OnCreate while it runs). The
    // resource's title string is the application title; the window is not
    // shown unless the style says WS_VISIBLE, and there is nothing to show.
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd *pParentWnd = nullptr, void *pContext = nullptr);
    BOOL OnCmdMsg(UINT nID) override;

protected:
    void PostNcDestroy() override;
    int OnCreate(LPCREATESTRUCT lpCreateStruct) { return CWnd::OnCreate(lpCreateStruct); }
    void OnTimer(UINT_PTR nIDEvent) { CWnd::OnTimer(nIDEvent); }

    DECLARE_MESSAGE_MAP()
};

// ---- Application ---------------------------------------------------------------
class CWinThread : public CCmdTarget
{
public:
    CWnd *m_pMainWnd = nullptr;
    virtual CWnd *GetMainWnd() { return m_pMainWnd; }
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    // The message loop; ends when the main window is destroyed. Returns
    // ExitInstance's result.
    virtual int Run();
};

// The one application object registers itself at construction (it is a
// static object); AfxWinMain runs it under the Qt application that main has
// made.
class CWinApp : public CWinThread
{
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszAppID = nullptr;

    BOOL InitInstance() override;
    int ExitInstance() override;
    // The application user model id; on this desktop the program's desktop
    // file name.
    void SetAppID(LPCTSTR lpcszAppID);
    // The organisation under which the profile lives.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    // The application profile: the INI file Orvento.conf (the application
    // name) in the folder of the registry key under the user's configuration
    // folder. Values that are missing, or in a file that cannot be read,
    // give the default.
    CString GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault = nullptr);
    UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
    BOOL WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue);
    BOOL WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue);
    // Taskbar previews: this desktop has none, so only the switch is kept.
    void EnableTaskbarInteraction(BOOL bEnable = TRUE);
    BOOL m_bTaskbarInteractionEnabled = TRUE;

    // ID_APP_EXIT: closes the main window.
    void OnAppExit();

protected:
    DECLARE_MESSAGE_MAP()
};

CWinApp *AfxGetApp();
CWinThread *AfxGetThread();
CWnd *AfxGetMainWnd();
// Runs the application object: InitInstance, then the message loop (or, when
// InitInstance fails, ExitInstance alone). A QApplication must exist.
int AfxWinMain();
// The program itself, and the module its resources are loaded from: the
// program until AfxSetResourceHandle names another (a ResourceModule of the
// shell layer, Shell.h).
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// A modal message box with the application title; returns IDOK.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// COM and ActiveX have nothing to do here: they succeed.
BOOL AfxOleInit();
void AfxOleTerm(BOOL bJustRevoke = TRUE);
void AfxEnableControlContainer();
// A class name for CreateEx; windows of ours have no class behaviour.
LPCTSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                            HICON hIcon = nullptr);
