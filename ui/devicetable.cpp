/*
 * Lays out the device table's source model: translated headings, the button column's header mark,
 * and one row of centred items per device. deviceText turns a fixed-size record field into shown
 * text. It reads up to the first NUL or the field's end, drops a UTF-8 sequence cut short by that
 * end and adds one U+FFFD in its place, then replaces each character text_char_unsafe flags.
 * deviceRow builds the row's cells from the number, four record fields and three constant texts.
 */
#include "devicetable.h"

#include <QCoreApplication>
#include <QStandardItem>
#include <QStandardItemModel>

#include <iterator>

#include "text_escape.h"

namespace
{

const char *const headingTexts[deviceColumnCount] = {
    QT_TRANSLATE_NOOP("LocatorWidget", "Num"),
    QT_TRANSLATE_NOOP("LocatorWidget", "IP Address"),
    QT_TRANSLATE_NOOP("LocatorWidget", "MAC Address"),
    QT_TRANSLATE_NOOP("LocatorWidget", "Type"),
    QT_TRANSLATE_NOOP("LocatorWidget", "Name"),
    QT_TRANSLATE_NOOP("LocatorWidget", "Firmware"),
    QT_TRANSLATE_NOOP("LocatorWidget", "Kernel"),
    QT_TRANSLATE_NOOP("LocatorWidget", ""),
};

// Bytes of a UTF-8 sequence that the field's end cut short, 0 if none.
qsizetype cutTail(const char *text, qsizetype length)
{
    qsizetype start = length;
    // This steps back over at most three trailing continuation bytes to find where the last
    // sequence begins.
    while (start > 0 && length - start < 3 &&
           (static_cast<uchar>(text[start - 1]) & 0xC0u) == 0x80u)
        --start;
    if (start == 0) return 0;
    const auto lead = static_cast<uchar>(text[start - 1]);
    const qsizetype need = (lead & 0xE0u) == 0xC0u   ? 2
                           : (lead & 0xF0u) == 0xE0u ? 3
                           : (lead & 0xF8u) == 0xF0u ? 4
                                                     : 0;
    const qsizetype have = length - start + 1;
    // For a field ending in e2 82, start stops at the 82, the lead e2 needs 3 bytes and only 2 are
    // there, so the result is 2. A lone trailing e2 gives 1. A complete last sequence gives 0.
    return need > have ? have : 0;
}

} // namespace

QStringList deviceHeadings()
{
    QStringList headings;
    for (const char *text : headingTexts)
        headings << QCoreApplication::translate("LocatorWidget", text);
    return headings;
}

void setUpDeviceColumns(QStandardItemModel &model, const QStringList &headings)
{
    model.setHorizontalHeaderLabels(headings);
    model.setHeaderData(buttonSourceColumn, Qt::Horizontal, buttonColumnMark, Qt::UserRole);
}

QString deviceText(const char *text, int size)
{
    // qstrnlen stops at the first NUL, or after size bytes when the field has none.
    auto length = static_cast<qsizetype>(qstrnlen(text, static_cast<size_t>(size)));
    // A character cut by the field's limit is one replacement, not one per byte.
    const qsizetype cut = cutTail(text, length);
    length -= cut;
    QList<uint> chars = QString::fromUtf8(text, length).toUcs4();
    if (cut > 0) chars.append(0xFFFD);
    for (uint &c : chars) {
        if (text_char_unsafe(c)) c = 0xFFFD;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size());
}

QList<QStandardItem *> deviceRow(uint32_t number, const device_record &record)
{
    const QString texts[deviceColumnCount] = {
        QString::number(number),
        deviceText(record.ip, sizeof record.ip),
        deviceText(record.mac, sizeof record.mac),
        deviceText(record.type, sizeof record.type),
        deviceText(record.name, sizeof record.name),
        QStringLiteral("1.4"),
        QStringLiteral("r4"),
        QString::fromLatin1(buttonCellText),
    };
    QList<QStandardItem *> items;
    // The list gets one item per column, deviceColumnCount in all.
    items.reserve(std::size(texts));
    for (const QString &text : texts) {
        auto *item = new QStandardItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        items.append(item);
    }
    return items;
}
