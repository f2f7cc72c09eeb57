#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Our own check of a TLS server's certificate chain (libetpan verifies nothing): the chain against
// the system's trust store and an optional PEM file of further CAs, the host name against the server
// certificate's DNS or IP subject alternative names, and the key purpose "TLS server".
class CImapCertificateCheck
{
public:
    // Checks the peer's chain (DER, server certificate first) for host; empty when it is trusted,
    // else why not, as words for a sentence ("issuer unknown", "name does not match").
    static QString Refusal(const QList<QByteArray>& derChain, const QString& host, const QString& caFile);
};
