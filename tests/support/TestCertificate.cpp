/*
 * Runs the openssl program to write a key and a matching self-signed certificate, then loads the
 * certificate into memory for its fingerprint. The key carries no passphrase, so a server can load
 * it unattended.
 */
#include "support/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

TestCertificate TestCertificate::make(const QString &directory, const QString &name)
{
    const QDir dir(directory);
    TestCertificate made{dir.filePath(name + QStringLiteral(".pem")), dir.filePath(name + QStringLiteral(".key")), {}};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   made.keyPath, QStringLiteral("-out"), made.certificatePath});
    // Covers a program that could not be started, one that runs past 60 seconds, a crash and an
    // error exit. Its own messages appear on the test's error output.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return {};
    QFile::setPermissions(made.keyPath, QFile::ReadOwner | QFile::WriteOwner);
    // fromPath returns a list; value(0) yields a null certificate when the file holds none that
    // can be read.
    made.certificate = QSslCertificate::fromPath(made.certificatePath).value(0);
    return made;
}
