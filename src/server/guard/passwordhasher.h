// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <mutex>

namespace zotipsd {

// Operators' passwords as Argon2id hashes (libsodium), in its string form, which holds the
// parameters and the salt: "$argon2id$v=19$m=65536,t=3,p=1$<salt>$<hash>". A hash takes the memory
// and passes of the parameters, so the server runs them on threads of their own, at most kAtOnce
// at once (kAtOnce times the memory, 128 MiB with the defaults), with at most kMaxWaiting behind
// them; neither the HTTP thread nor the store's ever waits for one.
class PasswordHasher
{
public:
    struct Parameters
    {
        unsigned long long passes = 3;
        size_t memoryBytes = size_t(64) * 1024 * 1024;
    };
    static constexpr int kAtOnce = 2;
    static constexpr int kMaxWaiting = 32;
    // Bounds on what a person types; longer is refused before any hashing.
    static constexpr int kMinLength = 10;
    static constexpr int kMaxLength = 1024;

    PasswordHasher();
    explicit PasswordHasher(Parameters parameters);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher &) = delete;
    PasswordHasher &operator=(const PasswordHasher &) = delete;

    const Parameters &parameters() const { return m_parameters; }

    // In the calling thread. An empty hash when libsodium could not make one (out of memory).
    QByteArray hash(const QByteArray &password) const;
    bool verify(const QByteArray &hash, const QByteArray &password) const;
    // True when the hash was made with other parameters than these (or is no hash of ours).
    bool needsRehash(const QByteArray &hash) const;
    // A hash under these parameters of a password no one knows: an unknown name is checked against
    // it, so that it costs what a wrong password costs.
    QByteArray decoy() const;
    // Why a new password cannot be taken; empty when it can.
    static QString whyUnfit(const QByteArray &password);

    // Runs work on the hashing threads; false, and work not run, when kMaxWaiting already wait.
    bool later(std::function<void()> work);
    // Makes the decoy on the hashing threads now, so that the first unknown name does not pay for it.
    void prepare();

private:
    Parameters m_parameters;
    mutable std::once_flag m_decoyMade;
    mutable QByteArray m_decoy;
    std::atomic<int> m_queued{0};
    QThreadPool m_pool;
};

} // namespace zotipsd
