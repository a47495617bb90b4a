// SPDX-License-Identifier: Apache-2.0
#include "shellhost.h"

#include "core/componentclasstable.h"

#include "framework/hostmoduleloader.h"

#include <QPointer>
#include <QTest>

namespace {

// Tests the module's entry as a host uses it: the class table walk, the create function, interface
// queries and meta casts on the entry object, and the life of the implementation behind initialize
// and uninitialize. init loads the module before each test and cleanup unloads it, so no module
// state passes from one test to the next. In between, entry fetches the entry object on first use
// and keeps it in m_entry, which has to be let go before the module is unloaded. The lifetime
// tests watch the implementation through the receivers of its event subscriptions.
const char kClassName[] = "com.zo.doziredera";
// A mark that is compared but not dereferenced: an out pointer that still holds it was not written
// to.
void *const kUntouched = reinterpret_cast<void *>(0x5a5a5a5a);

// The entry object's first base is QObject, so the complete object begins with its QObject.
QObject *qobjectOf(ILxComponentEntry *entry)
{
    // dynamic_cast to void * gives the address of the complete object, whichever base entry points
    // to; a plain static_cast from the interface would not compile, as the two types are
    // unrelated.
    return static_cast<QObject *>(dynamic_cast<void *>(entry));
}

QList<QPointer<QObject>> receiversOf(HostComponentRoot &root)
{
    // QPointers turn null when their object is destroyed, so a list taken before an uninitialise
    // or unload can be asked afterwards.
    QList<QPointer<QObject>> receivers;
    for (const HostSubscription &subscription : root.eventBus().subscriptions())
        receivers.append(subscription.receiver);
    return receivers;
}

int counted = 0;
LxResult countingCreator(void *, void **)
{
    return ++counted;
}

} // namespace

class tst_ComponentEntry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void classTableWalk_data();
    void classTableWalk();
    void createGivesTheOneEntryObject();
    void createRefusals_data();
    void createRefusals();
    void queryInterface_data();
    void queryInterface();
    void metaCastGivesTheEntryView();
    void uninitializeWithoutImplementationFails();
    void implementationIsKeptAfterFailedInitialize();
    void initializeTwiceSubscribesTwice();
    void initializeAfterUninitializeMakesNewImplementation();
    void unloadDestroysLiveImplementation();

private:
    ILxComponentEntry *entry();

    // Declared before m_entry, so that the entry pointer is destroyed first and the loader last.
    HostModuleLoader m_loader;
    InterfacePtr<ILxComponentEntry> m_entry;
};

// Every test gets a freshly loaded module, so the process-wide entry object starts anew.
void tst_ComponentEntry::init()
{
    QVERIFY2(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_loader.errorString()));
}

void tst_ComponentEntry::cleanup()
{
    // The result is ignored, as many tests have uninitialised already and then get false here. The
    // pointer must be dropped before the unload, while the object's code is still mapped.
    if (m_entry)
        m_entry->uninitialize(nullptr);
    m_entry.reset();
    QVERIFY2(m_loader.unload(), qPrintable(m_loader.errorString()));
}

ILxComponentEntry *tst_ComponentEntry::entry()
{
    // Created on demand, so a test that drops m_entry and loads the module again gets the new
    // module's object from the next call.
    if (!m_entry)
        m_entry = m_loader.createEntry(kClassName);
    return m_entry.get();
}

void tst_ComponentEntry::classTableWalk_data()
{
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<int>("expected");

    // The table below: a null slot, "a" (creator 1), "b", "a" again (creator 3).
    QTest::newRow("null slot skipped, first match wins") << QByteArray("a") << 1;
    QTest::newRow("later entry") << QByteArray("b") << 2;
    QTest::newRow("no entry") << QByteArray("c") << int(E_FAIL);
    QTest::newRow("letter case differs") << QByteArray("A") << int(E_FAIL);
}

void tst_ComponentEntry::classTableWalk()
{
    QFETCH(QByteArray, className);
    QFETCH(int, expected);

    // Each creator returns a code of its own, so the result tells which entry was picked.
    const zdr::ComponentClassEntry first{"a", [](void *, void **) -> LxResult { return 1; }};
    const zdr::ComponentClassEntry second{"b", [](void *, void **) -> LxResult { return 2; }};
    const zdr::ComponentClassEntry shadowed{"a", &countingCreator};
    const zdr::ComponentClassEntry *const table[] = {nullptr, &first, &second, &shadowed};

    counted = 0;
    void *result = kUntouched;
    QCOMPARE(zdr::createFromClassTable(std::begin(table), std::end(table), className.constData(), nullptr, &result),
             expected);
    // The shadowed creator would also return 1 on its first call, so the code alone could not tell
    // it from the first "a"; the counter does.
    QCOMPARE(counted, 0);
    QCOMPARE(result, kUntouched);
}

