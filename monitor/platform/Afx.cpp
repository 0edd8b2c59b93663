#include "Afx.h"
#include "Dialog.h"
#include "Registry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <utility>

namespace {

CWinApp *theApplication = nullptr;

// Handles of our windows start above every X window id (which has 29 bits).
uintptr_t nextHandle = uintptr_t(1) << 32;

std::map<HWND, CWnd *> &windows()
{
    static std::map<HWND, CWnd *> table;
    return table;
}

std::map<std::pair<HWND, UINT_PTR>, QTimer *> &timers()
{
    static std::map<std::pair<HWND, UINT_PTR>, QTimer *> table;
    return table;
}

QString fromWide(LPCWSTR text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// A posted message, delivered by the event loop to its window if that still
// exists then.
class PostedMessage : public QEvent
{
public:
    static QEvent::Type type()
    {
        static const int registered = QEvent::registerEventType();
        return QEvent::Type(registered);
    }
    PostedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(type()), window(window), message(message), wParam(wParam), lParam(lParam)
    {
    }
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class MessageQueue : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() != PostedMessage::type())
            return QObject::event(event);
        const auto *posted = static_cast<PostedMessage *>(event);
        SendMessageW(posted->window, posted->message, posted->wParam, posted->lParam);
        return true;
    }
};

MessageQueue *messageQueue()
{
    static MessageQueue *queue = new MessageQueue;
    return queue;
}

void killTimersOf(HWND hWnd)
{
    auto &table = timers();
    for (auto it = table.begin(); it != table.end();) {
        if (it->first.first == hWnd) {
            delete it->second;
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

// ---- Window messages and timers -------------------------------------------

BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!CWnd::FromHandle(hWnd))
        return FALSE;
    QCoreApplication::postEvent(messageQueue(), new PostedMessage(hWnd, msg, wParam, lParam));
    return TRUE;
}

LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd *window = CWnd::FromHandle(hWnd);
    return window ? window->WindowProc(msg, wParam, lParam) : ControlMessage(hWnd, msg, wParam, lParam);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (!CWnd::FromHandle(hWnd) || lpTimerFunc || nIDEvent == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QTimer *&timer = timers()[{hWnd, nIDEvent}];
    if (!timer) {
        timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [hWnd, nIDEvent] {
            SendMessageW(hWnd, WM_TIMER, WPARAM(nIDEvent), 0);
        });
    }
    timer->start(int(uElapse));
    return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    auto &table = timers();
    const auto it = table.find({hWnd, uIDEvent});
    if (it == table.end())
        return FALSE;
    // The timer may be the one whose handler is running now.
    it->second->stop();
    it->second->deleteLater();
    table.erase(it);
    return TRUE;
}

// ---- Run-time classes ------------------------------------------------------

const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), nullptr};

const CRuntimeClass *CObject::GetRuntimeClass() const
{
    return &classCObject;
}

BOOL CObject::IsKindOf(const CRuntimeClass *pClass) const
{
    for (const CRuntimeClass *c = GetRuntimeClass(); c; c = c->m_pBaseClass) {
        if (c == pClass)
            return TRUE;
    }
    return FALSE;
}

// ---- Message maps ----------------------------------------------------------

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY *CCmdTarget::FindMessageEntry(UINT message, UINT id) const
{
    for (const AFX_MSGMAP *map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY *entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage == message && entry->nID == id)
                return entry;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID)
{
    const AFX_MSGMAP_ENTRY *entry = FindMessageEntry(WM_COMMAND, nID);
    if (!entry)
        return FALSE;
    entry->pfn(this, 0, 0);
    return TRUE;
}

// ---- CWnd ----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CObject)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd()
{
    if (m_hWnd) {
        killTimersOf(m_hWnd);
        windows().erase(m_hWnd);
        m_hWnd = nullptr;
    }
}

