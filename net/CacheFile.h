#pragma once

#include "harbornet_export.h"

#include <QBuffer>

// The in-memory body of one cached HTTP response.
class HARBORNET_EXPORT CacheFile : public QBuffer
{
    Q_OBJECT

public:
    static constexpr int kInitialCapacity = 51200;

    explicit CacheFile(QObject* parent = nullptr);
};
