// The pure rules of the unit protocol: which requests join the queue, how
// dates, hello documents and the documents sent to the unit are read and written.
#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "DeviceDocuments.h"
#include "DeviceNamespace.h"
#include "HelloParser.h"
#include "HttpDate.h"
#include "LanUnitBroker.h"
#include "RepairIncorrectRescueUrlFilter.h"
#include "RequestQueue.h"

#include <QDateTime>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

Q_DECLARE_METATYPE(RequestKind)
Q_DECLARE_METATYPE(RequestQueue::Admission)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QString kBase = QStringLiteral("http://www.zorvik.com/ns/device/");

QueuedRequest Request(RequestKind kind)
{
    return QueuedRequest{kind, RequestMethod::Get, QStringLiteral("/x"), {}};
}

} // namespace

class LanProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void queueAdmitsByKindRescueAndAccess_data();
    void queueAdmitsByKindRescueAndAccess();
    void queueKeepsTheFirstRequestUntilItIsRemoved();

    void httpDateReadsAllThreeForms_data();
    void httpDateReadsAllThreeForms();

    void helloGivesMuidVersionRescueAndPersonalContent_data();
    void helloGivesMuidVersionRescueAndPersonalContent();
    void helloKeepsTheVehicleElementAsText();
    void helloOutsideTheDeviceNamespaceLeavesTheApiLevelAlone();

    void apiQueryFollowsTheStoredProtocolVersion_data();
    void apiQueryFollowsTheStoredProtocolVersion();
    void triggerCarriesNamespaceMuidAndMidnightOfTheDeviceDate();
    void associationCarriesTheUserName();
    void rescueAttributeOfAReply_data();
    void rescueAttributeOfAReply();

    void rescueModeAddsTheRescueFiltersAfterTheDotFilter();
};

void LanProtocolTest::queueAdmitsByKindRescueAndAccess_data()
{
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<RequestKind>("kind");
    QTest::addColumn<bool>("rescue");
    QTest::addColumn<bool>("access");
    QTest::addColumn<RequestQueue::Admission>("expected");

    using A = RequestQueue::Admission;
    QTest::newRow("status into an empty queue")
        << QList<int>{} << RequestKind::Status << false << true << A::Accepted;
    QTest::newRow("second status") << QList<int>{4} << RequestKind::Status << false << true
                                   << A::DuplicatePending;
    QTest::newRow("second trigger") << QList<int>{1, 3} << RequestKind::Trigger << false << true
                                    << A::DuplicatePending;
    QTest::newRow("second progress") << QList<int>{5} << RequestKind::Progress << false << true
                                     << A::DuplicatePending;
    QTest::newRow("second progress update")
        << QList<int>{6} << RequestKind::ProgressUpdate << false << true << A::DuplicatePending;
    QTest::newRow("progress behind status")
        << QList<int>{4} << RequestKind::Progress << false << true << A::Accepted;
    QTest::newRow("second hello may wait")
        << QList<int>{1} << RequestKind::Hello << false << true << A::Accepted;
    QTest::newRow("second association may wait")
        << QList<int>{7} << RequestKind::Associate << false << true << A::Accepted;
    QTest::newRow("eighth association may wait") << QList<int>(RequestQueue::kMaxPendingOfAKind - 1, 7)
                                                 << RequestKind::Associate << false << true << A::Accepted;
    QTest::newRow("ninth association waits no more")
        << QList<int>(RequestQueue::kMaxPendingOfAKind, 7) << RequestKind::Associate << false << true
        << A::TooManyPending;
    QTest::newRow("login tokens are counted on their own")
        << QList<int>(RequestQueue::kMaxPendingOfAKind, 7) << RequestKind::LoginToken << false << true
        << A::Accepted;
    QTest::newRow("trigger in rescue mode")
        << QList<int>{} << RequestKind::Trigger << true << true << A::Accepted;
    QTest::newRow("hello in rescue mode")
        << QList<int>{} << RequestKind::Hello << true << true << A::RescueMode;
    QTest::newRow("status in rescue mode")
        << QList<int>{} << RequestKind::Status << true << true << A::RescueMode;
    QTest::newRow("goodbye in rescue mode")
        << QList<int>{} << RequestKind::Goodbye << true << true << A::RescueMode;
    QTest::newRow("not started") << QList<int>{} << RequestKind::Settings << false << false
                                 << A::NoNetworkAccess;
    QTest::newRow("trigger, rescue, not started")
        << QList<int>{} << RequestKind::Trigger << true << false << A::NoNetworkAccess;
}

