#include "PowerEventWatcher.h"

namespace Platform {

PowerEventWatcher::PowerEventWatcher(QObject* parent) : QObject(parent) {}

PowerEventWatcher::~PowerEventWatcher() = default;

} // namespace Platform
