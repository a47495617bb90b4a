// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxjsondocument.h"
#include "hostapi/lxutility/lxjsonrw.h"

#include <QtTest>

class tst_LxJson : public QObject
{
    Q_OBJECT

private slots:
    void getRendersMembersAsText_data();
    void getRendersMembersAsText();
    void loadFromData_data();
    void loadFromData();
    void childObjects();

    void writerTypesItsFields_data();
    void writerTypesItsFields();
    void writerForgetsOnFree();
};

// Numbers with an integral value come out as plain digits however they were written: 1e3 gives
// "1000" and 7.0 gives "7".
void tst_LxJson::getRendersMembersAsText_data()
{
    QTest::addColumn<QByteArray>("json"); // the value of member "v"
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << QByteArray("200") << "200";
    QTest::newRow("negative integer") << QByteArray("-3") << "-3";
    QTest::newRow("integer written with exponent") << QByteArray("1e3") << "1000";
    QTest::newRow("integral double") << QByteArray("7.0") << "7";
    // This is 2^53 + 1, which a double rounds to 9007199254740992, so the integer must not pass
    // through a double on its way to text.
    QTest::newRow("beyond double precision") << QByteArray("9007199254740993") << "9007199254740993";
    QTest::newRow("fraction") << QByteArray("2.5") << "2.5";
    QTest::newRow("short fraction") << QByteArray("0.1") << "0.1";
    QTest::newRow("true") << QByteArray("true") << "true";
    QTest::newRow("false") << QByteArray("false") << "false";
    // Strings are neither trimmed nor read as numbers: the blank and the leading zero stay, and
    // just the escape is decoded.
    QTest::newRow("string as it is") << QByteArray("\" 0200 \\u00e9\"") << u" 0200 \u00e9"_qs;
    // Null, arrays and objects give empty text, the same as a missing member, so get alone cannot
    // tell these cases apart.
    QTest::newRow("null") << QByteArray("null") << "";
    QTest::newRow("array") << QByteArray("[1]") << "";
    QTest::newRow("object") << QByteArray("{\"a\":1}") << "";
}

void tst_LxJson::getRendersMembersAsText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    LxJsonDocument document;
    // The text is a temporary that is gone before root is read, so the document has to keep what
    // it needs from it.
    QVERIFY(document.loadFromData(("{\"v\":" + json + "}").constData()));
    const LxJsonObject root = document.rootObject();
    QVERIFY(root.isValid());
    QCOMPARE(QString::fromStdU16String(root.get("v")), text);
    QVERIFY(root.get("missing").empty());
}

void tst_LxJson::loadFromData_data()
{
    QTest::addColumn<QByteArray>("text");
    // A flag of its own, because constData of a null QByteArray points to an empty string and is
    // not a null pointer.
    QTest::addColumn<bool>("null");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("rootIsObject");
    QTest::newRow("null") << QByteArray() << true << false << false;
    QTest::newRow("empty") << QByteArray("") << false << false << false;
    QTest::newRow("cut short") << QByteArray("{\"status\":") << false << false << false;
    QTest::newRow("not json") << QByteArray("<html>502</html>") << false << false << false;
    // Loading succeeds for a root that is not an object, so callers have to check rootObject as
    // well.
    QTest::newRow("array root") << QByteArray("[1,2]") << false << true << false;
    QTest::newRow("utf-8 object") << QByteArray("{\"m\":\"\xe5\xa4\x8f\"}") << false << true << true;
}

void tst_LxJson::loadFromData()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, null);
    QFETCH(bool, loads);
    QFETCH(bool, rootIsObject);
    LxJsonDocument document;
    QCOMPARE(document.loadFromData(null ? nullptr : text.constData()), loads);
    // After a failed load rootObject may still be called and gives an invalid object.
    QCOMPARE(document.rootObject().isValid(), rootIsObject);
    if (rootIsObject)
        QCOMPARE(document.rootObject().get("m"), u"\u590f");
}

// A member that is an array, a number or missing gives an invalid child object. A
// default-constructed object answers get with empty text.
void tst_LxJson::childObjects()
{
    LxJsonDocument document;
    QVERIFY(document.loadFromData(R"({"status":200,"data":{"tipsTimes":3},"list":[]})"));
    const LxJsonObject root = document.rootObject();
    QCOMPARE(root.getChildObject("data").get("tipsTimes"), u"3");
    QVERIFY(!root.getChildObject("list").isValid());
    QVERIFY(!root.getChildObject("status").isValid());
    QVERIFY(!root.getChildObject("missing").isValid());
    QVERIFY(LxJsonObject().get("status").empty());
}

void tst_LxJson::writerTypesItsFields_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("number") << int(LxJsonRW::Number) << "7" << true << QByteArray(R"({"k":7})");
    // The largest unsigned 32-bit value does not fit a signed int, so the writer needs a wider
    // type for it.
    QTest::newRow("large unsigned number") << int(LxJsonRW::Number) << "4294967295" << true
                                           << QByteArray(R"({"k":4294967295})");
    QTest::newRow("fraction") << int(LxJsonRW::Number) << "2.5" << true << QByteArray(R"({"k":2.5})");
    // The whole text has to be a number; the leading 7 is not taken on its own.
    QTest::newRow("not a number") << int(LxJsonRW::Number) << "7a" << false << QByteArray();
    QTest::newRow("string") << int(LxJsonRW::String) << "7" << true << QByteArray(R"({"k":"7"})");
    QTest::newRow("string escaped") << int(LxJsonRW::String) << u"a\"\u00e9"_qs << true
                                    << QByteArray("{\"k\":\"a\\\"\xc3\xa9\"}");
    QTest::newRow("boolean") << int(LxJsonRW::Boolean) << "true" << true << QByteArray(R"({"k":true})");
    QTest::newRow("not a boolean") << int(LxJsonRW::Boolean) << "yes" << false << QByteArray();
    // The value 9 stands for a type the writer does not know, and the field is refused.
    QTest::newRow("unknown type") << 9 << "7" << false << QByteArray();
}

void tst_LxJson::writerTypesItsFields()
{
    QFETCH(int, type);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, json);
    LxJsonRW writer;
    QCOMPARE(writer.set("k", type, value.toStdU16String()), accepted);
    // A failed save must clear its output, so the string starts with content that would otherwise
    // remain.
    std::string text = "stale";
    // The writer holds this single field at most. If it was refused there is nothing to write, and
    // save fails too.
    QCOMPARE(writer.save(text), accepted);
    QCOMPARE(QByteArray::fromStdString(text), json);
}

void tst_LxJson::writerForgetsOnFree()
{
    LxJsonRW writer;
    writer.set("temp_id", LxJsonRW::Number, u"7");
    writer.set("ssid", LxJsonRW::Number, u"22");
    writer.set("sid", LxJsonRW::Number, u"11");
    std::string text;
    QVERIFY(writer.save(text));
    // Parsed objects are compared, so the order in which the writer puts its members does not
    // matter here.
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(),
             QJsonObject({{"temp_id", 7}, {"ssid", 22}, {"sid", 11}}));

    writer.free();
    // An emptied writer has nothing to save, which counts as a failure and not as an empty object.
    QVERIFY(!writer.save(text));
    QVERIFY(text.empty());
    writer.set("sid", LxJsonRW::Number, u"12");
    QVERIFY(writer.save(text));
    // The exact text shows that temp_id and ssid are gone and that the writer can be used again
    // after free.
    QCOMPARE(text, std::string(R"({"sid":12})"));
}

QTEST_MAIN(tst_LxJson)
#include "tst_lxjson.moc"
