#include "CSettingDlg.h"

IMPLEMENT_DYNAMIC(CSettingDlg, CDialog)

BEGIN_MESSAGE_MAP(CSettingDlg, CDialog)
ON_BN_CLICKED(OrventoResource::BrowseButton, &CSettingDlg::OnBrowse)
END_MESSAGE_MAP()

CSettingDlg::CSettingDlg(CWnd *pParent) : CDialog(OrventoResource::SettingsDialog, pParent) {}

CSettingDlg::~CSettingDlg() = default;

void CSettingDlg::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, OrventoResource::PathEdit, m_pathEdit);
    DDX_Control(pDX, OrventoResource::AutorunCheck, m_autorunCheck);
    DDX_Control(pDX, OrventoResource::RestartCheck, m_restartCheck);
}

BOOL CSettingDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pathEdit.SetWindowText(m_path);
    SendMessageW(m_autorunCheck.m_hWnd, BM_SETCHECK, m_autorun ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(m_restartCheck.m_hWnd, BM_SETCHECK, m_restart ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

void CSettingDlg::OnOK()
{
    CString path;
    m_pathEdit.GetWindowText(path);
    // Refused here, where it is chosen: a path that no call of this system
    // can take would be saved, never launched, and never found running.
    if (!PathFitsSystem(path)) {
        AfxMessageBox(L"The kiosk path is too long for this system.", MB_OK);
        return;
    }
    m_path = path;
    m_autorun = SendMessageW(m_autorunCheck.m_hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    m_restart = SendMessageW(m_restartCheck.m_hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    CDialog::OnOK();
}

void CSettingDlg::OnBrowse()
{
    CFileDialog dialog(TRUE, L"Pavilo.exe", L"", OFN_FILEMUSTEXIST, L"EXE Files|*.exe|All Files|*.*|", this, 0, TRUE);
    if (dialog.DoModal() == IDOK)
        m_pathEdit.SetWindowText(dialog.GetPathName());
}
