#include "CAboutDlg.h"

CAboutDlg::~CAboutDlg() = default;
