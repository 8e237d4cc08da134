#include "UrlOpener.h"

#include <QDesktopServices>
#include <QMutex>
#include <QTest>
#include <QThread>

using namespace Platform;

namespace {

class RecordingOpener : public IUrlOpener
{
public:
    bool OpenUrl(const QUrl& url) override
    {
        QMutexLocker lock(&iMutex);
        iOpened << url;
        return true;
    }
    QList<QUrl> Opened()
    {
        QMutexLocker lock(&iMutex);
        return iOpened;
    }

private:
    QMutex iMutex;
    QList<QUrl> iOpened;
};

} // namespace

class UrlOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { InstallUrlOpener(nullptr); }

    void anInstalledOpenerTakesEveryUrl();
    void installingHandsBackThePreviousOpener();
    void theDesktopsOpenerGoesThroughQt();

public slots:
    void handleTestUrl(const QUrl& url) { iHandled << url; }

private:
    QList<QUrl> iHandled;
};

void UrlOpenerTest::anInstalledOpenerTakesEveryUrl()
{
    RecordingOpener recorder;
    QCOMPARE(InstallUrlOpener(&recorder), nullptr);
    const QUrl page(QStringLiteral("http://127.0.0.1:8080/newitems?locale=en_gb"));
    const QUrl installer =
        QUrl::fromLocalFile(QStringLiteral("/home/anna/Downloads/KestrovaDeskSetup 3.1.exe"));
    QVERIFY(OpenUrl(page));

    // Web pages are opened from worker threads as well.
    QThread* worker = QThread::create([&] { OpenUrl(installer); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(recorder.Opened(), (QList<QUrl>{page, installer}));
}

void UrlOpenerTest::installingHandsBackThePreviousOpener()
{
    RecordingOpener first;
    RecordingOpener second;
    QCOMPARE(InstallUrlOpener(&first), nullptr);
    QCOMPARE(InstallUrlOpener(&second), &first);
    OpenUrl(QUrl(QStringLiteral("http://127.0.0.1/")));
    QCOMPARE(InstallUrlOpener(&first), &second); // put back what was there
    QCOMPARE(second.Opened().size(), 1);
    QCOMPARE(first.Opened().size(), 0);
    QCOMPARE(InstallUrlOpener(nullptr), &first);
}

void UrlOpenerTest::theDesktopsOpenerGoesThroughQt()
{
    // Qt hands a scheme with a handler to it instead of the browser.
    QDesktopServices::setUrlHandler(QStringLiteral("kestrova-test"), this, "handleTestUrl");
    const QUrl url(QStringLiteral("kestrova-test://page/one"));
    QVERIFY(OpenUrl(url));
    QCOMPARE(iHandled, QList<QUrl>{url});
    QDesktopServices::unsetUrlHandler(QStringLiteral("kestrova-test"));

    QVERIFY(!OpenUrl(QUrl()));
}

QTEST_MAIN(UrlOpenerTest)
#include "UrlOpenerTest.moc"
