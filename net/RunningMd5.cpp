#include "RunningMd5.h"

#include <openssl/evp.h>

namespace {

// One MD5 computation of libcrypto.
class Md5Context
{
public:
    Md5Context() : iContext(EVP_MD_CTX_new()) { Reset(); }
    ~Md5Context() { EVP_MD_CTX_free(iContext); }
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    void Reset() { EVP_DigestInit_ex(iContext, EVP_md5(), nullptr); }
    void Add(const QByteArray& data) { EVP_DigestUpdate(iContext, data.constData(), size_t(data.size())); }
    QByteArray ResultHex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(iContext, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

private:
    EVP_MD_CTX* iContext;
};

} // namespace

RunningMd5::RunningMd5() : iThread([this] { Work(); }) {}

RunningMd5::~RunningMd5()
{
    {
        std::lock_guard<std::mutex> lock(iMutex);
        iQuit = true;
    }
    iChanged.notify_all();
    iThread.join();
}

void RunningMd5::Restart()
{
    {
        std::unique_lock<std::mutex> lock(iMutex);
        iPending.clear();
        iPendingBytes = 0;
        ++iGeneration;
        // A piece being hashed belongs to the old digest: let it end.
        iChanged.wait(lock, [this] { return !iBusy; });
    }
    iChanged.notify_all();
}

void RunningMd5::Add(const QByteArray& piece)
{
    {
        std::unique_lock<std::mutex> lock(iMutex);
        iChanged.wait(lock, [this] { return iPendingBytes <= kMaxPendingBytes; });
        iPending.append(piece);
        iPendingBytes += piece.size();
    }
    iChanged.notify_all();
}

QByteArray RunningMd5::Finish()
{
    std::unique_lock<std::mutex> lock(iMutex);
    const quint64 generation = iGeneration;
    iFinishRequested = generation;
    iChanged.notify_all();
    iChanged.wait(lock, [this, generation] { return iFinished == generation; });
    return iResult;
}

void RunningMd5::Work()
{
    Md5Context hash;
    quint64 hashing = 0;
    std::unique_lock<std::mutex> lock(iMutex);
    for (;;) {
        iChanged.wait(lock, [this] { return iQuit || !iPending.isEmpty() || iFinishRequested != iFinished; });
        if (iQuit)
            return;
        if (hashing != iGeneration) {
            hash.Reset();
            hashing = iGeneration;
        }
        if (!iPending.isEmpty()) {
            const QByteArray piece = iPending.takeFirst();
            iPendingBytes -= piece.size();
            iBusy = true;
            lock.unlock();
            hash.Add(piece);
            lock.lock();
            iBusy = false;
            // Restarted meanwhile: the next round resets the digest.
            iChanged.notify_all();
            continue;
        }
        if (iFinishRequested == hashing) {
            iResult = hash.ResultHex();
            hash.Reset();
            iFinished = hashing;
            iChanged.notify_all();
        }
    }
}
