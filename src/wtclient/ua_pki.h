// The station's PKI folder, laid out as OPC UA applications keep theirs:
//
//   own/certs/prodauto.der      the station's application certificate (made on first use)
//   own/private/prodauto.pem    its private key, mode 0600 in a folder of mode 0700
//   trusted/certs/              the servers' certificates the administrator trusts (DER or PEM)
//   rejected/certs/             certificates of servers that were refused, for the administrator to
//                               move to trusted/certs ("<common name> [<SHA-1 thumbprint>].der")
//
// A server is trusted when its certificate, byte for byte, is one of the files in trusted/certs.
// File names that come from a certificate are made of safe characters only: a peer cannot choose
// where anything is written. Failures throw PkiError with a text for the log.
#pragma once

#include "ua_crypto.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wtc {

struct PkiError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Pki {
public:
    explicit Pki(std::string root);

    const std::string& root() const { return root_; }
    std::string folder(std::string_view which) const;  // "own/certs", "trusted/certs", ...

    struct Own {
        Pkey key;
        Cert cert;
        std::string der;
        std::string applicationUri;
        std::string certificatePath;
    };
    // The station's certificate and key, made when the folder has none yet (a 2048-bit RSA key, the
    // application URI urn:<host>:prodauto in subjectAltName, valid for 10 years).
    Own own() const;

    bool trusted(std::string_view der) const;
    // Keeps the certificate in rejected/certs (once) and returns the file's name.
    std::string reject(std::string_view der) const;

    struct Entry {
        std::string folder;  // "own", "trusted", "rejected"
        std::string name;    // file name
        std::string commonName;
        std::string applicationUri;
        std::string notAfter;
        std::string thumbprint;  // SHA-1, hexadecimal
        std::string problem;     // why the file is not a usable certificate; empty when it is
    };
    std::vector<Entry> list() const;

    // Moves a certificate from one folder's certs to another's, by file name (with or without its
    // extension) or by thumbprint (or its first 8 or more hexadecimal digits); returns the new path.
    std::string move(std::string_view name, std::string_view from, std::string_view to) const;
    // Copies a certificate file (DER or PEM) into trusted/certs as DER; returns the new path.
    std::string addTrusted(std::string_view content) const;

    // The file name a certificate is kept under: its common name made safe, and its thumbprint.
    static std::string fileName(const X509* cert, std::string_view der);

private:
    void makeFolders() const;
    std::string root_;
};

}  // namespace wtc