void tst_ComponentEntry::createGivesTheOneEntryObject()
{
    HostModuleLoader::CreateComInstance create = m_loader.createComInstanceFunction();
    void *first = nullptr;
    void *second = nullptr;
    QCOMPARE(create(kClassName, nullptr, &first), S_OK);
    QVERIFY(first != nullptr);
    // The copy has another address than kClassName, so this passes only if the name is matched by
    // its characters.
    QCOMPARE(create(QByteArray(kClassName).constData(), nullptr, &second), S_OK);
    QCOMPARE(second, first);

    // What the host receives is the ILxComponentEntry view, typed as IUnk.
    QCOMPARE(static_cast<void *>(entry()), first);
}

void tst_ComponentEntry::createRefusals_data()
{
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<bool>("withOuter");
    QTest::addColumn<bool>("withResult");
    QTest::addColumn<int>("expected");

    QTest::newRow("unknown class") << QByteArray("com.zo.unknown") << false << true << int(E_FAIL);
    QTest::newRow("letter case differs") << QByteArray("com.zo.DoziRedera") << false << true << int(E_FAIL);
    QTest::newRow("longer name") << QByteArray("com.zo.doziredera.x") << false << true << int(E_FAIL);
    // A null QByteArray stands for a null pointer; the test has to translate it, because
    // constData() of a null array still points to an empty string.
    QTest::newRow("null class name") << QByteArray() << false << true << int(E_FAIL);
    QTest::newRow("aggregation") << QByteArray(kClassName) << true << true << int(CLASS_E_NOAGGREGATION);
    // With both mistakes at once the aggregation code is expected, which fixes the order: the
    // outer object is checked before the result pointer.
    QTest::newRow("aggregation, no result") << QByteArray(kClassName) << true << false << int(CLASS_E_NOAGGREGATION);
    QTest::newRow("no result") << QByteArray(kClassName) << false << false << int(E_POINTER);
}

void tst_ComponentEntry::createRefusals()
{
    QFETCH(QByteArray, className);
    QFETCH(bool, withOuter);
    QFETCH(bool, withResult);
    QFETCH(int, expected);

    // Any address that is not null will do as the outer object, since the call must refuse it.
    int outer = 0;
    void *result = kUntouched;
    const LxResult code = m_loader.createComInstanceFunction()(className.isNull() ? nullptr : className.constData(),
                                                               withOuter ? &outer : nullptr,
                                                               withResult ? &result : nullptr);
    QCOMPARE(code, expected);
    // A refused creation leaves the result alone, unlike queryInterface, which sets it to null.
    QCOMPARE(result, kUntouched);
}

void tst_ComponentEntry::queryInterface_data()
{
    QTest::addColumn<QByteArray>("uuidText");
    QTest::addColumn<bool>("answered");

    QTest::newRow("IUnk, another copy of the text") << QByteArray("IUnk_UUID") << true;
    QTest::newRow("ILxComponentEntry") << QByteArray("ILxComponentEntry_UUID") << true;
    QTest::newRow("misc info") << QByteArray("ILxComponentMiscInfo_UUID") << false;
    QTest::newRow("letter case differs") << QByteArray("iunk_uuid") << false;
    QTest::newRow("null name") << QByteArray() << false;
}

void tst_ComponentEntry::queryInterface()
{
    QFETCH(QByteArray, uuidText);
    QFETCH(bool, answered);

    const UuidName uuid(uuidText.isNull() ? nullptr : uuidText.constData());
    void *out = kUntouched;
    QCOMPARE(entry()->queryInterface(uuid, &out), answered);
    // Both identifiers lead to the same view, and a refusal must overwrite the mark with null.
    QCOMPARE(out, answered ? static_cast<void *>(entry()) : nullptr);
    QCOMPARE(entry()->reserved(), 0);
}

void tst_ComponentEntry::metaCastGivesTheEntryView()
{
    QObject *object = qobjectOf(entry());
    QCOMPARE(object->metaObject()->className(), "ZoDoziRedera");
    QCOMPARE(object->metaObject()->superClass(), &QObject::staticMetaObject);
    // The interface name gives the address of the entry view, while the class names give that of
    // the QObject, so a caller must cast the result to the type it asked for.
    QCOMPARE(object->qt_metacast("ILxComponentEntry"), static_cast<void *>(entry()));
    QCOMPARE(object->qt_metacast("ZoDoziRedera"), static_cast<void *>(object));
    QCOMPARE(object->qt_metacast("QObject"), static_cast<void *>(object));
    // The identifier that queryInterface answers to is no name for a meta cast.
    QCOMPARE(object->qt_metacast("ILxComponentEntry_UUID"), nullptr);
    QCOMPARE(object->qt_metacast(nullptr), nullptr);
    QCOMPARE(object->parent(), nullptr);
}

