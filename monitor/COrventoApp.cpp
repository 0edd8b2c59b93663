#include "COrventoApp.h"

#include "CAboutDlg.h"
#include "CMainFrame.h"
#include "OrventoResources.h"
#include "platform/Winsock.h"

BEGIN_MESSAGE_MAP(COrventoApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &COrventoApp::OnAbout)
END_MESSAGE_MAP()

COrventoApp::COrventoApp() : CWinApp(L"Orvento")
{
    SetAppID(L"Orvento.AppID.NoVersion");
}

COrventoApp theApp;

BOOL COrventoApp::InitInstance()
{
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    // The dialogs' templates are in the program's resource module.
    AfxSetResourceHandle(OrventoResourceModule());

    if (!AfxOleInit()) {
        AfxMessageBox(L"OLE initialization failed.  Make sure that the OLE libraries are the correct version.",
                      MB_OK);
        return FALSE;
    }
    AfxEnableControlContainer();
    EnableTaskbarInteraction(FALSE);
    SetRegistryKey(L"Kestrova-Orq");

    // The status server starts Winsock once more for itself.
    WSADATA wsaData;
    WSAStartup(MAKEWORD(2, 2), &wsaData);

    CMainFrame *pFrame = new CMainFrame;
    if (!pFrame)
        return FALSE;
    m_pMainWnd = pFrame;
    // Created hidden and never shown.
    pFrame->LoadFrame(OrventoResource::MainFrame, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr);
    return TRUE;
}

int COrventoApp::ExitInstance()
{
    AfxOleTerm(FALSE);
    return CWinApp::ExitInstance();
}

void COrventoApp::OnAbout()
{
    // The health timer runs on while the box is open.
    CAboutDlg aboutDlg;
    aboutDlg.DoModal();
}
