#pragma once

#include "platform/Dialog.h"

#define IDD_ABOUTBOX 100

// The About box: the program's name and version from its template.
class CAboutDlg : public CDialogEx
{
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}
    ~CAboutDlg() override;
};
