#pragma once

// Modal dialogs from the resource module's dialog templates, on Qt Widgets:
// the dialog is a QDialog sized and laid out in dialog units turned into
// pixels with its font's metrics; its controls are widgets with handles of
// their own that the dialog's data exchange binds to control objects.

#include "Afx.h"
#include "Shell.h"

#include <vector>

typedef intptr_t INT_PTR;

class QDialog;
class QWidget;

#define WS_TABSTOP 0x00010000L
#define WS_GROUP 0x00020000L
#define WS_BORDER 0x00800000L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_FIXEDSYS 0x0008L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define SS_NOPREFIX 0x00000080L

#define MAKEWPARAM(l, h) (WPARAM(WORD(l)) | (WPARAM(WORD(h)) << 16))
#define BN_CLICKED 0
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001

#define OFN_FILEMUSTEXIST 0x00001000

// What SendMessageW does with a handle that is no window of ours: a control
// of a running dialog answers BM_SETCHECK and BM_GETCHECK (check boxes);
// anything else gives 0.
LRESULT ControlMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The widget of a control or of a running dialog; null for other handles.
QWidget *WindowWidget(HWND hWnd);

// void memberFxn(): a button's click, which reaches the dialog as WM_COMMAND.
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)

class CDataExchange
{
public:
    CDataExchange(CWnd *pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd *m_pDlgWnd;
};

class CEdit : public CWnd
{
};
class CButton : public CWnd
{
};

class CDialog : public CWnd
{
    DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the dialog from its template in the resource module, runs
    // OnInitDialog, and returns what EndDialog was given: IDOK, IDCANCEL,
    // or -1 when there is no such template.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    // The handle of the control with that id; null when there is none.
    HWND GetDlgItemHandle(int nID) const;
    // Binds a control object to a control of the running dialog (once).
    void BindControl(int nID, CWnd &control);

protected:
    virtual void DoDataExchange(CDataExchange *pDX) { (void)pDX; }
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // Runs the data exchange; TRUE puts the focus on the first control with a
    // tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp;
    CWnd *m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    QDialog *m_dialog = nullptr;
    std::vector<std::pair<int, HWND>> m_controls;
    std::vector<CWnd *> m_bound;
};

class CDialogEx : public CDialog
{
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd *pParent = nullptr) : CDialog(nIDTemplate, pParent) {}
};

void DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl);

// The file chooser: filter entries "Name|pattern|" in pairs.
class CFileDialog
{
public:
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                DWORD dwFlags = 0, LPCTSTR lpszFilter = nullptr, CWnd *pParentWnd = nullptr, DWORD dwSize = 0,
                BOOL bVistaStyle = TRUE);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();
    CString GetPathName() const { return m_pathName; }

private:
    BOOL m_open;
    CString m_defExt;
    CString m_fileName;
    DWORD m_flags;
    CString m_filter;
    CWnd *m_pParentWnd;
    CString m_pathName;
};
