// The window icon held in the program's resources.
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest>

class IconTest : public QObject
{
    Q_OBJECT

private slots:
    void iconFileHasTheOneImageLayout()
    {
        QFile file(QStringLiteral(":wemp.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QCOMPARE(data.size(), 1150);
        const auto *b = reinterpret_cast<const uchar *>(data.constData());
        QCOMPARE(qFromLittleEndian<quint16>(b + 2), quint16(1));   // icon
        QCOMPARE(qFromLittleEndian<quint16>(b + 4), quint16(1));   // one image
        QCOMPARE(int(b[6]), 16);                                   // width
        QCOMPARE(int(b[7]), 16);                                   // height
        QCOMPARE(qFromLittleEndian<quint16>(b + 12), quint16(32)); // bits per pixel
        QCOMPARE(qFromLittleEndian<quint32>(b + 14), quint32(1128));
        QCOMPARE(qFromLittleEndian<quint32>(b + 18), quint32(22));
        QCOMPARE(qFromLittleEndian<qint32>(b + 22 + 8), qint32(32)); // colour and mask rows
        QCOMPARE(data.right(64), QByteArray(64, '\0'));              // mask
    }

    // Qt reads the alpha bytes of a 32-bit icon and ignores its mask.
    void iconLoadsAsVisibleSixteenBySixteenPicture()
    {
        const QImage image(QStringLiteral(":wemp.ico"));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.pixelColor(2, 4), QColor(255, 255, 255, 255));    // the W
        QCOMPARE(image.pixelColor(8, 1), QColor(0x1e, 0x6f, 0xc8, 255)); // the square
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                     // cut corner
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int alpha = image.pixelColor(x, y).alpha();
                QVERIFY(alpha == 0 || alpha == 255);
                opaque += alpha == 255;
            }
        QVERIFY(opaque > 200);
    }
};

QTEST_MAIN(IconTest)
#include "tst_icon.moc"
