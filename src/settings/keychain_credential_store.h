#pragma once

// The operating system's credential store through QtKeychain: the Credential Manager's
// generic credentials on Windows, the Secret Service (libsecret) on Linux.
//
// Entry form: on the Secret Service one item per key, attributes server=<service> and
// user=<key> (QtKeychain's schema "org.qt.keychain"). The Credential Manager has no room
// for the service, so there the credential's target name is "<service>/<key>".
//
// QtKeychain's plain-file fallback is off: when no store answers, the job fails and the
// secret is not kept anywhere.
//
// Threading: UI thread; each call runs one asynchronous QtKeychain job and resumes when it
// has finished.

#include "state/platform.h"

#include <QString>

namespace twc {

// The launcher's own part of the credential store: the product name.
inline const QString kCredentialService = QStringLiteral(TWC_PRODUCT_NAME);

class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;

    QString service() const { return m_service; }

    // The name QtKeychain is given for key (see the entry form above).
    static QString entryName(const QString &service, const QString &key);

private:
    QString m_service;
};

} // namespace twc