void LanProtocolTest::queueAdmitsByKindRescueAndAccess()
{
    QFETCH(QList<int>, queued);
    QFETCH(RequestKind, kind);
    QFETCH(bool, rescue);
    QFETCH(bool, access);
    QFETCH(RequestQueue::Admission, expected);

    RequestQueue queue;
    for (int k : queued)
        queue.Append(Request(static_cast<RequestKind>(k)));
    QCOMPARE(queue.Admit(kind, rescue, access), expected);
}

void LanProtocolTest::queueKeepsTheFirstRequestUntilItIsRemoved()
{
    RequestQueue queue;
    queue.Append(Request(RequestKind::Settings));
    queue.Append(Request(RequestKind::Hello));
    QCOMPARE(queue.First().iKind, RequestKind::Settings);
    queue.RemoveFirst();
    QCOMPARE(queue.First().iKind, RequestKind::Hello);
    QCOMPARE(queue.TakeAll().size(), 1);
    QVERIFY(queue.IsEmpty());
    queue.RemoveFirst(); // harmless on an empty queue
}

void LanProtocolTest::httpDateReadsAllThreeForms_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDate>("expected");

    QTest::newRow("preferred form") << "Thu, 24 Dec 2026 01:00:42 GMT" << QDate(2026, 12, 24);
    QTest::newRow("preferred form, one-digit day") << "Sun, 6 Nov 1994 08:49:37 GMT" << QDate(1994, 11, 6);
    QTest::newRow("obsolete form, two-digit year")
        << "Thursday, 24-Dec-26 01:00:42 GMT" << QDate(2026, 12, 24);
    QTest::newRow("obsolete form, last century") << "Sunday, 06-Nov-94 08:49:37 GMT" << QDate(1994, 11, 6);
    QTest::newRow("asctime") << "Thu Dec 24 01:00:42 2026" << QDate(2026, 12, 24);
    QTest::newRow("asctime, padded day") << "Sun Nov  6 08:49:37 1994" << QDate(1994, 11, 6);
    QTest::newRow("no comma, no seconds") << "Wed Jan 5 10:20 2011" << QDate(2011, 1, 5);
    QTest::newRow("no comma, zone before the year") << "Wed Jan 5 10:20 GMT 2011" << QDate(2011, 1, 5);
    QTest::newRow("no comma, asctime with a zone") << "Wed Jan 5 10:20:30 UTC 2011" << QDate(2011, 1, 5);
    QTest::newRow("no comma, zone offset after the year")
        << "Wed Jan 5 10:20 2011 +01:00" << QDate(2011, 1, 5);
    QTest::newRow("asctime, zone offset after the year")
        << "Wed Jan 5 10:20:30 2011 +01:00" << QDate(2011, 1, 5);
    QTest::newRow("no comma, year missing") << "Wed Jan 5 10:20" << QDate();
    QTest::newRow("month in any case") << "Thu, 24 DEC 2026 01:00:42 GMT" << QDate(2026, 12, 24);
    QTest::newRow("unknown month is January") << "Thu, 24 Foo 2026 01:00:42 GMT" << QDate(2026, 1, 24);
    QTest::newRow("garbage") << "yesterday" << QDate();
    QTest::newRow("garbage with a comma") << "soon, maybe" << QDate();
    QTest::newRow("empty") << "" << QDate();
    QTest::newRow("day out of range") << "Thu, 42 Dec 2026 01:00:42 GMT" << QDate();
}

void LanProtocolTest::httpDateReadsAllThreeForms()
{
    QFETCH(QString, value);
    QFETCH(QDate, expected);
    QCOMPARE(HttpDate::Parse(value, QDate(2026, 12, 24)), expected);
}

