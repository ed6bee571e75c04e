#pragma once
// A TCP relay between an OPC UA client and its server, on loopback: what it forwards it keeps, each
// direction apart, chunk by chunk (every OPC UA message travels as chunks of an 8-byte header that
// gives their size). It can also change one byte of the next chunk the server sends, as someone on
// the plant's network could.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ReleOpcUa {
public:
    // Listens on a free loopback port and forwards each connection to 127.0.0.1:portaServidor.
    explicit ReleOpcUa(uint16_t portaServidor);
    ~ReleOpcUa();
    ReleOpcUa(const ReleOpcUa &) = delete;
    ReleOpcUa &operator=(const ReleOpcUa &) = delete;

    uint16_t porta() const { return m_porta; }
    // Everything forwarded so far from the client to the server, and from the server to the client.
    std::string doCliente();
    std::string doServidor();
    // How many chunks of a type ("OPN", "MSG", ...) the client sent so far.
    int chunksDoCliente(const std::string &tipo);
    // The next chunk of this type from the server reaches the client with its middle byte flipped.
    void alteraProximoDoServidor(const std::string &tipo);

private:
    void aceita();
    void encaminha(int cliente, int servidor);

    uint16_t m_porta = 0;
    int m_escuta = -1;
    int m_fim[2] = {-1, -1};
    std::thread m_aceita;
    std::vector<std::thread> m_conexoes;
    std::mutex m_mutex;
    std::string m_doCliente, m_doServidor;
    std::vector<std::string> m_tiposDoCliente;
    std::string m_alterar; // chunk type to change next; empty when none
};