void tst_ComponentEntry::uninitializeWithoutImplementationFails()
{
    QVERIFY(!entry()->uninitialize(nullptr));

    HostComponentRoot root(completeHostConfig());
    QVERIFY(entry()->initialize(&root, nullptr));
    QVERIFY(entry()->uninitialize(nullptr));
    // The first uninitialise took the implementation away, so the second finds none, just as in a
    // fresh module.
    QVERIFY(!entry()->uninitialize(nullptr));
    VERIFY_HOST_SQUARE(root);
}

void tst_ComponentEntry::implementationIsKeptAfterFailedInitialize()
{
    // initialize fails for want of a root, yet the uninitialise after it succeeds: the
    // implementation was made before the failure and stays until it is taken down.
    QVERIFY(!entry()->initialize(nullptr, nullptr));
    QVERIFY(entry()->uninitialize(nullptr));
}

void tst_ComponentEntry::initializeTwiceSubscribesTwice()
{
    HostComponentRoot root(completeHostConfig());
    QVERIFY(entry()->initialize(&root, nullptr));
    QVERIFY(entry()->initialize(&root, nullptr));

    const QList<HostSubscription> &subscriptions = root.eventBus().subscriptions();
    // Two calls with two events each. The loop below expects join at even and leave at odd
    // indexes, all with one receiver, so the second initialize reuses the implementation.
    QCOMPARE(subscriptions.size(), 4);
    QObject *implementation = subscriptions.first().receiver;
    QVERIFY(implementation != nullptr);
    QCOMPARE(implementation->metaObject()->className(), "ZoDoziRederaImpl");
    for (int i = 0; i < subscriptions.size(); ++i) {
        const bool join = i % 2 == 0;
        QCOMPARE(subscriptions[i].service, QByteArray("ChannelService"));
        QCOMPARE(subscriptions[i].event, join ? QByteArray("channelBeenJoined") : QByteArray("channelBeenLeft"));
        QCOMPARE(subscriptions[i].slot, join ? QByteArray("onJoinChannel") : QByteArray("onLeaveChannel"));
        QCOMPARE(subscriptions[i].receiver.data(), implementation);
    }

    // The component does not guard against the doubled delivery: each join asks the host twice.
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 2);
    QCOMPARE(root.eventBus().questions().size(), 4);
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenLeft"), 2);

    // root is local to the test and gone by the time cleanup runs, so the implementation has to be
    // taken down here.
    QVERIFY(entry()->uninitialize(nullptr));
    VERIFY_HOST_SQUARE(root);
}

void tst_ComponentEntry::initializeAfterUninitializeMakesNewImplementation()
{
    HostComponentRoot root(completeHostConfig());
    QVERIFY(entry()->initialize(&root, nullptr));
    const QPointer<QObject> first = receiversOf(root).first();
    QVERIFY(entry()->uninitialize(nullptr));
    // No event loop runs in between, so the implementation must be deleted within uninitialize
    // itself and not by a deferred delete.
    QVERIFY(first.isNull());

    QVERIFY(entry()->initialize(&root, nullptr));
    const QList<QPointer<QObject>> receivers = receiversOf(root);
    // The bus keeps the first pair of subscriptions, now with null receivers at 0 and 1; the new
    // implementation's pair follows at 2 and 3.
    QCOMPARE(receivers.size(), 4);
    QVERIFY(receivers[0].isNull() && receivers[1].isNull());
    QVERIFY(!receivers[2].isNull());
    QCOMPARE(receivers[3], receivers[2]);

    // The old subscriptions are not withdrawn, but nobody answers them any more.
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    QVERIFY(entry()->uninitialize(nullptr));
    VERIFY_HOST_SQUARE(root);
}

void tst_ComponentEntry::unloadDestroysLiveImplementation()
{
    HostComponentRoot root(completeHostConfig());
    QVERIFY(entry()->initialize(&root, nullptr));
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    // Taken before the unload, so that the destruction can be seen from outside the module.
    const QPointer<QObject> implementation = receiversOf(root).first();

    // A host that unloads without uninitialising: the entry object and its implementation, with the
    // tip wait it started, go with the module.
    m_entry.reset();
    QVERIFY2(m_loader.unload(), qPrintable(m_loader.errorString()));
    QVERIFY(implementation.isNull());
    VERIFY_HOST_SQUARE(root);

    // Loaded again so that cleanup has a module to unload; the false below shows that the new
    // entry object starts without an implementation.
    QVERIFY(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)));
    QVERIFY(!entry()->uninitialize(nullptr));
}

QTEST_MAIN(tst_ComponentEntry)
#include "tst_componententry.moc"
