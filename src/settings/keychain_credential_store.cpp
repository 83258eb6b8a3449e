#include "settings/keychain_credential_store.h"

#include "state/failure.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace twc {

namespace {

// Starts the job and resumes once it has finished. The job stays ours (no auto-delete) so
// that its outcome can be read after the signal.
QCoro::Task<> run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    // Listening before the start: a job may finish inside start() on some backends.
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await std::move(finished);
}

QString describe(const QKeychain::Job &job)
{
    const QString text = job.errorString();
    return text.isEmpty() ? QStringLiteral("erreur %1 du magasin d'identifiants").arg(int(job.error()))
                          : text;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

QString KeychainCredentialStore::entryName(const QString &service, const QString &key)
{
#ifdef Q_OS_WIN
    return service + u'/' + key;
#else
    Q_UNUSED(service);
    return key;
#endif
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(entryName(m_service, key));
    co_await run(*job);
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw Failure(describe(*job));
    }
}

QCoro::Task<void> KeychainCredentialStore::write(QString key, QString secret)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(entryName(m_service, key));
    job->setTextData(secret);
    co_await run(*job);
    if (job->error() != QKeychain::NoError)
        throw Failure(describe(*job));
}

} // namespace twc
