/*
 * Decides whether a TLS server may be trusted and answers with a refusal text, or an empty string
 * for acceptance. Refusal parses the DER chain, builds a trust list from the system store and the
 * optional CA file, verifies the chain for server use, and matches the host name last. The first
 * step that fails returns at once, so its reason is the one reported. ST_GNUTLS_CHAIN holds the
 * GnuTLS handles and releases them on each of these exits.
 */
#include "mailstore/imap/CImapCertificateCheck.h"

#include <QFile>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <vector>

namespace
{
// Owns what the check allocates.
struct ST_GNUTLS_CHAIN
{
    std::vector<gnutls_x509_crt_t> Certificates;
    gnutls_x509_trust_list_t Trust = nullptr;

    ~ST_GNUTLS_CHAIN()
    {
        for (gnutls_x509_crt_t certificate : Certificates)
            gnutls_x509_crt_deinit(certificate);
        // The 1 also frees the CA certificates held by the list. The server's chain is never added
        // to the list, so the loop above frees it separately.
        if (Trust)
            gnutls_x509_trust_list_deinit(Trust, 1);
    }
};

// Several bits can be set together, and the first match here wins: an expired certificate from an
// unknown issuer reads "issuer unknown". A status with none of these bits gets the general text at
// the end.
QString StatusText(unsigned status)
{
    if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
        return QStringLiteral("issuer unknown");
    if (status & GNUTLS_CERT_EXPIRED)
        return QStringLiteral("certificate expired");
    if (status & GNUTLS_CERT_NOT_ACTIVATED)
        return QStringLiteral("certificate not yet valid");
    if (status & GNUTLS_CERT_REVOKED)
        return QStringLiteral("certificate revoked");
    if (status & GNUTLS_CERT_PURPOSE_MISMATCH)
        return QStringLiteral("certificate not meant for a server");
    if (status & GNUTLS_CERT_INSECURE_ALGORITHM)
        return QStringLiteral("certificate signed with an insecure algorithm");
    if (status & GNUTLS_CERT_SIGNER_NOT_CA)
        return QStringLiteral("issuer is no certificate authority");
    return QStringLiteral("certificate not trusted");
}
} // namespace

QString CImapCertificateCheck::Refusal(const QList<QByteArray>& derChain, const QString& host,
                                       const QString& caFile)
{
    if (derChain.isEmpty())
        return QStringLiteral("the server sent no certificate");
    ST_GNUTLS_CHAIN chain;
    for (const QByteArray& der : derChain)
    {
        gnutls_x509_crt_t certificate = nullptr;
        if (gnutls_x509_crt_init(&certificate) < 0)
            return QStringLiteral("out of memory");
        // Stored before the import, so a certificate that fails to parse is still released by the
        // destructor. The order of derChain is kept, which leaves the server's certificate at the
        // front for the host check.
        chain.Certificates.push_back(certificate);
        const gnutls_datum_t datum = {reinterpret_cast<unsigned char*>(const_cast<char*>(der.constData())),
                                      unsigned(der.size())};
        if (gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_DER) < 0)
            return QStringLiteral("the server's certificate cannot be read");
    }
    if (gnutls_x509_trust_list_init(&chain.Trust, 0) < 0)
        return QStringLiteral("out of memory");
    // Without a system store only the CA file can vouch for the server.
    gnutls_x509_trust_list_add_system_trust(chain.Trust, 0, 0);
    if (!caFile.isEmpty())
    {
        const QByteArray path = QFile::encodeName(caFile);
        // The call returns the number of certificates added, or a negative error. Zero is refused
        // too, so a CA file that adds nothing stops the check instead of being silently ignored.
        if (gnutls_x509_trust_list_add_trust_file(chain.Trust, path.constData(), nullptr, GNUTLS_X509_FMT_PEM,
                                                  0, 0) <= 0)
            return QStringLiteral("the CA file %1 holds no certificate that can be read").arg(caFile);
    }

    gnutls_typed_vdata_st purpose[1];
    purpose[0].type = GNUTLS_DT_KEY_PURPOSE_OID;
    purpose[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
    // The purpose is a null-terminated OID string, so no length is given.
    purpose[0].size = 0;
    unsigned status = 0;
    // A negative result means the verification could not run; the verdict on the chain arrives
    // separately in status, and both must be tested.
    if (gnutls_x509_trust_list_verify_crt2(chain.Trust, chain.Certificates.data(),
                                           unsigned(chain.Certificates.size()), purpose, 1, 0, &status,
                                           nullptr) < 0)
        return QStringLiteral("the certificate chain cannot be checked");
    if (status != 0)
        return StatusText(status);
    // An address is matched against the IP names, any other text against the DNS names.
    const QByteArray name = host.toUtf8();
    // The chain verification above was given no host name, so without this step a valid
    // certificate issued for another host would pass.
    if (!gnutls_x509_crt_check_hostname2(chain.Certificates.front(), name.constData(), 0))
        return QStringLiteral("name does not match");
    return QString();
}
