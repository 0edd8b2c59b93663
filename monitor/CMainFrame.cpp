#include "CMainFrame.h"

#include "CSettingDlg.h"
#include "platform/Registry.h"

#include <QDebug>

#include <cstring>

namespace {

const char kSegmentName[] = "PvlSharedRegion2";
const wchar_t kKioskWindowTitle[] = L"PaviloOrq";
// The kiosk program's file name in the monitor's own folder.
const wchar_t kKioskProgram[] = L"Pavilo";
// Folders in a path are separated by this character on this system.
const wchar_t kPathSeparator = L'/';

const UINT_PTR kHealthTimerId = 1;
const UINT kHealthTimerPeriod = 1000;

// Limits, in milliseconds; each is passed only when the elapsed time is more.
const DWORD kLaunchWait = 60000;
const DWORD kStampLimit = 30000;
const DWORD kStartedStampLimit = 3000;
const DWORD kMainStaleLimit = 60000;
const DWORD kBusStaleLimit = 600000;
// A status port held by another's connection, or by its TIME-WAIT for a
// minute after it ended, is tried again at this interval.
const DWORD kStatusServerRetry = 10000;

const int kFailedStatus = 255;

const wchar_t kSettingsSection[] = L"PvlMonitor";
const wchar_t kPathEntry[] = L"Path";
const wchar_t kRestartEntry[] = L"Restart";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"PvlMonitor";
// Room for the longest own path in double quotes and the terminating zero.
const DWORD kRunValueChars = MAX_PATH + 2;

// The monitor's own program path; false when it does not fit the buffer (a
// cut path names no program, so it is neither recognised nor written).
bool OwnProgramPath(WCHAR (&path)[MAX_PATH])
{
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';
    return length > 0 && length < MAX_PATH;
}

// The path in one pair of double quotes, as the Run value holds it.
void QuotePath(const WCHAR *path, WCHAR (&quoted)[kRunValueChars])
{
    quoted[0] = L'"';
    std::wcscpy(quoted + 1, path);
    std::wcscat(quoted, L"\"");
}

// The frame's search for the kiosk window.
struct KioskWindowSearch
{
    WCHAR title[MAX_PATH];
    HWND window;
};

// The monitor's own folder with the kiosk's program name.
CString DefaultKioskPath()
{
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    WCHAR *separator = std::wcsrchr(path, kPathSeparator);
    WCHAR *name = separator ? separator + 1 : path;
    const size_t room = size_t(MAX_PATH - (name - path));
    if (std::wcslen(kKioskProgram) < room)
        std::wcscpy(name, kKioskProgram);
    else
        *name = L'\0';
    return CString(path);
}

} // namespace

