#include "IniFile.h"
#include "SampleUnitBroker.h"

#include <QSignalSpy>
#include <QTest>

// The rules every device manager shares, seen through a manager that keeps
// all of the base's defaults.
class UnitBrokerTest : public QObject
{
    Q_OBJECT

private slots:
    void validMuids_data();
    void validMuids();
    void noDeviceHasNoValidMuid();
    void statusErrorCode_data();
    void statusErrorCode();
    void busyOnlyWhileConnectedAndUploadingOrInstalling_data();
    void busyOnlyWhileConnectedAndUploadingOrInstalling();
    void muidAndStateComeFromTheManagedRecord();
    void defaultsOfTheBase();
    void tokenRequestsAreAnsweredWithNotFound();
    void associationSucceeds();
    void deviceStateChangedCrossesThreadsByValue();
};

void UnitBrokerTest::validMuids_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("letters and digits") << "aZ09bY18" << true;
    QTest::newRow("one digit") << "7" << true;
    QTest::newRow("space") << "AB 12" << false;
    QTest::newRow("hyphen") << "AB-12" << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("AB\xC3\x84"
                                                           "12")
                                      << false;
    QTest::newRow("trailing newline") << "AB12\n" << false;
    QTest::newRow("leading space") << " AB12" << false;
}

void UnitBrokerTest::validMuids()
{
    QFETCH(QString, muid);
    QFETCH(bool, valid);
    QCOMPARE(UnitBroker::IsValidMUID(muid), valid);
    QCOMPARE(UnitBroker::HasValidMUID(DeviceNav(muid.toStdWString(), L"", 0, 0)), valid);
}

void UnitBrokerTest::noDeviceHasNoValidMuid()
{
    QVERIFY(!UnitBroker::HasValidMUID(DeviceNav::NoDevice()));
}

void UnitBrokerTest::statusErrorCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<uint>("code");
    QTest::newRow("empty") << QByteArray() << 10000u;
    QTest::newRow("no job") << QByteArray("<status><device statuscode=\"20005\"/></status>") << 10000u;
    QTest::newRow("a number and a non-number")
        << QByteArray("<status><job statuscode=\"20001\"/><job statuscode=\"abc\"/></status>") << 20001u;
    QTest::newRow("below the floor") << QByteArray("<status><job statuscode=\"5\"/></status>") << 10000u;
    QTest::newRow("highest wins") << QByteArray("<s><job statuscode=\"20002\"/><job statuscode=\"30004\"/>"
                                                "<job statuscode=\"20003\"/></s>")
                                  << 30004u;
    QTest::newRow("nested jobs count")
        << QByteArray("<s><jobs><job statuscode=\"10001\"/></jobs></s>") << 10001u;
    QTest::newRow("malformed before any job")
        << QByteArray("<status><<job statuscode=\"20001\"/></status>") << 10000u;
    QTest::newRow("error stops reading")
        << QByteArray("<s><job statuscode=\"10002\"/></x><job statuscode=\"20001\"/></s>") << 10002u;
    QTest::newRow("negative compares as unsigned")
        << QByteArray("<s><job statuscode=\"-1\"/></s>") << 0xFFFFFFFFu;
}

void UnitBrokerTest::statusErrorCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(uint, code);
    QCOMPARE(SampleUnitBroker::StatusErrorCode(reply), code);
}

void UnitBrokerTest::busyOnlyWhileConnectedAndUploadingOrInstalling_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("busy");
    for (int state = Disconnected; state <= Broken; ++state) {
        const bool busy = state == Uploading || state == Installing;
        QTest::addRow("state %d", state) << state << busy;
    }
}

void UnitBrokerTest::busyOnlyWhileConnectedAndUploadingOrInstalling()
{
    QFETCH(int, state);
    QFETCH(bool, busy);
    DeviceNav device(L"A1", L"U1", 0, 0x5A56);
    device.SetState(static_cast<DeviceState>(state));
    SampleUnitBroker manager(device, nullptr);
    QCOMPARE(manager.IsBusy(), busy);
}

void UnitBrokerTest::muidAndStateComeFromTheManagedRecord()
{
    SampleUnitBroker manager(DeviceNav(L"ab12Cd", L"U1", 0, 0x5A56), nullptr);
    QCOMPARE(manager.MUID(), QStringLiteral("AB12CD"));
    QVERIFY(!manager.IsConnected());
    manager.SetState(Connected);
    QVERIFY(manager.IsConnected());
    QCOMPARE(manager.State(), Connected);

    // Replacing the record replaces what the base reads.
    manager.SetDevice(DeviceNav(L"zz9", L"U2", 0, 0x5A56));
    QCOMPARE(manager.MUID(), QStringLiteral("ZZ9"));
    QCOMPARE(manager.State(), Disconnected);
}

void UnitBrokerTest::defaultsOfTheBase()
{
    SampleUnitBroker manager(DeviceNav::NoDevice(), nullptr);
    QSignalSpy identified(&manager, &UnitBroker::identified);
    QVERIFY(!manager.HasExceptionPending());
    QVERIFY(!manager.StartPcmi());
    QVERIFY(manager.GetPcmiUrl().isEmpty());
    QVERIFY(manager.RefreshDeviceStatusBeforeTrigger());
    QVERIFY(!manager.IsManagerBusy());
    manager.IdentifyDevice(QStringLiteral("AB12"), IniFile());
    manager.HandleDeviceException(DeviceExceptionCancel);
    manager.StopPcmi();
    manager.onDeviceStatusPing();
    QCOMPARE(identified.count(), 0);
}

void UnitBrokerTest::tokenRequestsAreAnsweredWithNotFound()
{
    SampleUnitBroker manager(DeviceNav::NoDevice(), nullptr);
    QSignalSpy answers(&manager, &UnitBroker::authenticationSubstitutionTokenResponse);
    manager.onAuthenticationSubstitutionTokenRequest(QByteArray("<token>secret</token>"));
    manager.onAuthenticationSubstitutionTokenRequest(QByteArray());
    QCOMPARE(answers.count(), 2);
    for (const QList<QVariant>& answer : answers) {
        QCOMPARE(answer.at(0).toInt(), 404);
        QVERIFY(answer.at(1).toByteArray().isEmpty());
    }
}

void UnitBrokerTest::associationSucceeds()
{
    SampleUnitBroker manager(DeviceNav::NoDevice(), nullptr);
    QSignalSpy association(&manager, &UnitBroker::association);
    // Through the slot's signature, as the support manager connects it.
    QVERIFY(QMetaObject::invokeMethod(&manager, "onAssociate", Q_ARG(QString, QStringLiteral("someone"))));
    QCOMPARE(association.count(), 1);
    QCOMPARE(association.at(0).at(0).toBool(), true);
}

void UnitBrokerTest::deviceStateChangedCrossesThreadsByValue()
{
    SampleUnitBroker manager(DeviceNav::NoDevice(), nullptr);
    DeviceNav received;
    QObject receiver;
    connect(
        &manager, &UnitBroker::deviceStateChanged, &receiver,
        [&received](const DeviceNav& device) { received = device; }, Qt::QueuedConnection);
    DeviceNav device(L"AB12", L"U1", 0, 0x5A56);
    device.SetState(Installing);
    emit manager.deviceStateChanged(device);
    device.SetState(Broken); // the queued copy must not see this
    QTRY_COMPARE(received.State(), Installing);
    QCOMPARE(received.MUID(), std::wstring(L"AB12"));
}

QTEST_GUILESS_MAIN(UnitBrokerTest)
#include "UnitBrokerTest.moc"
