#pragma once
// A group name typed in a dialog, as the group stores it: UTF-8, at most
// kGroupNameChars bytes, never cut inside a character.
#include <QByteArray>
#include <QString>

inline constexpr int kGroupNameChars = 219;

inline QByteArray GroupNameBytes(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= kGroupNameChars)
        return bytes;
    int end = kGroupNameChars;
    // Back off over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}
