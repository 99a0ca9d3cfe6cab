// Runs the program's main() (linked with the engine double) as its own
// process: the window main builds, and the way the program ends.
#include <QProcess>
#include <QtTest>

class EntryTest : public QObject
{
    Q_OBJECT

private slots:
    void closingEndsWithZeroAfterDiscoveryStopped()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LOCATOR_PROBE_PATH), QStringList{});
        QVERIFY(program.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("window 'Wemp Locator Tool' 800x480")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("icon 16x16 pixel #ffffff alpha 255")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("starts 1 queries 1 stops 0")), qPrintable(out));
        // The window (and with it the table) went before the application object.
        QVERIFY2(out.contains(QStringLiteral("stops while application alive: 1")), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
