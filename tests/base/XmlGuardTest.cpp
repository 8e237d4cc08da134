#include "XmlGuard.h"

#include <QTest>

class XmlGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void admitsByDepth_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("admitted");
        const auto nested = [](int depth) {
            return QByteArray("<a>").repeated(depth) + "text" + QByteArray("</a>").repeated(depth);
        };
        QTest::newRow("flat") << QByteArray("<?xml version=\"1.0\"?><a><b/><b/></a>") << true;
        QTest::newRow("64 deep") << nested(64) << true;
        QTest::newRow("65 deep") << nested(65) << false;
        QTest::newRow("many siblings, shallow")
            << "<a>" + QByteArray("<b><c/></b>").repeated(50000) + "</a>" << true;
        QTest::newRow("200 000 deep") << nested(200000) << false;
        QTest::newRow("deep and never closed") << QByteArray("<a>").repeated(200000) << false;
        // Not well-formed but shallow: the document's own parser says what is wrong.
        QTest::newRow("broken, shallow") << QByteArray("<a><b></a>") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }

    void admitsByDepth()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, admitted);
        QString error;
        QCOMPARE(XmlGuard::Admit(document, &error), admitted);
        QCOMPARE(error.isEmpty(), admitted);
        QCOMPARE(XmlGuard::Admit(QString::fromUtf8(document)), admitted);
    }

    void limitIsTheCallers()
    {
        QVERIFY(XmlGuard::Admit(QByteArray("<a><b><c/></b></a>"), nullptr, 3));
        QVERIFY(!XmlGuard::Admit(QByteArray("<a><b><c/></b></a>"), nullptr, 2));
    }
};

QTEST_GUILESS_MAIN(XmlGuardTest)
#include "XmlGuardTest.moc"
