#pragma once
// Device timings changed for one test's scope and put back when it ends.

#include "data/config.h"

class AjusteDispositivos {
public:
    AjusteDispositivos() : m_anterior(deviceSettings()) {}
    ~AjusteDispositivos() { setDeviceSettings(m_anterior); }
    AjusteDispositivos(const AjusteDispositivos &) = delete;
    AjusteDispositivos &operator=(const AjusteDispositivos &) = delete;

    void tempoImpressora(int ms)
    {
        DeviceSettings d = deviceSettings();
        d.printerTimeoutMs = ms;
        setDeviceSettings(d);
    }

private:
    DeviceSettings m_anterior;
};
