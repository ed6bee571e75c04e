// Fuzzes the OPC UA secure channel's decoders: the asymmetric security header, OpenSecureChannel
// chunks (RSA signed and encrypted), the chunks of a token (HMAC signed, AES encrypted), and the
// endpoint descriptions a server lists. Checked beyond the sanitizers:
//  - arbitrary bytes never open as a secured chunk unless they are one;
//  - a chunk sealed here opens to the very body it was sealed with, and with any one byte changed
//    does not open at all;
//  - contents signed and encrypted here but laid out by the fuzzer (padding included) open to a
//    body that is part of those contents, or not at all.
// The key pairs are made once at start; what fails reproduces with any keys.

#include "ua_codec.h"
#include "ua_crypto.h"
#include "ua_secure.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace wtc;

namespace {

void falha(const char *o_que)
{
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

struct Lado {
    NewCertificate par;
    std::string der;
};

struct Chaves {
    // Two client keys: at 3072 bits what the server encrypts to it carries a second padding byte.
    Lado cliente[2], servidor;
    Pkey clientePublica[2], servidorPublica;
};

const Chaves &chaves()
{
    static const Chaves c = [] {
        Chaves k;
        for (int i = 0; i < 2; ++i) {
            k.cliente[i].par = makeSelfSignedCertificate(i ? 3072 : 2048, "fuzz client", "fuzz", "urn:fuzz:client",
                                                         "client", 1);
            k.cliente[i].der = certificateDer(k.cliente[i].par.cert.get());
            k.clientePublica[i] = certificateKey(k.cliente[i].par.cert.get());
        }
        k.servidor.par = makeSelfSignedCertificate(2048, "fuzz server", "fuzz", "urn:fuzz:server", "server", 1);
        k.servidor.der = certificateDer(k.servidor.par.cert.get());
        k.servidorPublica = certificateKey(k.servidor.par.cert.get());
        return k;
    }();
    return c;
}

const SecurityPolicy &politica(FuzzedDataProvider &d)
{
    return d.ConsumeBool() ? kPolicyBasic256Sha256 : kPolicyAes128Sha256RsaOaep;
}

// The client's view (it opens what the server sealed) and the server's (it seals).
AsymmetricSecurity vistaCliente(const SecurityPolicy &p, uint32_t modo, int c)
{
    const Chaves &k = chaves();
    return {&p, modo, k.cliente[c].par.key.get(), k.cliente[c].der, k.servidorPublica.get(), k.servidor.der};
}

AsymmetricSecurity vistaServidor(const SecurityPolicy &p, uint32_t modo, int c)
{
    const Chaves &k = chaves();
    return {&p, modo, k.servidor.par.key.get(), k.servidor.der, k.clientePublica[c].get(), k.cliente[c].der};
}

uint32_t modo(FuzzedDataProvider &d) { return d.ConsumeBool() ? ModeSign : ModeSignAndEncrypt; }

template <class F>
bool abre(F &&f)
{
    try {
        f();
        return true;
    } catch (const DecodeError &) {
        return false;
    } catch (const CryptoError &) {
        return false;
    }
}

// Every single byte of a sealed chunk matters.
template <class Abre>
void alterado(FuzzedDataProvider &d, std::string chunk, Abre &&abreChunk)
{
    if (chunk.empty())
        return;
    const size_t onde = d.ConsumeIntegralInRange<size_t>(0, chunk.size() - 1);
    const uint8_t x = d.ConsumeIntegralInRange<uint8_t>(1, 255);
    chunk[onde] = static_cast<char>(chunk[onde] ^ x);
    if (abre([&] { abreChunk(chunk); }))
        falha("a changed chunk opened");
}

void idaEVoltaSimetrica(FuzzedDataProvider &d)
{
    const SecurityPolicy &p = politica(d);
    const SymmetricSecurity s{&p, modo(d)};
    TokenKeys k = deriveClientKeys(p, std::string(32, 'c'), std::string(32, 's'));
    k.tokenId = 7;
    const std::string tipo = d.ConsumeBool() ? "MSG" : "CLO";
    const std::string corpo = d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 4096));
    const std::string chunk = sealSymmetric(s, k.remote, tipo, 'F', 5, 7, 11, 13, corpo);
    auto abreChunk = [&](const std::string &c) {
        return openSymmetric(s, [&](uint32_t t) { return t == 7 ? &k.remote : nullptr; }, c);
    };
    OpenedChunk aberto = abreChunk(chunk);
    if (aberto.body != corpo || aberto.type != tipo || aberto.sequenceNumber != 11 || aberto.requestId != 13 ||
        aberto.tokenId != 7)
        falha("a sealed chunk did not open to what was sealed");
    alterado(d, chunk, abreChunk);
}

