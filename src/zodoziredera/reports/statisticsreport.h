// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

#include <ctime>

namespace zdr {

// The statistics session id lives from module load to unload; each session report replaces it.
void createStatisticsSessionId();
void destroyStatisticsSessionId();
QString statisticsSessionId();

// Opens a new statistics session: a fresh id, who the user is and on which machine.
void sendSessionReport(quint32 miscValue, const QString &fromText);
// One showing, click, close or disappearance, under the current session id.
void sendEventReport(const QString &eventText);

// The machine's local time now as 14 digits, year first.
QString currentTimeText();
QString timeTextAt(std::time_t instant);

// Fills the user's id text and percent-encoded passport from the host's property bag; a text whose
// value is not available keeps what it held.
void readUserIdentity(QString &uidText, QString &passportText);

} // namespace zdr
