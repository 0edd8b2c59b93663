#pragma once

#include "OrventoResources.h"
#include "platform/Dialog.h"

// The settings dialog: moves the kiosk path and the two switches between
// its fields and its controls; the caller stores them.
class CSettingDlg : public CDialog
{
    DECLARE_DYNAMIC(CSettingDlg)
public:
    explicit CSettingDlg(CWnd *pParent = nullptr);
    ~CSettingDlg() override;

    CString m_path;
    bool m_autorun = false;
    bool m_restart = false;
    CEdit m_pathEdit;
    CButton m_autorunCheck;
    CButton m_restartCheck;

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    // The "..." button: a file chooser for the path field.
    void OnBrowse();

    DECLARE_MESSAGE_MAP()
};
