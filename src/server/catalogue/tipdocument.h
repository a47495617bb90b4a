// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace zotipsd {

struct TipRequest;

// One tip of the catalogue: the members of the answer's data object, who it is offered to and how
// it ranks. Parsed from and written back to the admin API's tip document.
class TipDocument
{
public:
    enum class Users { All, New, Existing };

    // One thing wrong with a document: the member it is about and why, said after its name.
    struct MemberError
    {
        QString member;
        QString reason;
        // As the admin API says it: "\"tipsStyle\" must be a whole number".
        QString text() const;
    };
    using Errors = QList<MemberError>;

    // Why the module never shows this tip, or shows it to no effect, while it is offered.
    enum ShowProblem : quint8 {
        NoContent = 1,          // style 1 without content: the popup is not shown at all
        NoDisplayTime = 2,      // shown for less than a second, or for a time the module's timer cannot hold
        NeverDrawn = 4,         // weight 0: never chosen
        LinkOpensNothing = 8,   // a link given that is not of the module's form, so a click opens nothing
    };
    // The module's show timer runs tipsShowTimes × 1000 ms as a signed 32-bit number.
    static constexpr int kMaxShowSeconds = 2147483;
    // Whether a link is of the module's form, zo://ACTION-[ARG], as the module matches it.
    static bool isModuleLink(const QString &link);
    // The ShowProblem bits of a document's members as the module would read them, whether or not
    // the document can be taken.
    static quint8 showProblemsOf(const QJsonObject &document);

    // The bounds a tip's name keeps, so that every report the module sends about it is one the
    // server takes: the reports carry them in their eid.
    static constexpr qsizetype kMaxTagBytes = 200;
    static constexpr qsizetype kMaxTagNumBytes = 64;
    // A tip document as stored (compact JSON), and each of its texts, in UTF-8 bytes: the answer to
    // every tips request that it wins is about this large, and a client holds it whole.
    static constexpr qsizetype kMaxDocumentBytes = 64 * 1024;
    static constexpr qsizetype kMaxTextBytes = 8 * 1024;
    // Why a propertyTag and propertyTagNum cannot name a tip, none when they can.
    static Errors identityErrors(const QString &tag, const QString &num);
    // A control character (C0, DEL or C1); tab and line breaks count only when they are not allowed.
    static bool hasControlCharacter(const QString &text, bool lineBreaksAllowed = false);

    // The document checked and normalised; an error text for the admin when it cannot be taken
    // (the first thing wrong), or every thing wrong with it. The bounds of its size are not checked
    // here, so that a tip stored before they held is served.
    static std::optional<TipDocument> fromJson(const QJsonObject &object, QString *error);
    static std::optional<TipDocument> fromJson(const QJsonObject &object, Errors &errors);
    // Why the document is too large to be stored, empty when it is not: checked wherever a tip is
    // added or changed (the admin API, the command line, an import, the console).
    QString sizeError() const;

    QJsonObject toJson() const;
    // The whole tips answer offering this tip: status "200" and the data object with every member
    // as the text the module reads, the day of the answer standing in for a validTagDate the tip
    // leaves out and the request's count for a tipsTimes it leaves out. Prepared when the document
    // is read: a tip that gives both is answered with the same shared bytes every time.
    QByteArray answer(const QString &today, int requestTipsTimes) const;

    bool offeredTo(const TipRequest &request, const QString &today) const;

    qint64 id = 0;
    QString propertyTag() const;
    QString propertyTagNum() const;
    QString title() const { return m_title; }
    QString content() const { return m_content; }
    // The tag and number as bytes, what the weighted choice hashes.
    const QByteArray &identity() const { return m_identity; }
    const QList<qint64> &templateTypes() const { return m_templateTypes; }
    const QList<qint64> &channelTypes() const { return m_channelTypes; }
    const QStringList &sonChannelTypes() const { return m_sonChannelTypes; }
    Users users() const { return m_users; }
    // Eight digits, or empty for no bound.
    const QString &firstDay() const { return m_firstDay; }
    const QString &lastDay() const { return m_lastDay; }
    const std::optional<int> &maxTipsTimes() const { return m_maxTipsTimes; }
    bool enabled() const { return m_enabled; }
    int priority() const { return m_priority; }
    double weight() const { return m_weight; }
    // ShowProblem bits, whether or not the tip is enabled.
    quint8 showProblems() const { return m_showProblems; }

private:
    // The answer's members as given, at the indexes of their names in the data object.
    using AnswerTexts = std::array<QString, 11>;
    // errors: null when only whether it can be taken matters.
    static std::optional<TipDocument> parse(const QJsonObject &object, Errors *errors);
    void prepareAnswer(const AnswerTexts &given);
    qsizetype storedBytesAtMost() const;

    QString m_title;
    QString m_content;
    QByteArray m_identity;
    // The answer up to the end of its data object, or whole when it is fixed. toJson() reads the
    // members back from it, so that a catalogue of many tips holds no JSON object per tip.
    QByteArray m_answerHead;
    quint16 m_givenMembers = 0; // a bit per answer member that the document gave
    QList<qint64> m_templateTypes;
    QList<qint64> m_channelTypes;
    QStringList m_sonChannelTypes;
    Users m_users = Users::All;
    QString m_firstDay;
    QString m_lastDay;
    std::optional<int> m_maxTipsTimes;
    int m_priority = 0;
    double m_weight = 1;
    bool m_enabled = true;
    quint8 m_showProblems = 0;
};

} // namespace zotipsd