void LanProtocolTest::helloGivesMuidVersionRescueAndPersonalContent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("api"); // 0: none
    QTest::addColumn<std::optional<bool>>("rescue");
    QTest::addColumn<std::optional<bool>>("pcmi");

    const QByteArray ns2 = "xmlns=\"http://www.zorvik.com/ns/device/2.0\"";
    const QByteArray ns1 = "xmlns=\"http://www.zorvik.com/ns/device/1.0\"";
    QTest::newRow("API 2, all attributes")
        << "<?xml version=\"1.0\"?><hello " + ns2 + " deviceid=\"sim01\" rescue=\"false\" pcmi=\"1\"/>"
        << true << "SIM01"
        << "2.0" << 2 << std::optional<bool>(false) << std::optional<bool>(true);
    QTest::newRow("API 1 in rescue mode")
        << "<hello " + ns1 + " deviceid=\"A1\" rescue=\"true\"/>" << true << "A1"
        << "1.0" << 1 << std::optional<bool>(true) << std::optional<bool>();
    QTest::newRow("no attributes") << "<hello " + ns1 + "/>" << true << ""
                                   << "1.0" << 1 << std::optional<bool>() << std::optional<bool>();
    QTest::newRow("pcmi 0") << "<hello " + ns2 + " pcmi=\"0\"/>" << true << ""
                            << "2.0" << 2 << std::optional<bool>() << std::optional<bool>(false);
    QTest::newRow("pcmi FALSE") << "<hello " + ns2 + " pcmi=\"FALSE\"/>" << true << ""
                                << "2.0" << 2 << std::optional<bool>() << std::optional<bool>(false);
    QTest::newRow("version 0.9 is no API level")
        << QByteArray("<hello xmlns=\"" + kBase.toLatin1() + "0.9\"/>") << true << ""
        << "0.9" << 0 << std::optional<bool>() << std::optional<bool>();
    QTest::newRow("not closed") << "<hello " + ns2 + " deviceid=\"X\"><vehicle>" << false << "X"
                                << "2.0" << 2 << std::optional<bool>() << std::optional<bool>();
    QTest::newRow("another root") << "<goodbye " + ns2 + " deviceid=\"X\"/>" << false << ""
                                  << "" << 0 << std::optional<bool>() << std::optional<bool>();
    QTest::newRow("not XML") << QByteArray("Not found") << false << ""
                             << "" << 0 << std::optional<bool>() << std::optional<bool>();
}

void LanProtocolTest::helloGivesMuidVersionRescueAndPersonalContent()
{
    QFETCH(QByteArray, body);
    HelloParser parser;
    QTEST(parser.Parse(body, kBase), "ok");
    QTEST(parser.Muid(), "muid");
    QTEST(parser.ProtocolVersion(), "version");
    QTEST(parser.ApiLevel().value_or(0), "api");
    QTEST(parser.Rescue(), "rescue");
    QTEST(parser.PersonalContent(), "pcmi");
}

void LanProtocolTest::helloKeepsTheVehicleElementAsText()
{
    HelloParser parser;
    QVERIFY(parser.Parse("<hello xmlns=\"" + kBase.toLatin1() +
                             "2.0\"><vehicle make=\"K&amp;Co\" model=\"Sim\"><vin>SIMVIN0001</vin><empty/>"
                             "</vehicle><other/></hello>",
                         kBase));
    QCOMPARE(parser.Vehicle(), QStringLiteral("<vehicle make=\"K&amp;Co\" model=\"Sim\"><vin>SIMVIN0001</vin>"
                                              "<empty></empty></vehicle>"));
    // What was written back reads as XML again.
    QXmlStreamReader reader(parser.Vehicle());
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY(!reader.hasError());

    // Prefixes declared above the vehicle, or on it, go with it.
    QVERIFY(
        parser.Parse("<hello xmlns=\"" + kBase.toLatin1() +
                         "2.0\" xmlns:k=\"urn:k\"><vehicle xmlns:p=\"urn:p\" k:make=\"K\"><p:vin>V</p:vin>"
                         "</vehicle></hello>",
                     kBase));
    QCOMPARE(parser.Vehicle(),
             QStringLiteral("<vehicle xmlns:k=\"urn:k\" k:make=\"K\"><p:vin xmlns:p=\"urn:p\">V"
                            "</p:vin></vehicle>"));
    QXmlStreamReader prefixed(parser.Vehicle());
    while (!prefixed.atEnd())
        prefixed.readNext();
    QVERIFY2(!prefixed.hasError(), qPrintable(prefixed.errorString()));
}

void LanProtocolTest::helloOutsideTheDeviceNamespaceLeavesTheApiLevelAlone()
{
    HelloParser parser;
    QVERIFY(parser.Parse("<hello xmlns=\"http://example.org/other/2.0\" deviceid=\"x\"/>", kBase));
    QCOMPARE(parser.Muid(), QStringLiteral("X"));
    QVERIFY(parser.ProtocolVersion().isEmpty());
    QVERIFY(!parser.ApiLevel());

    // The base is a setting: a unit of another site is read with that site's base.
    QVERIFY(parser.Parse("<hello xmlns=\"http://example.org/ns/device/2.0\"/>",
                         QStringLiteral("http://example.org/ns/device/")));
    QCOMPARE(parser.ApiLevel().value_or(0), 2);
}

