// Orvento, the kiosk's watchdog: the application object runs under a Qt
// application that gives it its message loop.
#include "COrventoApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (AfxGetApp() != &theApp)
        return 1;
    return AfxWinMain();
}
