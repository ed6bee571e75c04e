#pragma once
// The service manager's side of a kiosk (a unit of Type=notify with WatchdogSec): the launcher says it
// is ready once its first window shows, and feeds the watchdog from the window's thread for as long as
// that thread serves its events. A station whose window froze stops feeding it, and the service
// manager restarts it. Outside a service (no NOTIFY_SOCKET) nothing is sent.

namespace servico {

// On the window's thread, once the application object exists.
void acompanha();

} // namespace servico
