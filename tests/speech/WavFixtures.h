#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <thread>

// Recordings as the recorder writes them: a canonical 44-byte header of 16 kHz mono
// 16-bit PCM followed by the samples.
namespace wavfixtures {

inline QByteArray header(quint32 dataBytes = 0)
{
    QByteArray h;
    const auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    const auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    h += "RIFF";
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    h += "data";
    u32(dataBytes);
    return h;
}

// `count` bytes of a recognisable pattern (byte i is i * 7 mod 251).
inline QByteArray samples(qsizetype count, int seed = 0)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

inline void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

inline void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::Append);
    file.write(bytes);
}

// A recorder on its own thread: writes the header, then the samples in pieces of
// `piece` bytes, `interval` apart, and reports when it is done.
class Writer {
public:
    Writer(QString path, QByteArray samples, qsizetype piece, std::chrono::milliseconds interval)
        : m_thread([=, this] {
            write(path, header());
            for (qsizetype at = 0; at < samples.size(); at += piece) {
                std::this_thread::sleep_for(interval);
                append(path, samples.mid(at, piece));
            }
            m_done = true;
        })
    {
    }
    ~Writer() { m_thread.join(); }
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

} // namespace wavfixtures
