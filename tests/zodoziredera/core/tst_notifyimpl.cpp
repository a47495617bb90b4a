// SPDX-License-Identifier: Apache-2.0
#include "shellhost.h"

#include "currentroot.h"
#include "zodozirederaimpl.h"

#include <QMetaMethod>
#include <QTest>

#include <optional>

// Needed to pass these types through test data columns. The optional keeps a property that is
// absent apart from one that is present but empty.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<quint32>)

class tst_NotifyImpl : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void metaObjectContract();
    void nullRootChangesNothing();
    void uidFromPropertyBag_data();
    void uidFromPropertyBag();
    void miscValueFromRoot_data();
    void miscValueFromRoot();
    void valuesKeptWhenLaterHostHasNone();
    void missingEventBusLeavesHalfInitialised();
    void halfInitialisedCompletesLater();
    void joinAsksHostAndLeaveIsHarmless();
    void shutdownForgetsRoot();
};

// Some tests end without shutdown, for example missingEventBusLeavesHalfInitialised, and leave the
// current root pointing to a host on their stack. Without this reset the next test would start
// with a pointer to a destroyed object.
void tst_NotifyImpl::cleanup()
{
    zdr::setCurrentRoot(nullptr);
}

void tst_NotifyImpl::metaObjectContract()
{
    ZoDoziRederaImpl impl;
    const QMetaObject *meta = impl.metaObject();
    QCOMPARE(meta->className(), "ZoDoziRederaImpl");
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    // methodOffset skips what QObject contributes, so the difference counts only the methods the
    // class adds itself. A further signal, slot or invokable would break this check.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 2);
    // Methods are indexed in declaration order, so swapping the two slots in the class fails the
    // signature checks below.
    const QMetaMethod join = meta->method(meta->methodOffset());
    const QMetaMethod leave = meta->method(meta->methodOffset() + 1);
    QCOMPARE(join.methodSignature(), QByteArray("onJoinChannel()"));
    QCOMPARE(leave.methodSignature(), QByteArray("onLeaveChannel()"));
    for (const QMetaMethod &slot : {join, leave}) {
        QCOMPARE(slot.methodType(), QMetaMethod::Slot);
        QCOMPARE(slot.access(), QMetaMethod::Protected);
    }
    QCOMPARE(impl.qt_metacast("ZoDoziRederaImpl"), static_cast<void *>(&impl));
    QCOMPARE(impl.qt_metacast(nullptr), nullptr);
    QCOMPARE(impl.parent(), nullptr);
}

// A null root is refused before anything is stored, unlike a root without an event bus, where
// initialize also returns false but the root is kept.
void tst_NotifyImpl::nullRootChangesNothing()
{
    ZoDoziRederaImpl impl;
    QVERIFY(!impl.initialize(nullptr));
    QCOMPARE(impl.root(), nullptr);
    QCOMPARE(zdr::currentRoot(), nullptr);
}

void tst_NotifyImpl::uidFromPropertyBag_data()
{
    QTest::addColumn<std::optional<QString>>("uidText");
    QTest::addColumn<bool>("withPropBag");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("absent") << std::optional<QString>() << true << Q_UINT64_C(0);
    QTest::newRow("empty") << std::optional<QString>(QString()) << true << Q_UINT64_C(0);
    QTest::newRow("no property bag") << std::optional<QString>(QStringLiteral("42")) << false << Q_UINT64_C(0);
    // Both large values exceed 4294967295, the 32-bit maximum, so they come through intact only if
    // the uid is parsed and stored as 64 bits.
    QTest::newRow("more than 32 bits") << std::optional<QString>(QStringLiteral("123456789012345"))
                                       << true << Q_UINT64_C(123456789012345);
    // Leading blanks and a plus sign are skipped. The number is 2 to the power of 32, which would
    // become 0 if cut to 32 bits.
    QTest::newRow("blanks and sign") << std::optional<QString>(QStringLiteral(" \t+4294967296")) << true
                                     << Q_UINT64_C(4294967296);
    // Parsing stops at the first character that is not a digit, so 1234 remains and the 99 is
    // ignored. With no digit at all the result is 0.
    QTest::newRow("trailing junk") << std::optional<QString>(QStringLiteral("1234x99")) << true << Q_UINT64_C(1234);
    QTest::newRow("no digits") << std::optional<QString>(QStringLiteral("abc")) << true << Q_UINT64_C(0);
}

void tst_NotifyImpl::uidFromPropertyBag()
{
    QFETCH(std::optional<QString>, uidText);
    QFETCH(bool, withPropBag);
    QFETCH(quint64, expected);

    HostConfig config = completeHostConfig();
    // The complete config already has a uid, so it is removed first; otherwise the absent row
    // would read that one instead of 0.
    config.properties.remove(QStringLiteral("uid"));
    if (uidText)
        config.properties.insert(QStringLiteral("uid"), *uidText);
    if (!withPropBag)
        config.leftOut.insert(HostPart::PropBag);
    HostComponentRoot root(config);

    ZoDoziRederaImpl impl;
    QVERIFY(impl.initialize(&root));
    QCOMPARE(impl.uid(), expected);
    QVERIFY(impl.shutdown());
    VERIFY_HOST_SQUARE(root);
}

