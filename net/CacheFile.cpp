#include "CacheFile.h"

CacheFile::CacheFile(QObject* parent) : QBuffer(parent)
{
    buffer().reserve(kInitialCapacity);
}