IMPLEMENT_DYNAMIC(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_COMMAND(OrventoResource::ConfigCommand, &CMainFrame::OnConfig)
ON_MESSAGE(OrventoResource::StatusSocketMessage, &CMainFrame::OnStatusSocket)
END_MESSAGE_MAP()

CMainFrame::CMainFrame()
    : m_kioskPath(DefaultKioskPath()), m_lastAliveTick(GetTickCount())
{
    std::memset(&m_record, 0, sizeof m_record);
    GetLocalTime(&m_previousLocalTime);
}

CMainFrame::~CMainFrame()
{
    m_statusServer.CloseStatusServer();
}

LPCWSTR CMainFrame::StateText(MonitorState state)
{
    switch (state) {
    case StateStopped:
        return L"Stopped";
    case StateStarting:
        return L"Starting...";
    case StateStarted:
        return L"Started";
    case StateError:
        return L"ERROR";
    default:
        return L"Unknown";
    }
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct)
{
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    // A server that cannot listen shows as ERROR after every check.
    m_statusServer.StartStatusServer(m_hWnd);
    m_statusServerTick = GetTickCount();
    m_trayCreated = CreateTrayIcon();
    LoadSettings();
    // A kiosk that is already running is adopted without a restart.
    if (!ReadSharedRecord(m_record))
        RestartKiosk();
    m_lastStamp = m_record.writeTime;
    m_lastAliveTick = GetTickCount();
    m_timerId = SetTimer(kHealthTimerId, kHealthTimerPeriod, nullptr);
    return 0;
}

void CMainFrame::OnDestroy()
{
    if (m_timerId != 0)
        KillTimer(m_timerId);
    m_trayIcon.OnDestroy();
}

BOOL CMainFrame::CreateTrayIcon()
{
    if (!m_trayIcon.AddToNotificationArea(L"Pavilo Monitor"))
        return FALSE;
    m_trayIcon.InitDefaultMenuItem();
    return TRUE;
}

void CMainFrame::LoadSettings()
{
    // Without an application object there is no profile either.
    CWinApp *app = AfxGetApp();
    if (!app)
        return;
    const CString storedPath = app->GetProfileString(kSettingsSection, kPathEntry, m_kioskPath);
    // A path that no call here can take would never be launched nor found
    // running: it is not taken, and the line says why.
    if (PathFitsSystem(storedPath))
        m_kioskPath = storedPath;
    else
        qDebug().noquote() << QStringLiteral("Kiosk path in the settings not used: longer than this system takes");
    m_nightlyRestart = app->GetProfileInt(kSettingsSection, kRestartEntry, m_nightlyRestart ? 1 : 0) != 0;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    WCHAR ownPath[MAX_PATH] = {};
    const bool ownPathWhole = OwnProgramPath(ownPath);
    WCHAR value[kRunValueChars] = {};
    DWORD type = 0;
    DWORD size = sizeof(value);
    const bool plainString =
        RegQueryValueExW(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ) && size <= sizeof(value) && size >= sizeof(WCHAR)
        && size % sizeof(WCHAR) == 0 && value[size / sizeof(WCHAR) - 1] == L'\0';
    if (plainString && ownPathWhole) {
        WCHAR quoted[kRunValueChars];
        QuotePath(ownPath, quoted);
        if (_wcsicmp(value, ownPath) == 0 || _wcsicmp(value, quoted) == 0)
            m_autorun = true;
    }
    RegCloseKey(key);
}

void CMainFrame::SaveSettings()
{
    CWinApp *app = AfxGetApp();
    if (!app)
        return;
    app->WriteProfileString(kSettingsSection, kPathEntry, m_kioskPath);
    app->WriteProfileInt(kSettingsSection, kRestartEntry, m_nightlyRestart ? 1 : 0);

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    if (m_autorun) {
        WCHAR ownPath[MAX_PATH] = {};
        if (OwnProgramPath(ownPath)) {
            WCHAR quoted[kRunValueChars];
            QuotePath(ownPath, quoted);
            const DWORD size = DWORD((std::wcslen(quoted) + 1) * sizeof(WCHAR));
            RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(quoted), size);
        }
    } else {
        RegDeleteValueW(key, kRunValue);
    }
    RegCloseKey(key);
}

void CMainFrame::OnConfig()
{
    CSettingDlg dialog(this);
    dialog.m_path = m_kioskPath;
    dialog.m_autorun = m_autorun;
    dialog.m_restart = m_nightlyRestart;
    // No health check and no restart while the user edits the settings.
    if (m_timerId != 0)
        KillTimer(m_timerId);
    if (dialog.DoModal() == IDOK) {
        m_kioskPath = dialog.m_path;
        m_autorun = dialog.m_autorun;
        m_nightlyRestart = dialog.m_restart;
        SaveSettings();
    }
    if (m_timerId != 0)
        m_timerId = SetTimer(kHealthTimerId, kHealthTimerPeriod, nullptr);
}

LRESULT CMainFrame::OnStatusSocket(WPARAM, LPARAM)
{
    m_statusServer.ServeStatusClient();
    return 0;
}