void idaEVoltaAssimetrica(FuzzedDataProvider &d)
{
    const SecurityPolicy &p = politica(d);
    const uint32_t m = modo(d);
    const int c = d.ConsumeBool();
    const std::string corpo = d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 1500));
    const std::string chunk = sealAsymmetric(vistaServidor(p, m, c), 3, 17, 19, corpo);
    auto abreChunk = [&](const std::string &x) { return openAsymmetric(vistaCliente(p, m, c), x); };
    OpenedChunk aberto = abreChunk(chunk);
    if (aberto.body != corpo || aberto.sequenceNumber != 17 || aberto.requestId != 19 || aberto.channelId != 3)
        falha("a sealed OpenSecureChannel chunk did not open to what was sealed");
    alterado(d, chunk, abreChunk);
}

// Contents the fuzzer lays out (sequence header, body, padding as it likes), given a good signature
// and encryption here: the padding checks are all that stands between them and the body.
void conteudoAssinadoSimetrico(FuzzedDataProvider &d)
{
    const SecurityPolicy &p = politica(d);
    const uint32_t m = modo(d);
    TokenKeys k = deriveClientKeys(p, std::string(32, 'c'), std::string(32, 's'));
    std::string conteudo = d.ConsumeRemainingBytesAsString();
    if (m == ModeSignAndEncrypt)
        conteudo.resize(conteudo.size() + (16 - (conteudo.size() + 32) % 16) % 16, '\0');
    Encoder e;
    e.buf = "MSGF";
    e.u32(static_cast<uint32_t>(16 + conteudo.size() + 32));
    e.u32(5);
    e.u32(9);
    std::string texto = conteudo + hmacSha256(k.remote.signing, e.buf + conteudo);
    const std::string chunk = e.buf + (m == ModeSignAndEncrypt ? aesCbcEncrypt(k.remote.encrypting, k.remote.iv, texto)
                                                                : texto);
    const SymmetricSecurity s{&p, m};
    OpenedChunk aberto;
    if (abre([&] { aberto = openSymmetric(s, [&](uint32_t) { return &k.remote; }, chunk); }) &&
        conteudo.find(aberto.body, 8) != 8)
        falha("the body is not the contents after the sequence header");
}

void conteudoAssinadoAssimetrico(FuzzedDataProvider &d)
{
    const SecurityPolicy &p = politica(d);
    const Chaves &k = chaves();
    const int c = d.ConsumeBool();
    const size_t blocoClaro = rsaSize(k.clientePublica[c].get()) - kOaepSha1Overhead;
    const size_t assinatura = rsaSize(k.servidor.par.key.get());
    std::string conteudo = d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 3 * blocoClaro));
    conteudo.resize(conteudo.size() + (blocoClaro - (conteudo.size() + assinatura) % blocoClaro) % blocoClaro, '\0');
    Encoder e;
    e.buf = "OPNF";
    e.u32(0);
    e.u32(3);
    e.string(p.uri);
    e.byteString(k.servidor.der);
    e.byteString(sha1(k.cliente[c].der));
    const size_t cabecalho = e.buf.size();
    e.patchU32(4, static_cast<uint32_t>(cabecalho + (conteudo.size() + assinatura) / blocoClaro *
                                                        rsaSize(k.clientePublica[c].get())));
    std::string texto = conteudo + rsaSha256Sign(k.servidor.par.key.get(), e.buf + conteudo);
    const std::string chunk = e.buf + rsaOaepEncrypt(k.clientePublica[c].get(), texto);
    OpenedChunk aberto;
    if (abre([&] { aberto = openAsymmetric(vistaCliente(p, ModeSignAndEncrypt, c), chunk); }) &&
        conteudo.find(aberto.body, 8) != 8)
        falha("the body is not the contents after the sequence header");
}

void bruto(FuzzedDataProvider &d, uint8_t qual)
{
    const SecurityPolicy &p = politica(d);
    const uint32_t m = d.ConsumeIntegralInRange<uint32_t>(ModeNone, ModeSignAndEncrypt);
    const std::string bytes = d.ConsumeRemainingBytesAsString();
    TokenKeys k = deriveClientKeys(p, std::string(32, 'c'), std::string(32, 's'));
    OpenedChunk c;
    bool aberto = false;
    switch (qual) {
    case 0:
        aberto = abre([&] { c = openAsymmetric(vistaCliente(p, m, 0), bytes); });
        break;
    case 1:
        aberto = abre([&] { c = openSymmetric(SymmetricSecurity{&p, m}, [&](uint32_t) { return &k.remote; }, bytes); });
        break;
    case 2:
        abre([&] {
            Decoder dec(bytes);
            dec.asymmetricHeader();
            dec.endpointDescriptions();
        });
        return;
    }
    // Only an unsecured chunk can be made of bytes alone.
    if (aberto && m != ModeNone)
        falha("arbitrary bytes opened as a secured chunk");
    if (aberto && c.body.size() > bytes.size())
        falha("a body larger than its chunk");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider d(data, size);
    switch (d.ConsumeIntegralInRange<uint8_t>(0, 6)) {
    case 0: bruto(d, 0); break;
    case 1: bruto(d, 1); break;
    case 2: bruto(d, 2); break;
    case 3: idaEVoltaSimetrica(d); break;
    case 4: idaEVoltaAssimetrica(d); break;
    case 5: conteudoAssinadoSimetrico(d); break;
    case 6: conteudoAssinadoAssimetrico(d); break;
    }
    return 0;
}
