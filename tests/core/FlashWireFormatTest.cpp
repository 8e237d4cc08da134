#include "FlashChannel.h"
#include "FlashFrameParser.h"
#include "FlashHttpProbe.h"
#include "FlashPolicy.h"
#include "FlashTrace.h"

#include <QTest>
#include <QXmlStreamWriter>

namespace {

QByteArray Frame(const char* type, quint32 id, const QByteArray& content = QByteArray())
{
    FlashMessage message(QString::fromLatin1(type), id);
    if (!content.isNull())
        message.SetContent(content);
    return FlashFrameParser::Encode(message);
}

QString Describe(const QList<FlashMessage>& messages)
{
    QStringList parts;
    for (const FlashMessage& message : messages) {
        QString part = message.GetMessageType() + QLatin1Char(':') + QString::number(message.GetID());
        if (message.GetContent())
            part += QLatin1Char(':') + QString::fromUtf8(*message.GetContent());
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class FlashWireFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void aPingFrameIsTwentyBytes()
    {
        const QByteArray expected("ZVNCPING\x00\x00\x00\x07\x00\x00\x00\x00ZVZV", 20);
        QCOMPARE(Frame("PING", 7), expected);

        const QByteArray withContent = Frame("JOBS", 0x01020304, "<a/>");
        QCOMPARE(withContent.size(), 24);
        QCOMPARE(withContent.mid(8, 8), QByteArray("\x01\x02\x03\x04\x00\x00\x00\x04", 8));
        QCOMPARE(withContent.mid(16, 4), QByteArray("<a/>"));
    }

    void typesThatAreNotFourBytesAreNotEncoded()
    {
        QVERIFY(Frame("PIN", 1).isEmpty());
        QVERIFY(Frame("PINGS", 1).isEmpty());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QByteArray>("left");

        const QByteArray ping = Frame("PING", 7);
        const QByteArray jobs = Frame("JOBS", 11, "<job-status interval=\"2000\"/>");
        QByteArray tooLong = Frame("VERS", 3, "abc");
        tooLong[15] = 4; // one more than the content holds

        QTest::newRow("one frame") << ping << "PING:7" << QByteArray();
        QTest::newRow("two frames in order")
            << ping + jobs << "PING:7 JOBS:11:<job-status interval=\"2000\"/>" << QByteArray();
        QTest::newRow("half a frame waits") << ping.left(10) << "" << ping.left(10);
        QTest::newRow("frame and a half") << ping + jobs.left(17) << "PING:7" << jobs.left(17);
        QTest::newRow("garbage before a frame is dropped") << "xx\x01yz" + ping << "PING:7" << QByteArray();
        QTest::newRow("garbage before a partial frame is dropped")
            << "junk" + ping.left(6) << "" << ping.left(6);
        QTest::newRow("length one too large, next frame delivered")
            << tooLong + ping << "PING:7" << QByteArray();
        QByteArray farTooLong = Frame("VERS", 3, "abc");
        farTooLong.replace(12, 4, FlashFrameParser::EncodeUInt32(5000)); // far more than follows
        QTest::newRow("length far too large, next frames delivered")
            << farTooLong + ping + jobs << "PING:7 JOBS:11:<job-status interval=\"2000\"/>" << QByteArray();
        // The end marker ends a frame, wherever its length says it ends.
        QTest::newRow("content holding the end marker")
            << Frame("MUID", 2, "aZVZVb") + ping << "PING:7" << QByteArray();
        QTest::newRow("content holding a start marker")
            << Frame("MUID", 3, "ZVNCx") << "MUID:3:ZVNCx" << QByteArray();
        QByteArray shortLength = Frame("VERS", 3, "abcd");
        shortLength[15] = 2; // the end marker is not where the length says
        QTest::newRow("length one too small, next frame delivered")
            << shortLength + ping << "PING:7" << QByteArray();
        QTest::newRow("a full buffer of garbage is emptied")
            << QByteArray(FlashFrameParser::kBufferLimit, 'g') << "" << QByteArray();
        QTest::newRow("an id that spells the end marker")
            << Frame("PING", 0x5A565A56) << QString("PING:%1").arg(0x5A565A56u) << QByteArray();
        QTest::newRow("stray end marker before a frame") << "ZVZV" + ping << "PING:7" << QByteArray();
        QTest::newRow("garbage without a start marker stays")
            << QByteArray("no frame") << "" << QByteArray("no frame");
        // Found by fuzzing: a frame whose length disagrees, with the end
        // marker that ends it still to come behind another frame's start.
        QTest::newRow("a bad frame waits for its end marker")
            << QByteArray::fromBase64(
                   "Sk9CUwAAAAsAJzxqb2Itc3R0YXN1WmFzdVpWTkNIQU5EAAAAAQAAAAAvVlpWZD0iQTEiLz5aVq5WWl"
                   "ZOQ3JJRkcAAAACAAAAAFpWWlY=")
            << "" << QByteArray();
    }

    void parse()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, messages);
        QFETCH(QByteArray, left);

        // Byte by byte, as a slow connection delivers them, the same frames.
        QByteArray trickle;
        QList<FlashMessage> inPieces;
        for (const char byte : std::as_const(buffer)) {
            trickle += byte;
            inPieces += FlashFrameParser::Parse(trickle);
        }
        QCOMPARE(Describe(inPieces), messages);

        QCOMPARE(Describe(FlashFrameParser::Parse(buffer)), messages);
        QCOMPARE(buffer, left);
    }