void CMainFrame::RestartKiosk()
{
    m_state = StateStopped;
    TerminateKiosk();
    Sleep(1000);
    ShellExecuteW(nullptr, nullptr, m_kioskPath, nullptr, nullptr, SW_SHOWNORMAL);
    m_lastLaunchTick = GetTickCount();
    // A new kiosk: its runs of negative reports and its stale times start
    // now, so that the failures of the one just ended do not restart it at
    // its first report. Its counts start from nothing.
    for (ChannelTracker &tracker : m_channels)
        tracker = ChannelTracker{m_lastLaunchTick, 0, 0};
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent)
{
    // Both live as long as the process; no state was shown before, so the
    // first tick always sets the icon.
    static bool busy = false;
    static MonitorState shownState = StateNone;

    if (!busy) {
        busy = true;
        CheckKioskHealth();
        if (m_state != shownState) {
            shownState = m_state;
            m_trayIcon.ShowStateIcon(m_state);
        }
        busy = false;
    }

    if (!m_trayCreated) {
        m_trayCreated = CreateTrayIcon();
        if (!m_trayCreated)
            return;
    }

    WCHAR text[MAX_PATH] = {};
    std::wcsncpy(text, StateText(m_state), MAX_PATH - 1);
    if (int(std::wcslen(text)) >= m_maxTooltipLength)
        text[m_maxTooltipLength] = L'\0';
    m_trayIcon.ChangeTooltip(text);

    CFrameWnd::OnTimer(nIDEvent);
}

bool CMainFrame::ReadSharedRecord(BusStopStateRecord &destination)
{
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kSegmentName);
    if (!mapping)
        return false;
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(BusStopStateRecord));
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    // An object cut short under the view is no record.
    BusStopStateRecord record;
    bool copied = CopyFromView(&record, view, sizeof record);
    // Stamps that differ: the kiosk was writing; the second copy is taken
    // as it is.
    if (copied && record.writeTime != record.writeTimeCopy)
        copied = CopyFromView(&record, view, sizeof record);
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    if (!copied || std::strncmp(record.versionTag, BUS_STOP_STATE_RECORD_VERSION, sizeof record.versionTag) != 0)
        return false;
    destination = record;
    return true;
}

void CMainFrame::CheckKioskHealth()
{
    const DWORD now = GetTickCount();
    bool restart = false;

    if (m_state == StateStopped) {
        // Just launched: the record is not looked at yet.
        if (DWORD(now - m_lastLaunchTick) > kLaunchWait) {
            m_lastAliveTick = now;
            m_state = StateStarting;
        }
    } else if (ReadSharedRecord(m_record) && m_record.writeTime != m_lastStamp) {
        if (m_state != StateStarted && FindKioskWindow())
            m_state = StateStarted;
        m_lastStamp = m_record.writeTime;
        m_lastAliveTick = now;
        if (!CheckChannels(now))
            restart = true;
    } else {
        const DWORD elapsed = now - m_lastAliveTick;
        if (elapsed > kStampLimit) {
            restart = true;
            m_lastAliveTick = now;
            m_statusServer.m_mainStatus = kFailedStatus;
        } else if (elapsed > kStartedStampLimit && m_state == StateStarted) {
            m_state = StateStarting;
        }
    }

    SYSTEMTIME localTime;
    GetLocalTime(&localTime);
    if (m_nightlyRestart && m_previousLocalTime.wHour == 3 && localTime.wHour == 4)
        restart = true;
    m_previousLocalTime = localTime;

    if (restart) {
        m_lastAliveTick = now;
        RestartKiosk();
    }

    if (!StatusServerListening() && DWORD(now - m_statusServerTick) >= kStatusServerRetry) {
        m_statusServerTick = now;
        m_statusServer.CloseStatusServer();
        // From the moment it listens all is as after a start that listened
        // at once: a check that began in ERROR ran as one in Starting...
        if (m_statusServer.StartStatusServer(m_hWnd) && m_state == StateError)
            m_state = StateStarting;
    }
    if (!StatusServerListening())
        m_state = StateError;
}

