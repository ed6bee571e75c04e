/*
 * Returns the process's one QApplication, creating it on first call with a static argv after
 * preparing the process, and defaults the Qt platform to offscreen when unset.
 */
#include "app.h"

#include "platform/processo.h"

#include <QApplication>

QApplication *testApp()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "prodauto-tests";
    static char *argv[] = {name, nullptr};
    pa::preparaProcesso(); // the tests' stations run as the host runs them
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static QApplication *app = new QApplication(argc, argv);
    return app;
}
