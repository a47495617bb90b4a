// SPDX-License-Identifier: Apache-2.0
#include "passwordhasher.h"

#include <QString>
#include <sodium.h>

namespace zotipsd {

namespace {

void initialiseSodium()
{
    // A function's static is set once even when threads race here. sodium_init gives 1 if the
    // library was already initialised, so only a negative result is a failure.
    static const bool initialised = sodium_init() >= 0;
    if (!initialised)
        qFatal("zotipsd: libsodium could not be initialised");
}

} // namespace

PasswordHasher::PasswordHasher() : PasswordHasher(Parameters{}) {}

PasswordHasher::PasswordHasher(Parameters parameters) : m_parameters(parameters)
{
    initialiseSodium();
    m_pool.setMaxThreadCount(kAtOnce);
}

PasswordHasher::~PasswordHasher()
{
    // Queued and running jobs use this object, so they must end before its members go.
    m_pool.waitForDone();
}

QByteArray PasswordHasher::hash(const QByteArray &password) const
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(), size_t(password.size()), m_parameters.passes, m_parameters.memoryBytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray &hash, const QByteArray &password) const
{
    // libsodium reads the hash as a string of at most crypto_pwhash_STRBYTES with its NUL, so
    // longer ones are refused. An empty hash, as hash gives on failure, matches no password.
    if (hash.isEmpty() || hash.size() >= qsizetype(crypto_pwhash_STRBYTES))
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), size_t(password.size())) == 0;
}

bool PasswordHasher::needsRehash(const QByteArray &hash) const
{
    if (hash.isEmpty() || hash.size() >= qsizetype(crypto_pwhash_STRBYTES))
        return true;
    return crypto_pwhash_str_needs_rehash(hash.constData(), m_parameters.passes, m_parameters.memoryBytes) != 0;
}

QByteArray PasswordHasher::decoy() const
{
    // Callers that arrive while the decoy is being made wait for it and then share it.
    std::call_once(m_decoyMade, [this] {
        QByteArray unknown(32, '\0');
        randombytes_buf(unknown.data(), size_t(unknown.size()));
        m_decoy = hash(unknown.toBase64());
    });
    return m_decoy;
}

QString PasswordHasher::whyUnfit(const QByteArray &password)
{
    // The minimum counts UTF-16 units and the maximum bytes: a precomposed "é" adds one to the
    // first and two to the second.
    const qsizetype characters = QString::fromUtf8(password).size();
    if (characters < kMinLength)
        return QStringLiteral("A password needs at least %1 characters.").arg(kMinLength);
    if (password.size() > kMaxLength)
        return QStringLiteral("A password may hold at most %1 bytes.").arg(kMaxLength);
    return {};
}

bool PasswordHasher::later(std::function<void()> work)
{
    // Takes a place before testing, so two callers cannot both get the last one. With 2 + 32
    // places, the 35th job sees 34 and gives its place back.
    if (m_queued.fetch_add(1) >= kAtOnce + kMaxWaiting) {
        m_queued.fetch_sub(1);
        return false;
    }
    m_pool.start([this, work = std::move(work)] {
        work();
        // Released only after the work, so the count covers running jobs too.
        m_queued.fetch_sub(1);
    });
    return true;
}

void PasswordHasher::prepare()
{
    m_pool.start([this] { decoy(); });
}

} // namespace zotipsd
