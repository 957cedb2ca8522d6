#pragma once
// Text boxes over the fixed-size texts of the user's records: a record text
// is bytes shown through DisplayString; a box left as shown keeps the stored
// bytes, typed text is stored as UTF-8, cut on a character boundary.
#include <QLineEdit>
#include <QString>
#include <cstring>
#include <string>

#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"

// Shows field in box, which then takes at most size - 1 characters.
inline void ShowField(QLineEdit* box, const char* field, int size)
{
    box->setMaxLength(size - 1);
    box->setText(DisplayString(field));
}

// The bytes box stands for: the stored bytes when it shows them unchanged,
// else its UTF-8 text, at most limit bytes and never half a character.
inline std::string BoxBytes(const QString& text, const char* stored, int limit)
{
    if (stored != nullptr && text == DisplayString(stored))
        return std::string(stored).substr(0, static_cast<size_t>(limit));
    std::string bytes = text.toUtf8().toStdString();
    if (bytes.size() > static_cast<size_t>(limit)) {
        size_t cut = static_cast<size_t>(limit);
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.resize(cut);
    }
    return bytes;
}

// Stores the box into field (size bytes); true when the field changed.
inline bool StoreField(const QLineEdit* box, char* field, int size)
{
    const std::string bytes = BoxBytes(box->text(), field, size - 1);
    if (bytes == field)
        return false;
    CopyString(field, bytes.c_str(), size);
    return true;
}