CWnd *CWnd::FromHandle(HWND hWnd)
{
    const auto it = windows().find(hWnd);
    return it == windows().end() ? nullptr : it->second;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID lpParam)
{
    if (m_hWnd)
        return FALSE;
    m_hWnd = reinterpret_cast<HWND>(nextHandle++);
    windows()[m_hWnd] = this;
    CREATESTRUCT create = {lpParam, AfxGetInstanceHandle(), nIDorHMenu, hWndParent, nHeight, nWidth,
                           y, x, LONG(dwStyle), lpszWindowName, lpszClassName, dwExStyle};
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    const HWND hWnd = m_hWnd;
    SendMessage(WM_DESTROY);
    killTimersOf(hWnd);
    windows().erase(hWnd);
    m_hWnd = nullptr;
    if (theApplication && theApplication->m_pMainWnd == this) {
        // The main window is gone: the message loop ends.
        theApplication->m_pMainWnd = nullptr;
        QCoreApplication::quit();
    }
    PostNcDestroy();
    return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer)
{
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    return ::KillTimer(m_hWnd, nIDEvent);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 0;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY *entry = FindMessageEntry(message, 0);
    if (!entry)
        return FALSE;
    *pResult = entry->pfn(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    return OnCmdMsg(LOWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow();
    return 0;
}

int CWnd::OnCreate(LPCREATESTRUCT)
{
    return 0;
}

void CWnd::OnTimer(UINT_PTR)
{
}

void CWnd::OnClose()
{
    DestroyWindow();
}

// ---- CFrameWnd -----------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
END_MESSAGE_MAP()

BOOL CFrameWnd::LoadFrame(UINT, DWORD dwDefaultStyle, CWnd *pParentWnd, void *pContext)
{
    const LPCTSTR title = theApplication ? theApplication->m_pszAppName : nullptr;
    return CreateEx(0, AfxRegisterWndClass(0), title, dwDefaultStyle, 0, 0, 0, 0,
                    pParentWnd ? pParentWnd->m_hWnd : nullptr, nullptr, pContext);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID)
{
    // The frame first, then the application.
    if (CWnd::OnCmdMsg(nID))
        return TRUE;
    return theApplication && theApplication->OnCmdMsg(nID);
}

void CFrameWnd::PostNcDestroy()
{
    delete this;
}

// ---- Application ---------------------------------------------------------------

int CWinThread::Run()
{
    if (m_pMainWnd)
        QCoreApplication::exec();
    return ExitInstance();
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    theApplication = this;
}

CWinApp::~CWinApp()
{
    if (theApplication == this)
        theApplication = nullptr;
}

BOOL CWinApp::InitInstance()
{
    if (m_pszAppName)
        QCoreApplication::setApplicationName(fromWide(m_pszAppName));
    // The monitor has no window that the user closes; a closed dialog or menu
    // must not end it.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        application->setQuitOnLastWindowClosed(false);
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

void CWinApp::SetAppID(LPCTSTR lpcszAppID)
{
    m_pszAppID = lpcszAppID;
    // Read when the application starts (the object is static and comes
    // before Qt's).
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey)
{
    m_pszRegistryKey = lpszRegistryKey;
    QCoreApplication::setOrganizationName(fromWide(lpszRegistryKey));
}

namespace {
QString profileFile(const CWinApp &app)
{
    QString folder = orvento::configHome();
    if (app.m_pszRegistryKey)
        folder += QLatin1Char('/') + fromWide(app.m_pszRegistryKey);
    return folder + QLatin1Char('/') + fromWide(app.m_pszAppName) + QStringLiteral(".conf");
}
} // namespace

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    QString value;
    if (!orvento::readProfileValue(profileFile(*this), fromWide(lpszSection), fromWide(lpszEntry), value))
        return CString(lpszDefault);
    return CString(value.toStdWString());
}

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    QString text;
    bool ok = false;
    const int value = orvento::readProfileValue(profileFile(*this), fromWide(lpszSection), fromWide(lpszEntry), text)
                          ? text.toInt(&ok)
                          : 0;
    return UINT(ok ? value : nDefault);
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue)
{
    return orvento::writeProfileValue(profileFile(*this), fromWide(lpszSection), fromWide(lpszEntry),
                                      fromWide(lpszValue));
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    return orvento::writeProfileValue(profileFile(*this), fromWide(lpszSection), fromWide(lpszEntry),
                                      QString::number(nValue));
}

void CWinApp::EnableTaskbarInteraction(BOOL bEnable)
{
    m_bTaskbarInteractionEnabled = bEnable;
}

void CWinApp::OnAppExit()
{
    if (m_pMainWnd)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

CWinApp *AfxGetApp()
{
    return theApplication;
}

CWinThread *AfxGetThread()
{
    return theApplication;
}

CWnd *AfxGetMainWnd()
{
    return theApplication ? theApplication->GetMainWnd() : nullptr;
}

int AfxWinMain()
{
    CWinApp *application = AfxGetApp();
    if (!application)
        return -1;
    if (application->m_pszAppID)
        QGuiApplication::setDesktopFileName(fromWide(application->m_pszAppID));
    if (!application->InitInstance()) {
        if (application->m_pMainWnd)
            application->m_pMainWnd->DestroyWindow();
        return application->ExitInstance();
    }
    return application->Run();
}

HINSTANCE AfxGetInstanceHandle()
{
    // The program itself; any non-null value names it.
    return reinterpret_cast<HINSTANCE>(uintptr_t(1));
}

namespace {
HINSTANCE resourceModule = nullptr;
}

HINSTANCE AfxGetResourceHandle()
{
    return resourceModule ? resourceModule : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstResource)
{
    resourceModule = hInstResource;
}

int AfxMessageBox(LPCTSTR lpszText, UINT, UINT)
{
    const QString title = theApplication && theApplication->m_pszAppName
                              ? fromWide(theApplication->m_pszAppName)
                              : QCoreApplication::applicationName();
    QMessageBox box(QMessageBox::NoIcon, title, fromWide(lpszText), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
}

BOOL AfxOleInit()
{
    return TRUE;
}

void AfxOleTerm(BOOL)
{
}

void AfxEnableControlContainer()
{
}

LPCTSTR AfxRegisterWndClass(UINT, HCURSOR, HBRUSH, HICON)
{
    return L"AfxWnd";
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce)
{
    return picce ? TRUE : FALSE;
}
