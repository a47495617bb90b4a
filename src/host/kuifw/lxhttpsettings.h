// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// The host's controls of kuifw's HTTP manager. The component sees only LxHttpManager and
// LxHttpResponse; these stay on the host's side. All of them run on the GUI thread.
namespace LxHttpSettings {

constexpr int kDefaultTransferTimeoutMs = 30000;
constexpr int kDefaultDeadlineMs = 30000;
constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
constexpr qint64 kDefaultMaxHeadBytes = 64 * 1024;

// A request that transfers nothing for this long fails. Applies to requests started afterwards;
// values below 1 ms are taken as 1 ms.
KUIFW_API void setTransferTimeout(int milliseconds);
KUIFW_API int transferTimeout();

// A request still under way this long after it started fails, however steadily its bytes arrive.
// Applies to requests started afterwards; values below 1 ms are taken as 1 ms.
KUIFW_API void setDeadline(int milliseconds);
KUIFW_API int deadline();

// A body larger than this, counted as it is decoded, fails as soon as the excess has arrived.
// Applies to requests started afterwards; negative values are taken as 0.
KUIFW_API void setMaxBodySize(qint64 bytes);
KUIFW_API qint64 maxBodySize();

// An answer whose head (status line and header fields, with those of any interim 1xx answers before
// it) is larger than this fails as soon as the excess has been read. Over https the bytes counted are
// those the connection carries until the head has been read, handshake and records included, and
// kTlsHeadAllowance more are allowed for them. Applies to requests started afterwards; values below
// 1 KiB are taken as 1 KiB.
constexpr qint64 kTlsHeadAllowance = 128 * 1024;
KUIFW_API void setMaxHeadSize(qint64 bytes);
KUIFW_API qint64 maxHeadSize();

// Every response of this tag that exists now reports isObsoleted() from here on; later requests of
// the tag do not.
KUIFW_API void dropAnswersOfTag(const QString &tag);
// How often the answers of the tag were dropped so far.
KUIFW_API quint64 dropGeneration(const QString &tag);

// Told of every GET the manager starts, before it is sent: its URL text as given, its tag, and
// whether a receiver waits for the answer. An empty function watches nothing.
using GetWatcher = std::function<void(const QString &url, const QString &tag, bool answerWanted)>;
KUIFW_API void setGetWatcher(GetWatcher watcher);
KUIFW_API const GetWatcher &getWatcher();

} // namespace LxHttpSettings
