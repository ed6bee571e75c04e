#pragma once
// The monitor log in the process log. Every line a station writes to its monitor log also goes to
// standard error (platform/log.h), whether or not "Monitorar" is ticked, at a level read from the
// line itself, so lines written anywhere in the cycle need no level of their own:
//   warning  an error ("ERRO: …", a coded box error "ERROR_nnnn", a failure or a lost connection);
//   info     a connection being made or coming back;
//   debug    every other step of a box (hidden unless PRODAUTO_LOG_LEVEL=debug).

#include "platform/log.h"

#include <QString>

pa::log::Level nivelMonitoragem(const QString &linha);

// Writes the line to the process log when its level is shown. Callable from any thread.
void registraMonitoragem(const QString &linha);
