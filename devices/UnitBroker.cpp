#include "UnitBroker.h"

#include "XmlGuard.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

constexpr unsigned kLowestStatusCode = 10000;
constexpr int kNotFound = 404;

} // namespace

UnitBroker::UnitBroker(QObject* parent) : QObject(parent) {}

UnitBroker::~UnitBroker() = default;

bool UnitBroker::HasExceptionPending() const
{
    return false;
}

bool UnitBroker::IsBusy() const
{
    const DeviceState state = State();
    return IsConnected() && (state == Uploading || state == Installing);
}

void UnitBroker::IdentifyDevice(const QString&, const IniFile&) {}

void UnitBroker::HandleDeviceException(DeviceException) {}

bool UnitBroker::StartPcmi()
{
    return false;
}

void UnitBroker::StopPcmi() {}

QString UnitBroker::GetPcmiUrl() const
{
    return QString();
}

bool UnitBroker::RefreshDeviceStatusBeforeTrigger() const
{
    return true;
}

bool UnitBroker::IsManagerBusy() const
{
    return false;
}

std::optional<UnitBroker::Removal> UnitBroker::RemovalAfterInstall() const
{
    return std::nullopt;
}

const DeviceNav& UnitBroker::ManagedDevice() const
{
    // Device() is not const for the managers' sake; reading through it changes nothing.
    const DeviceNav* device = const_cast<UnitBroker*>(this)->Device();
    return device ? *device : DeviceNav::NoDevice();
}

QString UnitBroker::MUID() const
{
    return QString::fromStdWString(ManagedDevice().MUID()).toUpper();
}

bool UnitBroker::IsConnected() const
{
    return ManagedDevice().IsConnected();
}

DeviceState UnitBroker::State() const
{
    return ManagedDevice().State();
}

bool UnitBroker::HasValidMUID(const DeviceNav& device)
{
    return IsValidMUID(QString::fromStdWString(device.MUID()));
}

bool UnitBroker::IsValidMUID(const QString& muid)
{
    // Anchored as a whole: a plain "$" would also accept a trailing newline.
    static const QRegularExpression kMuid(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Z]|[a-z]|[0-9])+")));
    return kMuid.match(muid).hasMatch();
}

unsigned UnitBroker::StatusErrorCode(const QByteArray& reply)
{
    unsigned result = kLowestStatusCode;
    if (!XmlGuard::Admit(reply))
        return result;
    QXmlStreamReader reader(reply);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("job"))
            continue;
        bool ok = false;
        const int code = reader.attributes().value(QLatin1String("statuscode")).toInt(&ok, 10);
        if (ok && static_cast<unsigned>(code) > result)
            result = static_cast<unsigned>(code);
    }
    return result;
}

void UnitBroker::onAssociate(QString)
{
    emit association(true);
}

void UnitBroker::onAuthenticationSubstitutionTokenRequest(QByteArray)
{
    emit authenticationSubstitutionTokenResponse(kNotFound, QByteArray());
}

void UnitBroker::onDeviceStatusPing() {}