void LanProtocolTest::apiQueryFollowsTheStoredProtocolVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << ""
                          << "/mpnd/progress";
    QTest::newRow("1.0") << "1.0"
                         << "/mpnd/progress";
    QTest::newRow("2.0") << "2.0"
                         << "/mpnd/progress?api=2.0";
    QTest::newRow("3.1") << "3.1"
                         << "/mpnd/progress?api=2.0";
    QTest::newRow("10.1 reads as 1") << "10.1"
                                     << "/mpnd/progress";
}

void LanProtocolTest::apiQueryFollowsTheStoredProtocolVersion()
{
    QFETCH(QString, version);
    QTEST(DeviceNamespace::WithApi(QStringLiteral("/mpnd/progress"), version), "expected");
}

void LanProtocolTest::triggerCarriesNamespaceMuidAndMidnightOfTheDeviceDate()
{
    const QDate day(2026, 12, 24);
    for (int api : {1, 2}) {
        const QByteArray document = DeviceDocuments::Trigger(api, QStringLiteral("sim01"), day);
        QVERIFY(document.startsWith("<?xml"));
        QXmlStreamReader reader(document);
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name().toString(), QStringLiteral("trigger"));
        QCOMPARE(reader.namespaceUri().toString(), kBase + (api == 2 ? "2.0" : "1.0"));
        QCOMPARE(reader.attributes().value(QLatin1String("deviceid")).toString(), QStringLiteral("SIM01"));
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name().toString(), QStringLiteral("timestamp"));
        QCOMPARE(reader.readElementText().toLongLong(), QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
    }
}

void LanProtocolTest::associationCarriesTheUserName()
{
    const QByteArray document = DeviceDocuments::Association(QStringLiteral("a1"), QStringLiteral("ann<&>"));
    QXmlStreamReader reader(document);
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("assocpreconf"));
    QCOMPARE(reader.namespaceUri().toString(), kBase + "1.0");
    QCOMPARE(reader.attributes().value(QLatin1String("deviceid")).toString(), QStringLiteral("A1"));
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.readElementText(), QStringLiteral("ann<&>"));
}

void LanProtocolTest::rescueAttributeOfAReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<bool>>("expected");
    QTest::newRow("true") << QByteArray("<trigger rescue=\"true\"/>") << std::optional<bool>(true);
    QTest::newRow("false") << QByteArray("<?xml version=\"1.0\"?><jobprogress rescue=\"false\"/>")
                           << std::optional<bool>(false);
    // A unit out of rescue mode need not say so.
    QTest::newRow("absent means off") << QByteArray("<trigger/>") << std::optional<bool>(false);
    QTest::newRow("only the root counts")
        << QByteArray("<a><b rescue=\"true\"/></a>") << std::optional<bool>(false);
    QTest::newRow("no XML") << QByteArray("OK") << std::optional<bool>();
}

void LanProtocolTest::rescueAttributeOfAReply()
{
    QFETCH(QByteArray, body);
    QTEST(DeviceDocuments::RescueAttribute(body), "expected");
}

void LanProtocolTest::rescueModeAddsTheRescueFiltersAfterTheDotFilter()
{
    const QList<IUrlRewriteFilter*> normal = LanUnitBroker::UrlRewriteFilters(false, QStringLiteral("abc"));
    QCOMPARE(normal.size(), 1);
    QVERIFY(dynamic_cast<AppleITunesUrlRewriteFilter*>(normal[0]));
    qDeleteAll(normal);

    const QList<IUrlRewriteFilter*> rescue = LanUnitBroker::UrlRewriteFilters(true, QStringLiteral("abc"));
    QCOMPARE(rescue.size(), 3);
    QVERIFY(dynamic_cast<AppleITunesUrlRewriteFilter*>(rescue[0]));
    auto* repair = dynamic_cast<RepairIncorrectRescueUrlFilter*>(rescue[1]);
    QVERIFY(repair);
    QVERIFY(dynamic_cast<AppendMuidToRescuePackUrlFilter*>(rescue[2]));
    // Chained, a device-type URL comes out as the rescue package with the MUID in upper case.
    QByteArray url = repair->DeviceTypePrefix() + "X100/whatever";
    for (const IUrlRewriteFilter* filter : rescue) {
        QByteArray out = url;
        filter->Rewrite(url, out);
        url = out;
    }
    QCOMPARE(url, repair->RescuePackagePrefix() + "X100?muid=ABC");
    qDeleteAll(rescue);
}

QTEST_GUILESS_MAIN(LanProtocolTest)
#include "LanProtocolTest.moc"
