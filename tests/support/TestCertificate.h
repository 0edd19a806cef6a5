#pragma once
// A self-signed certificate for 127.0.0.1 and its private key as PEM files,
// made by the openssl program the way an operator makes one for a test; the
// key readable by its owner only.

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QString>

struct TestCertificate
{
    // Writes NAME.pem and NAME.key in the directory; both paths empty when
    // openssl failed.
    static TestCertificate make(const QString &directory, const QString &name);

    QString certificatePath;
    QString keyPath;
    // As made: the files may be replaced later.
    QSslCertificate certificate;

    QByteArray fingerprint() const { return certificate.digest(QCryptographicHash::Sha256); }
};
