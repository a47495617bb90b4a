// SPDX-License-Identifier: Apache-2.0
#include "returntarget.h"

#include "browserrequest.h"

#include <QRegularExpression>
#include <QUrl>

namespace zotipsd {

QByteArray ReturnTarget::checked(const QByteArray &target)
{
    // "/dashboard" must end there or go on with "/" or "?", so "/dashboardx" fails; spaces and
    // control characters fail as well.
    static const QRegularExpression dashboard(QStringLiteral("^/dashboard(?:[/?][\\x21-\\x7e]*)?$"));
    // Browsers read "%2e" as a dot where they resolve dot segments.
    static const QRegularExpression dotSegment(QStringLiteral("/(?:\\.|%2e)"), QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(target);
    // Browsers take "//" at the start of an address for a host and a backslash for a slash, so
    // both are refused anywhere. Dot segments could lead out of /dashboard.
    const bool taken = target.size() <= kMaxLength && dashboard.match(text).hasMatch() && !target.contains("//") && !target.contains('\\')
                       && !dotSegment.match(text).hasMatch();
    return taken ? target : QByteArray();
}

QString ReturnTarget::signInAddress(const BrowserRequest &request)
{
    const QByteArray asked = request.rawQuery.isEmpty() ? request.path : request.path + '?' + request.rawQuery;
    const QByteArray target = checked(asked);
    // Plain /dashboard is where of leads by default, so it needs no next.
    return target.isEmpty() || target == "/dashboard" ? QStringLiteral("/dashboard/login")
                                                      : QStringLiteral("/dashboard/login?next=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(target)));
}

QByteArray ReturnTarget::of(const BrowserRequest &signInRequest)
{
    // A next field in the form wins over the one in the query, even when it is empty.
    const QByteArray carried = signInRequest.form.contains("next")
                                   ? signInRequest.form.value("next")
                                   : signInRequest.query().queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded).toLatin1();
    // The value comes back from the browser, so it is checked again, after decoding, in the form
    // it will be used.
    const QByteArray target = checked(carried);
    return target.isEmpty() ? QByteArrayLiteral("/dashboard") : target;
}

} // namespace zotipsd
