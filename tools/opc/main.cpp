// prodauto-opc: the administrator's hand on the station's OPC UA PKI folder. It lists the station's
// own certificate and those of the servers it trusts or refused, trusts or rejects a server's
// certificate by name, adds one a PLC exported, and hands out the station's certificate for the PLC
// to trust. The folder is [opc] pki_dir of prodauto.conf unless --pki names another.

#include "data/config.h"

#include "ua_crypto.h"
#include "ua_pki.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <exception>

namespace {

// One stream on stdout, built on first use and shared by every caller. Writes stay in order, and
// each Qt::endl flushes them.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// The same arrangement for stderr, so error lines are never held back behind stdout's buffer.
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Pki hands out std::string; fromStdString reads those bytes as UTF-8 for printing.
QString q(const std::string &s) { return QString::fromStdString(s); }

// Shown twice: in --help after the description, and after a misuse message.
const char kUso[] = "commands:\n"
                    "  list             the station's certificate, the trusted and the rejected ones\n"
                    "  trust NAME       moves a rejected certificate to trusted/certs (NAME: its file name,\n"
                    "                   or its thumbprint or the thumbprint's first 8 or more digits)\n"
                    "  reject NAME      moves a trusted certificate to rejected/certs\n"
                    "  add FILE         trusts a certificate file a server exported (DER or PEM)\n"
                    "  own [--export FILE]\n"
                    "                   the station's certificate, made when there is none yet: its path,\n"
                    "                   or a copy (DER) written to FILE, for the PLC to trust\n";

// Prints a folder heading only when an entry's folder differs from the previous entry's. One
// heading per folder therefore needs list() to return each folder's entries next to each other.
int lista(const wtc::Pki &pki)
{
    out() << "PKI folder: " << q(pki.root()) << Qt::endl;
    QString pasta;
    for (const wtc::Pki::Entry &e : pki.list()) {
        if (q(e.folder) != pasta) {
            pasta = q(e.folder);
            out() << Qt::endl << pasta << "/certs:" << Qt::endl;
        }
        out() << "  " << q(e.name) << Qt::endl;
        // A file that could not be read as a certificate shows only its problem, with no subject,
        // dates or thumbprint.
        if (!e.problem.empty()) {
            out() << "      not a usable certificate: " << q(e.problem) << Qt::endl;
            continue;
        }
        out() << "      subject CN: " << q(e.commonName) << Qt::endl;
        if (!e.applicationUri.empty())
            out() << "      application URI: " << q(e.applicationUri) << Qt::endl;
        out() << "      valid until: " << q(e.notAfter) << Qt::endl;
        out() << "      SHA-1 thumbprint: " << q(e.thumbprint) << Qt::endl;
    }
    // Listing has no failure of its own. Anything Pki::list throws reaches the catch in main.
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("prodauto-opc"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The station's OPC UA certificates (its PKI folder).\n\n") +
                                     QLatin1String(kUso));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("pki"), QStringLiteral("The PKI folder (default: [opc] pki_dir of prodauto.conf)."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("export"), QStringLiteral("With own: where to write the station's certificate."),
                      QStringLiteral("FILE")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list, trust, reject, add or own"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("NAME or FILE"), QStringLiteral("[argument]"));
    // Handles --help and unknown options itself, so past this point the options are known ones.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const QString comando = args.value(0);
    // trust, reject and add take exactly one argument; list and own take none.
    const bool precisaArgumento = comando == QLatin1String("trust") || comando == QLatin1String("reject") ||
                                  comando == QLatin1String("add");
    const bool conhecido = precisaArgumento || comando == QLatin1String("list") || comando == QLatin1String("own");
    // Rejects an unknown command, a wrong argument count or --export with any command but own. For
    // example, "trust" with no NAME has one positional instead of two, so it prints "bad use of
    // trust" and exits with 2.
    if (!conhecido || args.size() != (precisaArgumento ? 2 : 1) ||
        (parser.isSet(QStringLiteral("export")) && comando != QLatin1String("own"))) {
        err() << "prodauto-opc: " << (comando.isEmpty() ? QStringLiteral("no command") : QStringLiteral("bad use of ") + comando)
              << Qt::endl
              << "usage: prodauto-opc [--pki DIR] COMMAND [ARGUMENT]\n"
              << kUso;
        return 2;
    }

    // --pki wins. Only without it is prodauto.conf read, and a problem there ends with 1 before
    // any folder is touched.
    QString pasta = parser.value(QStringLiteral("pki"));
    if (pasta.isEmpty()) {
        const OpcSettings s = opcSettings();
        if (!s.problem.isEmpty()) {
            err() << "prodauto-opc: " << s.problem << Qt::endl;
            return 1;
        }
        pasta = s.pkiDir;
    }
    // encodeName gives the file-system encoding of the path, which the std::string API of Pki
    // expects.
    const wtc::Pki pki(QFile::encodeName(pasta).toStdString());
    // Empty for list and own, which take no argument.
    const std::string argumento = QFile::encodeName(args.value(1)).toStdString();
    // Every Pki failure arrives as an exception and ends with exit status 1 and its message.
    try {
        if (comando == QLatin1String("list"))
            return lista(pki);
        if (comando == QLatin1String("trust")) {
            out() << "trusted: " << q(pki.move(argumento, "rejected", "trusted")) << Qt::endl;
        } else if (comando == QLatin1String("reject")) {
            out() << "rejected: " << q(pki.move(argumento, "trusted", "rejected")) << Qt::endl;
        } else if (comando == QLatin1String("add")) {
            // Opened by its own name rather than through argumento. A file over 64 KiB is refused
            // before anything is read.
            QFile f(args.value(1));
            if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024) {
                err() << "prodauto-opc: cannot read the certificate file " << args.value(1) << Qt::endl;
                return 1;
            }
            const QByteArray conteudo = f.readAll();
            // The view points into conteudo, which stays alive for the whole call.
            out() << "trusted: " << q(pki.addTrusted(std::string_view(conteudo.constData(), size_t(conteudo.size()))))
                  << Qt::endl;
        } else {
            const wtc::Pki::Own own = pki.own();
            const QString destino = parser.value(QStringLiteral("export"));
            if (destino.isEmpty()) {
                out() << q(own.certificatePath) << Qt::endl;
            } else {
                QFile f(destino);
                // Counts as written only when every DER byte went out and the flush succeeded.
                // Anything less exits with 1.
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    f.write(own.der.data(), qint64(own.der.size())) != qint64(own.der.size()) || !f.flush()) {
                    err() << "prodauto-opc: cannot write " << destino << Qt::endl;
                    return 1;
                }
                out() << "exported: " << destino << Qt::endl;
            }
            out() << "application URI: " << q(own.applicationUri) << Qt::endl;
            // The thumbprint is the SHA-1 of the DER, so it matches the DER copy that was
            // exported.
            out() << "SHA-1 thumbprint: " << q(wtc::hexUpper(wtc::sha1(own.der))) << Qt::endl;
        }
    } catch (const std::exception &e) {
        err() << "prodauto-opc: " << q(e.what()) << Qt::endl;
        return 1;
    }
    return 0;
}
