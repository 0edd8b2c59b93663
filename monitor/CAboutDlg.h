#pragma once

#include "OrventoResources.h"
#include "platform/Dialog.h"

// The About box: the program's name and version from its template.
class CAboutDlg : public CDialogEx
{
public:
    CAboutDlg() : CDialogEx(OrventoResource::AboutDialog) {}
    ~CAboutDlg() override;
};