    void onlyAFullBufferWithoutAnEndIsFull_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("full");
        const int limit = FlashFrameParser::kBufferLimit;
        QByteArray huge = Frame("JOBS", 1, "x");
        huge.replace(12, 4, FlashFrameParser::EncodeUInt32(quint32(limit)));
        QTest::newRow("garbage up to the limit") << QByteArray(limit, 'g') << false;
        QTest::newRow("a frame begun, buffer full")
            << Frame("JOBS", 1, QByteArray(limit, 'c')).left(limit) << true;
        // Its length may be wrong: it is dropped at its end marker if one comes.
        QTest::newRow("a frame announcing more than fits, waiting") << huge.left(16) << false;
        QTest::newRow("a frame that fits, waiting")
            << Frame("JOBS", 1, QByteArray(8000, 'c')).left(100) << false;
    }

    void onlyAFullBufferWithoutAnEndIsFull()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, full);
        QCOMPARE(FlashFrameParser::IsFull(buffer), full);
    }

    void classifiesTheFirstBytesOfAConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("start");

        using S = FlashHttpProbe::Start;
        QTest::newRow("nothing yet") << QByteArray() << int(S::Undecided);
        QTest::newRow("part of a method") << QByteArray("PO") << int(S::Undecided);
        QTest::newRow("GET") << QByteArray("GET /alive.js?callback=x HTTP/1.1") << int(S::HttpRequest);
        QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\n") << int(S::HttpRequest);
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS / HTTP/1.1\r\n") << int(S::HttpRequest);
        QTest::newRow("a frame") << Frame("PING", 0x20202020) << int(S::Other);
        QTest::newRow("a frame's first bytes") << QByteArray("ZVNCPI") << int(S::Undecided);
        QTest::newRow("policy request") << QByteArray("<policy-file-request/>") << int(S::Other);
        QTest::newRow("garbage") << QByteArray("\x01\x02ZVNC") << int(S::Other);
        QTest::newRow("method still arriving") << QByteArray(20, 'A') << int(S::Undecided);
        QTest::newRow("endless method") << QByteArray(8196, 'A') << int(S::Other);
        // Whatever looks like a request line is HTTP and never gets frames.
        QTest::newRow("lower case") << QByteArray("get / HTTP/1.1") << int(S::HttpRequest);
        QTest::newRow("lower-case marker as method")
            << QByteArray("zvnc http://127.0.0.1:4000/ HTTP/1.1\r\n") << int(S::HttpRequest);
        QTest::newRow("marker as method")
            << QByteArray("ZVNC http://127.0.0.1:4000/ HTTP/1.1") << int(S::HttpRequest);
        QTest::newRow("marker and type as method")
            << QByteArray("ZVNCVERS http://127.0.0.1:4000/ HTTP/1.1") << int(S::HttpRequest);
        QTest::newRow("leading blank") << QByteArray(" GET /") << int(S::HttpRequest);
        QTest::newRow("frame too long to fit")
            << Frame("PING", 0x20202020).left(12) + QByteArray("\x00\xff\xff\xff", 4) << int(S::HttpRequest);
    }

    void classifiesTheFirstBytesOfAConnection()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, start);
        QCOMPARE(int(FlashHttpProbe::Classify(bytes)), start);
    }

    void callbackNames_data()
    {
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<QByteArray>("name");

        QTest::newRow("plain") << QByteArray("GET /alive.js?callback=cb123&x=1 HTTP/1.1")
                               << QByteArray("cb123");
        QTest::newRow("quoted") << QByteArray("GET /alive.js?callback=%22cb%22 HTTP/1.1") << QByteArray("cb");
        QTest::newRow("last parameter")
            << QByteArray("GET /x/alive.js?v=2&callback=a.b_c$1 HTTP/1.1") << QByteArray("a.b_c$1");
        QTest::newRow("no callback") << QByteArray("GET /alive.js?x=1 HTTP/1.1") << QByteArray();
        QTest::newRow("no probe") << QByteArray("GET /other.js?callback=cb HTTP/1.1") << QByteArray();
        QTest::newRow("target never ends") << QByteArray("GET /alive.js?callback=cb") << QByteArray();
        QTest::newRow("empty name") << QByteArray("GET /alive.js?callback=&x=1 HTTP/1.1") << QByteArray();
        QTest::newRow("quote too short")
            << QByteArray("GET /alive.js?callback=%22%2 HTTP/1.1") << QByteArray();
        QTest::newRow("quote not closed")
            << QByteArray("GET /alive.js?callback=%22abcdef HTTP/1.1") << QByteArray();
        QTest::newRow("script in the name")
            << QByteArray("GET /alive.js?callback=alert(document.cookie);cb HTTP/1.1") << QByteArray();
        QTest::newRow("script in quotes")
            << QByteArray("GET /alive.js?callback=%22x%3Bevil%22 HTTP/1.1") << QByteArray();
        QTest::newRow("&amp; stays in the name and makes it unsafe")
            << QByteArray("GET /alive.js?callback=a&amp;b HTTP/1.1") << QByteArray();
        QTest::newRow("non-ASCII") << QByteArray("GET /alive.js?callback=caf\xc3\xa9 HTTP/1.1")
                                   << QByteArray();
    }

    void callbackNames()
    {
        QFETCH(QByteArray, requestLine);
        QFETCH(QByteArray, name);
        QCOMPARE(FlashHttpProbe::CallbackName(requestLine), name);
    }

    void aliveProbeAnswer()
    {
        QByteArray response;
        QCOMPARE(FlashHttpProbe::Answer("GET /alive.js?callback=cb123&x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 8196,
                                        response),
                 FlashHttpProbe::Result::Answer);
        QCOMPARE(response,
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/javascript\r\n"
                            "Connection: close\r\n\r\ncb123();"));

        // The request line decides; what follows it is never looked at.
        QCOMPARE(
            FlashHttpProbe::Answer("POST /submit HTTP/1.1\r\n\r\n/alive.js?callback=cb ", 8196, response),
            FlashHttpProbe::Result::Drop);
        QCOMPARE(FlashHttpProbe::Answer("GET /alive.js?callback=cb HTTP/1.1", 8196, response),
                 FlashHttpProbe::Result::WaitForMore);
        QCOMPARE(FlashHttpProbe::Answer(QByteArray(8196, 'A'), 8196, response), FlashHttpProbe::Result::Drop);
    }

    void policyDocumentCarriesDomainAndPort()
    {
        const QByteArray document = FlashPolicy::Document(QStringLiteral("*.example.org"), 4000);
        QVERIFY(document.endsWith('\0'));
        QCOMPARE(document.count('\0'), 1);
        QCOMPARE(document.chopped(1),
                 QByteArray("<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from "
                            "domain=\"*.example.org\" to-ports=\"4000\"/></cross-domain-policy>"));
        QVERIFY(FlashPolicy::IsPolicyRequest("<policy-file-request/>\0"));
    }

    void tokensAreRedacted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");

        QTest::newRow("attribute") << "<login-token muid=\"A1\" token=\"s3cr3t\" code=\"200\"/>"
                                   << "<login-token muid=\"A1\" token=\"[redacted]\" code=\"200\"/>";
        QTest::newRow("single quotes and blanks") << "<logintoken deviceid='A1' token = 'x y'/>"
                                                  << "<logintoken deviceid='A1' token = \"[redacted]\"/>";
        QTest::newRow("element") << "<r><token>abc</token><ns:token a=\"1\">def</ns:token></r>"
                                 << "<r><token>[redacted]</token><ns:token a=\"1\">[redacted]</ns:token></r>";
        QTest::newRow("no token") << "<login-token muid=\"A1\" level=\"2\" lifetime=\"60\"/>"
                                  << "<login-token muid=\"A1\" level=\"2\" lifetime=\"60\"/>";
    }

    void tokensAreRedacted()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(FlashTrace::RedactTokens(text), redacted);
    }

    void onlyTokenMessagesAreRedacted()
    {
        const QByteArray content = "<x token=\"t\"/>";
        QCOMPARE(FlashTrace::Content(QStringLiteral("TOKR"), content),
                 QStringLiteral("<x token=\"[redacted]\"/>"));
        QCOMPARE(FlashTrace::Content(QStringLiteral("TOKN"), content),
                 QStringLiteral("<x token=\"[redacted]\"/>"));
        QCOMPARE(FlashTrace::Content(QStringLiteral("DEST"), content), QString::fromUtf8(content));
    }

    void fragmentIsCopiedIntoTheDocument_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("written");

        QTest::newRow("elements, attributes in order, text")
            << "<vehicle make=\"Q\" model=\"7\"><vin>X1&amp;2</vin></vehicle>"
            << "<device><vehicle make=\"Q\" model=\"7\"><vin>X1&amp;2</vin></vehicle></device>";
        QTest::newRow("comments and instructions skipped") << "<v><!-- c --><?pi x?><a/></v>"
                                                           << "<device><v><a/></v></device>";
        QTest::newRow("stops at a parse error") << "<v><a>1</a><b></v>"
                                                << "<device><v><a>1</a><b/></v></device>";
        QTest::newRow("empty fragment") << ""
                                        << "<device/>";
    }

    void fragmentIsCopiedIntoTheDocument()
    {
        QFETCH(QString, fragment);
        QFETCH(QString, written);

        QString document;
        QXmlStreamWriter writer(&document);
        writer.writeStartElement(QStringLiteral("device"));
        FlashChannel::AddFragmentXML(writer, fragment);
        writer.writeEndDocument();
        QCOMPARE(document.trimmed(), written);
    }
};

QTEST_GUILESS_MAIN(FlashWireFormatTest)
#include "FlashWireFormatTest.moc"