void tst_NotifyImpl::miscValueFromRoot_data()
{
    QTest::addColumn<std::optional<quint32>>("miscValue");
    QTest::addColumn<bool>("withMiscInfo");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("answered") << std::optional<quint32>(9) << true << 9u;
    QTest::newRow("all 32 bits") << std::optional<quint32>(0xFFFFFFFFu) << true << 0xFFFFFFFFu;
    // The host has 9 configured, but without the interface it cannot be asked, and the value stays
    // 0.
    QTest::newRow("no misc interface") << std::optional<quint32>(9) << false << 0u;
}

void tst_NotifyImpl::miscValueFromRoot()
{
    QFETCH(std::optional<quint32>, miscValue);
    QFETCH(bool, withMiscInfo);
    QFETCH(quint32, expected);

    HostConfig config = completeHostConfig();
    config.miscValue = miscValue;
    if (!withMiscInfo)
        config.leftOut.insert(HostPart::MiscInfo);
    HostComponentRoot root(config);

    ZoDoziRederaImpl impl;
    QVERIFY(impl.initialize(&root));
    QCOMPARE(impl.miscValue(), expected);
    QVERIFY(impl.shutdown());
    VERIFY_HOST_SQUARE(root);
}

// A second initialize without a shutdown in between moves the object to the new root. A value the
// new host lacks does not clear the old one: the uid 5000000001 and the misc value 77 still come
// from the first host.
void tst_NotifyImpl::valuesKeptWhenLaterHostHasNone()
{
    HostComponentRoot first(completeHostConfig());
    HostConfig bare = completeHostConfig();
    bare.properties.clear();
    bare.miscValue.reset();
    HostComponentRoot second(bare);

    ZoDoziRederaImpl impl;
    QVERIFY(impl.initialize(&first));
    QVERIFY(impl.initialize(&second));
    QCOMPARE(impl.uid(), Q_UINT64_C(5000000001));
    QCOMPARE(impl.miscValue(), 77u);
    QCOMPARE(impl.root(), &second);
    QVERIFY(impl.shutdown());
    VERIFY_HOST_SQUARE(first);
    VERIFY_HOST_SQUARE(second);
}

// A false result does not mean that nothing happened: the root, the current root and the uid are
// already set when the subscription fails. Only the subscriptions are missing.
void tst_NotifyImpl::missingEventBusLeavesHalfInitialised()
{
    HostConfig config = completeHostConfig();
    config.leftOut.insert(HostPart::EventBus);
    HostComponentRoot root(config);

    ZoDoziRederaImpl impl;
    QVERIFY(!impl.initialize(&root));
    QCOMPARE(impl.root(), &root);
    QCOMPARE(zdr::currentRoot(), &root);
    QCOMPARE(impl.uid(), Q_UINT64_C(5000000001));
    QVERIFY(root.eventBus().subscriptions().isEmpty());
    VERIFY_HOST_SQUARE(root);
}

void tst_NotifyImpl::halfInitialisedCompletesLater()
{
    HostConfig config = completeHostConfig();
    config.leftOut.insert(HostPart::EventBus);
    HostComponentRoot withoutBus(config);
    HostComponentRoot complete(completeHostConfig());

    ZoDoziRederaImpl impl;
    QVERIFY(!impl.initialize(&withoutBus));
    // The failed attempt does not block a second one, and no shutdown is needed in between.
    QVERIFY(impl.initialize(&complete));
    // One subscription for the join event and one for the leave event; the attempt on the other
    // host adds none here.
    QCOMPARE(complete.eventBus().subscriptions().size(), 2);
    QCOMPARE(complete.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    QVERIFY(impl.shutdown());
    VERIFY_HOST_SQUARE(withoutBus);
    VERIFY_HOST_SQUARE(complete);
}

void tst_NotifyImpl::joinAsksHostAndLeaveIsHarmless()
{
    HostComponentRoot root(completeHostConfig());
    ZoDoziRederaImpl impl;
    QVERIFY(impl.initialize(&root));

    // A leave with no join before it reaches its subscriber but asks the host nothing.
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenLeft"), 1);
    QVERIFY(root.eventBus().questions().isEmpty());

    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    const QList<HostQuestion> &questions = root.eventBus().questions();
    QCOMPARE(questions.size(), 2);
    QCOMPARE(questions[0].method, QByteArray("joinChannelStyle"));
    QCOMPARE(questions[1].method, QByteArray("isPopupWindowDisabled"));

    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenLeft"), 1);
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    // Two questions from the first join, none from the leave and two from the second join make 4,
    // so the answers of an earlier join are not reused.
    QCOMPARE(root.eventBus().questions().size(), 4);
    QVERIFY(impl.shutdown());
    VERIFY_HOST_SQUARE(root);
}

void tst_NotifyImpl::shutdownForgetsRoot()
{
    // The root is declared before impl and so outlives it, as the object keeps a plain pointer to
    // its host until shutdown.
    HostComponentRoot root(completeHostConfig());
    ZoDoziRederaImpl impl;
    QVERIFY(impl.initialize(&root));
    QCOMPARE(zdr::currentRoot(), &root);
    QVERIFY(impl.shutdown());
    QCOMPARE(impl.root(), nullptr);
    QCOMPARE(zdr::currentRoot(), nullptr);

    // The subscriptions stay with the host; a join that still arrives finds no root and asks nothing.
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    QVERIFY(root.eventBus().questions().isEmpty());
    VERIFY_HOST_SQUARE(root);
}

QTEST_MAIN(tst_NotifyImpl)
#include "tst_notifyimpl.moc"