bool CMainFrame::StatusServerListening() const
{
    return m_statusServer.m_serverState == CStatusServer::ListeningState && m_statusServer.m_lastError == 0;
}

bool CMainFrame::CheckChannels(DWORD now)
{
    // Main: the drawing count must move at least once a minute.
    ChannelTracker &main = m_channels[Main];
    if (m_record.drawStateCount != main.count) {
        main.count = m_record.drawStateCount;
        main.tick = now;
        m_statusServer.m_mainStatus = 1;
    } else if (DWORD(now - main.tick) > kMainStaleLimit) {
        m_statusServer.m_mainStatus = kFailedStatus;
        return false;
    }

    struct ChannelRule
    {
        Channel channel;
        uint32_t count;
        int8_t state;
        int runLimit;
        DWORD staleLimit; // 0: never stale
        int *status;
        int *publishedCount;
    };
    const ChannelRule rules[] = {
        {Bus, m_record.busServiceStateCount, m_record.busServiceState, 10, kBusStaleLimit,
         &m_statusServer.m_busStatus, &m_statusServer.m_busCount},
        {Speech, m_record.speechRecognitionStateCount, m_record.speechRecognitionState, 5, 0,
         &m_statusServer.m_speechStatus, &m_statusServer.m_speechCount},
        {GIS, m_record.twoGISStateCount, m_record.twoGISState, 10, 0, &m_statusServer.m_gisStatus,
         &m_statusServer.m_gisCount},
        {Call, m_record.n112StateCount, m_record.n112State, 5, 0, &m_statusServer.m_callStatus,
         &m_statusServer.m_callCount},
    };
    for (const ChannelRule &rule : rules) {
        ChannelTracker &tracker = m_channels[rule.channel];
        int status;
        if (rule.count != tracker.count) {
            tracker.count = rule.count;
            tracker.tick = now;
            tracker.run = rule.state < 0 ? tracker.run + 1 : 0;
            status = tracker.run > rule.runLimit ? kFailedStatus : tracker.run == 0 ? 1 : 0;
        } else if (rule.staleLimit != 0 && DWORD(now - tracker.tick) > rule.staleLimit) {
            status = kFailedStatus;
        } else {
            status = tracker.run == 0 ? 1 : 0;
        }
        *rule.publishedCount = int(rule.count);
        *rule.status = status;
        if (status == kFailedStatus)
            return false;
    }
    return true;
}

bool CMainFrame::FindKioskWindow()
{
    KioskWindowSearch search = {};
    std::wcscpy(search.title, kKioskWindowTitle);
    search.window = nullptr;
    EnumWindows(&CMainFrame::EnumKioskWindowProc, reinterpret_cast<LPARAM>(&search));
    if (!search.window)
        return false;
    ::SetForegroundWindow(search.window);
    ::ShowWindow(search.window, SW_SHOWNORMAL);
    return true;
}

BOOL CMainFrame::EnumKioskWindowProc(HWND hWnd, LPARAM lParam)
{
    auto *search = reinterpret_cast<KioskWindowSearch *>(lParam);
    WCHAR title[MAX_PATH] = {};
    GetWindowTextW(hWnd, title, MAX_PATH);
    if (_wcsicmp(title, search->title) != 0)
        return TRUE;
    search->window = hWnd;
    return FALSE;
}

bool CMainFrame::TerminateKiosk()
{
    DWORD processes[1024];
    DWORD bytes = 0;
    if (!K32EnumProcesses(processes, sizeof processes, &bytes))
        return false;
    const DWORD count = bytes / sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        if (processes[i] == 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     processes[i]);
        if (!process)
            continue;
        // The same program file, not the same text: the kiosk path may lead
        // to it through a link, be relative, or be longer than any buffer.
        if (ProcessRunsFile(process, m_kioskPath)) {
            TerminateProcess(process, 0);
            CloseHandle(process);
            return true;
        }
        CloseHandle(process);
    }
    return false;
}
