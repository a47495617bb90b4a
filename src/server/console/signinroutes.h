// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "consolegate.h"
#include "operatorstore.h"

#include <memory>

namespace zotipsd {

class LoginThrottle;
class PasswordHasher;
class SecretBox;

// Signing in and out of the dashboard. A name and password are checked on the hashing threads,
// an unknown name against a decoy hash, so that it costs what a wrong password costs and gets the
// same answer; failures are held back and counted per client address, and per name in the store
// that every server shares, so that servers side by side do not multiply a guesser's tries and a
// sign-in to another account does not clear them. A right password under old
// parameters is hashed again. An account with a second factor also needs its code, or one of its
// recovery codes. The admin token file's token signs in as the name "token".
class SignInRoutes
{
public:
    struct Hooks
    {
        ConsoleGate *gate = nullptr;
        PasswordHasher *hasher = nullptr;
        LoginThrottle *throttle = nullptr;
        // Opens the second factors' secrets.
        const SecretBox *secrets = nullptr;
        // respond(reply) after delayMs.
        std::function<void(int delayMs, HttpReply reply, HttpServer::Respond respond)> later;
    };

    SignInRoutes(HttpServer &http, Hooks hooks);

private:
    struct Attempt;

    HttpServer::Answer signIn(const HttpRequest &request);
    // On the store's thread: the account looked up and handed to the hashing threads.
    void lookUp(TipStore &store, const std::shared_ptr<Attempt> &attempt);
    // On the hashing threads.
    void checkPassword(const std::shared_ptr<Attempt> &attempt, const Account &account);
    // On the store's thread, with the password checked.
    void conclude(TipStore &store, const std::shared_ptr<Attempt> &attempt, const Account &account, bool right, const QByteArray &rehash);
    void refuse(TipStore &store, const std::shared_ptr<Attempt> &attempt, const Account &account);
    // Nothing inside when the store failed.
    std::optional<bool> takeSecondFactor(TipStore &store, const Account &account, const QByteArray &code) const;

    Hooks m_hooks;
};

} // namespace zotipsd
