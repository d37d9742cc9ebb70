/*
 * Decodes bytes strictly as UTF-8 first, and rereads the whole string as Latin-1 if that fails.
 */
#include "QtText.h"

#include <QStringDecoder>

#include <cstring>

QString TextFromBytes(const char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) {
        return {};
    }
    QByteArrayView view(bytes, static_cast<qsizetype>(length));
    // Stateless makes a sequence cut off at the end an error instead of holding it for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(view);
    if (!decoder.hasError()) {
        return text;
    }
    return QString::fromLatin1(bytes, static_cast<qsizetype>(length));
}

QString TextFromBytes(const char* zeroTerminated) {
    return zeroTerminated == nullptr ? QString()
                                     : TextFromBytes(zeroTerminated, std::strlen(zeroTerminated));
}
