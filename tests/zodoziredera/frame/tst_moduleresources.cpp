// SPDX-License-Identifier: Apache-2.0
#include "framework/hostmoduleloader.h"
#include "framework/hostuicreator.h"
#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/metafuncwrapper.h"

#include <QFile>
#include <QImageReader>
#include <QResource>
#include <QtTest>

namespace {

const QString LayoutPath = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");
const QString FrameClass = QStringLiteral("ZgNotifyChannelTipFrame");

} // namespace

class tst_ModuleResources : public QObject
{
    Q_OBJECT

private slots:
    void resourceOpensWhileTheModuleIsLoaded_data();
    void resourceOpensWhileTheModuleIsLoaded();
    void popupClassIsRegisteredWhileTheModuleIsLoaded();

private:
    HostModuleLoader m_loader;
};

void tst_ModuleResources::resourceOpensWhileTheModuleIsLoaded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // A default QSize is invalid, which sends this row to the XML branch of the test instead of
    // the image checks.
    QTest::newRow("layout") << LayoutPath << QSize();
    QTest::newRow("background") << QStringLiteral(":/theme/doziredera/channeltip_bk_image.png") << QSize(84, 37);
    QTest::newRow("default image") << QStringLiteral(":/theme/doziredera/channeltip_default_image.png") << QSize(32, 32);
    QTest::newRow("close at rest") << QStringLiteral(":/theme/doziredera/channeltip_close_normal.png") << QSize(12, 12);
    QTest::newRow("close hovered") << QStringLiteral(":/theme/doziredera/channeltip_close_hover.png") << QSize(12, 12);
    QTest::newRow("close pressed") << QStringLiteral(":/theme/doziredera/channeltip_close_press.png") << QSize(12, 12);
}

void tst_ModuleResources::resourceOpensWhileTheModuleIsLoaded()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QVERIFY(!QFile::exists(path));
    QVERIFY2(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_loader.errorString()));

    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    if (size.isValid()) {
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());
        // The top left pixel must be fully transparent, not merely part of an image that has an
        // alpha channel.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    } else {
        QVERIFY(resource.uncompressedData().startsWith("\xEF\xBB\xBF<?xml version=\"1.0\""));
    }

    QVERIFY2(m_loader.unload(), qPrintable(m_loader.errorString()));
    QVERIFY(!QFile::exists(path));
}

void tst_ModuleResources::popupClassIsRegisteredWhileTheModuleIsLoaded()
{
    // Held by reference, so the later checks see the module's changes to the table without
    // fetching it again.
    const KuiDynamicCreateHandlers &handlers = MetaFuncWrapper<KuiFrameWindow>::Handlers();
    QVERIFY(!handlers.contains(FrameClass));
    QVERIFY2(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_loader.errorString()));
    QVERIFY(handlers.contains(FrameClass));

    // The host's loader finds the class the module registered: one table for both.
    {
        // Declared before the popup, so the popup is destroyed first and leaves its parent's child
        // list; the other way round both would delete it. The block ends before unload because the
        // popup's code lives in the module.
        KuiFrameWindow channel;
        std::unique_ptr<QObject> popup(HostUiCreator().createFromLayout(LayoutPath, QString(), &channel));
        QVERIFY(popup);
        QCOMPARE(popup->metaObject()->className(), "ZgNotifyChannelTipFrame");
        QCOMPARE(popup->parent(), &channel);
    }

    QVERIFY2(m_loader.unload(), qPrintable(m_loader.errorString()));
    QVERIFY(!handlers.contains(FrameClass));
}

QTEST_MAIN(tst_ModuleResources)
#include "tst_moduleresources.moc"
