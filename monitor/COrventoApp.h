#pragma once

#include "platform/Afx.h"

// The monitor's application object: its start-up creates the hidden main
// frame; the About command is its own, Exit the framework's.
class COrventoApp : public CWinApp
{
public:
    COrventoApp();

    BOOL InitInstance() override;
    int ExitInstance() override;

protected:
    void OnAbout();

    DECLARE_MESSAGE_MAP()
};

extern COrventoApp theApp;
